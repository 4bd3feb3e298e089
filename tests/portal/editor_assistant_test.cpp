/*
 * Drives the editor assistant's commands against a local HTTP server and checks what reaches the
 * portal, what reaches the page as events and what the call returns. StreamingPortal sends a chat
 * answer in pieces, and with `hold` on each piece waits for a `release`, so a test can stop a
 * stream at a chosen byte. A held chat blocks its caller, so it runs on a thread of its own while
 * the test releases pieces or cancels it. The outcome is checked both in the call's value and in
 * the `end` of the last event. The last test feeds StreamLines directly.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/event_names.h"
#include "portal/editor_assistant.h"
#include "portal/fake_portal.h"
#include "portal/identity.h"
#include "support/app_fixture.h"

namespace mvl::test {
namespace {

using namespace std::chrono_literals;

// The portal's editor assistant on 127.0.0.1: the chat answers its pieces
// one by one, each as it is released (`release`), or all at once when
// `hold` is off; the provide-document route answers `document_status`.
class StreamingPortal {
 public:
  // The routes are registered before the server listens, and the port is bound before the thread
  // starts, so the URL is known. The constructor returns only once the server is running, so a
  // test can call it at once.
  StreamingPortal() {
    server_.Post(
        "/api/v1/editor/chat", [this](const httplib::Request& req, httplib::Response& res) {
          std::vector<std::string> pieces;
          int status = 200;
          {
            // The pieces and the status are copied under the lock, so a later `answer` does not
            // change the text of a stream already under way. `hold_` and `released_count_` are not
            // copied: all running streams share them.
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            pieces = pieces_;
            status = status_;
          }
          res.status = status;
          if (status != 200) {
            // A failed answer still carries a line that looks like stream data, so a client that
            // parsed it anyway would be noticed.
            res.set_content("data: {\"type\":\"done\"}\n", "text/event-stream");
            return;
          }
          res.set_chunked_content_provider(
              "text/event-stream", [this, pieces](std::size_t, httplib::DataSink& sink) {
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                  std::unique_lock lock(mutex_);
                  // Piece i goes out once more than i releases have been counted: the first
                  // release frees piece 0, the second piece 1. After ten seconds without one the
                  // loop ends and the answer is closed as complete, only shorter.
                  if (!released_.wait_for(
                          lock, 10s, [&] { return !hold_ || released_count_ > i || stopping_; }))
                    break;
                  if (stopping_) break;
                  // The lock is dropped before writing, so a slow client cannot hold up `release`,
                  // `answer` or the destructor.
                  lock.unlock();
                  if (!sink.write(pieces[i].data(), pieces[i].size())) return false;
                }
                sink.done();
                return true;
              });
        });
    server_.Post("/api/v1/editor/provide-document",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mutex_);
                   requests_.push_back(req);
                   res.status = document_status_;
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    url_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  ~StreamingPortal() {
    {
      // Held streams have to be woken before the server stops, or joining its thread could wait
      // out their ten seconds. Setting the flag under the lock keeps a stream from missing it
      // between its check and its wait.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  const std::string& url() const { return url_; }
  // Sets the count of releases back to zero, so `release` has to be called after `answer`; earlier
  // ones are lost. The log of requests is kept.
  void answer(std::vector<std::string> pieces, bool hold = false, int status = 200) {
    std::lock_guard lock(mutex_);
    pieces_ = std::move(pieces);
    hold_ = hold;
    status_ = status;
    released_count_ = 0;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++released_count_;
    }
    released_.notify_all();
  }
  void document_status(int status) {
    std::lock_guard lock(mutex_);
    document_status_ = status;
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::string> pieces_;
  std::vector<httplib::Request> requests_;
  bool hold_ = false;
  bool stopping_ = false;
  std::size_t released_count_ = 0;
  int status_ = 200;
  int document_status_ = 200;
};

constexpr std::string_view kRequest =
    R"({"message":"Shorter","messages":[{"role":"user","content":"Shorter"}],"conversation_id":"c-1",)"
    R"("collection_id":"col-9","model_tier":"best"})";

// The request is inserted as a JSON object, not as a quoted string. Doubled braces are literal
// ones to fmt.
std::string chat_args(std::string_view id) {
  return fmt::format(R"({{"requestId":"{}","request":{}}})", id, kRequest);
}

class EditorAssistantTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The environment variable and the configured dashboard address are given the same URL; the
    // test of an unreachable portal changes both together too.
    setenv("MVL_PORTAL_URL", portal_.url().c_str(), 1);
    ASSERT_TRUE(update_config([&](AppConfig& c) {
                  c.dashboard_url = portal_.url();
                  return true;
                }).ok());
  }
  void TearDown() override {
    ShellTest::TearDown();
    unsetenv("MVL_PORTAL_URL");
  }
  std::string event(std::string_view id) { return events::editor_assistant(id); }
  // Every line the events of a request carried, in order.
  std::vector<std::string> lines_of(std::string_view id) {
    std::vector<std::string> lines;
    for (const json::Value& payload : events_.payloads(event(id))) {
      for (const auto& line : payload.value("lines", json::Value::array()))
        lines.push_back(line.get<std::string>());
    }
    return lines;
  }
  // Gives null when the request has had no event or its last event carries no `end`, so comparing
  // with an outcome also checks that the end came last.
  json::Value end_of(std::string_view id) {
    const auto payloads = events_.payloads(event(id));
    return payloads.empty() ? json::Value() : payloads.back().value("end", json::Value());
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the portal still answers
  // while the base fixture shuts down.
  StreamingPortal portal_;
};

TEST_F(EditorAssistantTest, StreamsEachDataLineAsItsLineFeedArrives) {
  ASSERT_TRUE(write_token_file("tok").ok());
  // The four pieces are cut at awkward places: inside the word "status", between the two bytes of
  // "ż" (c5 bc), and after a CR LF. The keep-alive comment must not reach the page, and the last
  // line has no line feed, so only the end of the answer completes it.
  portal_.answer({"data: {\"type\":\"sta", "tus\"}\n: keep-alive\ndata: {\"t\":\"za\xc5",
                  "\xbc\xc3\xb3\xc5\x82\xc4\x87\"}\r\n", "data: {\"type\":\"done\"}"},
                 /*hold=*/true);
  Answer answer;
  std::thread chat([&] { answer = call("editor_assistant_chat", chat_args("r1")); });
  // Piece 0 holds no line feed, so it takes two releases to complete the first line. Piece 1 also
  // brings the start of the next data line, which has to stay back. Releases are counted, so it
  // does not matter if they come before the request.
  portal_.release();
  portal_.release();
  // The first line went to the page before the rest of the answer was sent.
  ASSERT_TRUE(events_.wait_for(event("r1"), 1, 5s));
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"data: {\"type\":\"status\"}"});
  portal_.release();
  portal_.release();
  chat.join();
  EXPECT_EQ(value_of(answer), json::parse(R"({"outcome":"done"})").value());
  EXPECT_EQ(lines_of("r1"),
            (std::vector<std::string>{"data: {\"type\":\"status\"}", "data: {\"t\":\"zażółć\"}",
                                      "data: {\"type\":\"done\"}"}));
  EXPECT_EQ(end_of("r1"), json::parse(R"({"outcome":"done"})").value());

  const auto requests = portal_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/json");
  // Only the inner `request` object is sent on, without the request id. Comparing parsed values
  // leaves key order and spacing out of it.
  EXPECT_EQ(json::parse(requests[0].body).value(), json::parse(kRequest).value());
}

