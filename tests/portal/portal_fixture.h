#pragma once
// A command-test fixture with the fake portal as the team's portal: the
// configuration points at it with team 4 selected. `Base` is ShellTest or
// WorkspaceShellTest (tests/support/app_fixture.h).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "portal/fake_portal.h"
#include "support/app_fixture.h"

namespace mvl::test {

template <class Base>
class WithFakePortal : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    portal_ = std::make_unique<FakePortal>();
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_->url();
                  c.selected_team_id = 4;
                  return true;
                }).ok());
  }
  void TearDown() override {
    portal_.reset();
    Base::TearDown();
  }
  // The error text of a call that must fail.
  std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    Result<json::Value> v = json::parse(answer.json);
    return v.ok() && v->is_string() ? v->get<std::string>() : answer.json;
  }
  std::unique_ptr<FakePortal> portal_;
};

}  // namespace mvl::test
