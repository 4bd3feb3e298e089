#include "app/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/event_recorder.h"

namespace mvl {
namespace {

TEST(ByteArrayJson, WritesEveryByteAsItsNumber) {
  EXPECT_EQ(byte_array_json({}), "[]");
  const std::vector<unsigned char> some = {0, 7, 27, 99, 100, 255};
  EXPECT_EQ(byte_array_json(some), "[0,7,27,99,100,255]");
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  json::Value expected = json::Value::array();
  for (int i = 0; i < 256; ++i) expected.push_back(i);
  EXPECT_EQ(byte_array_json(all), json::dump_compact(expected));
}

// A sink that keeps serialised payloads as text.
class TextSink final : public EventSink {
 public:
  void emit(std::string_view, const json::Value& payload) override { values.push_back(payload); }
  void emit_serialized(std::string_view, std::string text) override { texts.push_back(std::move(text)); }
  std::vector<json::Value> values;
  std::vector<std::string> texts;
};

TEST(EventHub, SerialisedPayloadsReachTheFrontEndAsTextAndListenersAsValues) {
  TextSink front;
  EventHub hub(front);
  std::vector<json::Value> heard;
  hub.subscribe("heard", [&](const json::Value& payload) { heard.push_back(payload); });
  hub.emit_serialized("heard", "[1,2]");
  hub.emit_serialized("unheard", "[3]");
  EXPECT_EQ(front.texts, (std::vector<std::string>{"[1,2]", "[3]"}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], json::Value::array({1, 2}));

  // A sink without a text path reads the payload back.
  EventRecorder recorder;
  recorder.emit_serialized("e", "[4,5]");
  EXPECT_EQ(recorder.payloads("e").at(0), json::Value::array({4, 5}));
}

}  // namespace
}  // namespace mvl