TEST_F(EditorAssistantTest, CancelAndANewChatOfTheSameWindowEndTheRunningOne) {
  ASSERT_TRUE(write_token_file("tok").ok());
  portal_.answer({"data: {\"type\":\"status\"}\n", "data: {\"type\":\"done\"}\n"}, /*hold=*/true);
  portal_.release();
  Answer first;
  std::thread chat([&] { first = call("editor_assistant_chat", chat_args("a")); });
  // The first event proves that the chat is running and can be cancelled; the second piece is
  // still held, so it cannot finish by itself.
  ASSERT_TRUE(events_.wait_for(event("a"), 1, 5s));
  EXPECT_TRUE(value_of(call("editor_assistant_cancel", R"({"requestId":"a"})")).get<bool>());
  chat.join();
  EXPECT_EQ(value_of(first), json::parse(R"({"outcome":"cancelled"})").value());
  EXPECT_EQ(end_of("a"), json::parse(R"({"outcome":"cancelled"})").value());
  // The same id again gives false, because the chat has ended and there is nothing left to cancel.
  EXPECT_FALSE(value_of(call("editor_assistant_cancel", R"({"requestId":"a"})")).get<bool>());

  // A second chat while one runs: the first ends cancelled, the second runs on.
  portal_.answer({"data: {\"type\":\"status\"}\n", "data: {\"type\":\"done\"}\n"}, /*hold=*/true);
  // This one release serves both chats, since they share the count: b and c each get their first
  // line and then wait for the second.
  portal_.release();
  Answer b;
  Answer c;
  std::thread chat_b([&] { b = call("editor_assistant_chat", chat_args("b")); });
  ASSERT_TRUE(events_.wait_for(event("b"), 1, 5s));
  std::thread chat_c([&] { c = call("editor_assistant_chat", chat_args("c")); });
  // Nothing has been released since b's first line, so it is the arrival of c that ends b.
  chat_b.join();
  EXPECT_EQ(value_of(b), json::parse(R"({"outcome":"cancelled"})").value());
  ASSERT_TRUE(events_.wait_for(event("c"), 1, 5s));
  portal_.release();
  chat_c.join();
  EXPECT_EQ(value_of(c), json::parse(R"({"outcome":"done"})").value());
  EXPECT_EQ(lines_of("c").size(), 2u);
}

TEST_F(EditorAssistantTest, FailuresEndTheStreamWithTheirKind) {
  // No token: nothing is sent.
  EXPECT_EQ(value_of(call("editor_assistant_chat", chat_args("n"))),
            json::parse(R"({"outcome":"not_signed_in"})").value());
  EXPECT_EQ(end_of("n"), json::parse(R"({"outcome":"not_signed_in"})").value());
  ASSERT_TRUE(write_token_file("tok").ok());
  // An id with a space is refused before anything is sent; the empty request log below covers this
  // call and the one without a token.
  EXPECT_FALSE(call("editor_assistant_chat", chat_args("bad id")).ok);
  EXPECT_TRUE(portal_.requests().empty());

  struct Case {
    int status;
    std::string end;
  };
  // The text of an HTTP failure is the standard phrase for its status. 204 counts as success but
  // has no content to stream, so it has an outcome of its own.
  const std::vector<Case> cases = {
      {500, R"({"outcome":"http","status":500,"text":"Internal Server Error"})"},
      {401, R"({"outcome":"http","status":401,"text":"Unauthorized"})"},
      {204, R"({"outcome":"no_body"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own id (s0, s1, s2), so the lines and ends of one are not mixed with
    // those of another.
    const std::string id = "s" + std::to_string(n++);
    portal_.answer({}, false, c.status);
    EXPECT_EQ(value_of(call("editor_assistant_chat", chat_args(id))), json::parse(c.end).value())
        << c.status;
    // The body of a failed answer is not a stream.
    EXPECT_TRUE(lines_of(id).empty()) << c.status;
  }

  // An answer that never ends its line is cut at the bound, not held whole.
  portal_.answer({std::string(33 << 20, 'x')}, false, 200);
  // 33 << 20 bytes are 33 MiB without a single line feed, just above the limit of 32 MiB. The
  // outcome is "network" although the status was 200, and no part of the unfinished line is passed
  // on.
  const json::Value endless = value_of(call("editor_assistant_chat", chat_args("e")));
  EXPECT_EQ(endless.value("outcome", ""), "network") << endless;
  EXPECT_EQ(endless.value("text", ""), "answer above 32 MiB refused") << endless;
  EXPECT_TRUE(lines_of("e").empty());

  ASSERT_TRUE(update_config([&](AppConfig& cfg) {
                // Nothing listens on this port, so the connection itself fails. TearDown unsets
                // the variable again.
                setenv("MVL_PORTAL_URL", closed_port_url().c_str(), 1);
                cfg.dashboard_url = std::getenv("MVL_PORTAL_URL");
                return true;
              }).ok());
  const json::Value down = value_of(call("editor_assistant_chat", chat_args("d")));
  EXPECT_EQ(down.value("outcome", ""), "network");
  EXPECT_NE(down.value("text", "").find("127.0.0.1"), std::string::npos) << down;
}

TEST_F(EditorAssistantTest, ProvideDocumentPostsTheBlocksWithTheToken) {
  const std::string args =
      R"({"conversationId":"c-7","blocks":[{"index":0,"text":"# T"},{"index":1,"text":"Body"}]})";
  EXPECT_FALSE(call("editor_assistant_provide_document", args).ok);
  ASSERT_TRUE(write_token_file("tok").ok());
  ASSERT_TRUE(call("editor_assistant_provide_document", args).ok);
  auto requests = portal_.requests();
  // A count of one also shows that the call made before the token was written sent nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(
      json::parse(requests[0].body).value(),
      json::parse(
          R"({"conversation_id":"c-7","blocks":[{"index":0,"text":"# T"},{"index":1,"text":"Body"}]})")
          .value());
  portal_.document_status(401);
  // The refused call still reaches the portal and is logged, which makes the count two. The error
  // comes back as a JSON string, hence the escaped quotes in the expected text.
  Answer refused = call("editor_assistant_provide_document", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Unauthorized\"");

  // A document larger than a file the page could read is not sent.
  const json::Value big{{"conversationId", "c-8"},
                        {"blocks",
                         {{{"index", 0}, {"text", std::string(40 << 20, 'a')}},
                          {{"index", 1}, {"text", std::string(30 << 20, 'b')}}}}};
  // The limit applies to the blocks together: 40 MiB and 30 MiB would each pass alone, but their
  // sum of 70 MiB is above 64. The count of requests staying at two shows that this document was
  // never sent.
  Answer too_large = call("editor_assistant_provide_document", json::dump_compact(big));
  EXPECT_EQ(too_large.json, "\"text_too_large: 70 MiB, at most 64 MiB\"");
  EXPECT_EQ(portal_.requests().size(), 2u);
}

TEST(StreamLinesTest, KeepsTheUnfinishedLineForTheNextPiece) {
  StreamLines lines;
  // `feed` returns only lines that are complete, without their CR LF or LF. "data: a" waits for
  // "b" and comes out as "data: ab", the empty line is returned as an empty string, and "da" waits
  // for "ta: d".
  EXPECT_TRUE(lines.feed("data: a").empty());
  EXPECT_EQ(lines.feed("b\r\n\ndata: c\nda"),
            (std::vector<std::string>{"data: ab", "", "data: c"}));
  EXPECT_EQ(lines.feed("ta: d\n"), std::vector<std::string>{"data: d"});
  // `finish` hands over what is left without a line feed, and gives an empty string when nothing
  // is pending.
  EXPECT_EQ(lines.finish(), "");
  lines.feed("tail");
  EXPECT_EQ(lines.finish(), "tail");
}

}  // namespace
}  // namespace mvl::test
