/*
 * Checks how bytes and ready-made JSON text travel as events. Two encoders turn bytes into a JSON
 * number array or Base64, and an EventHub passes each event to its front sink and to the listeners
 * subscribed to that name. The front receives the text as it was given, while listeners receive
 * parsed values.
 */
#include "app/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/event_recorder.h"

namespace mvl {
namespace {

TEST(ByteArrayJson, WritesEveryByteAsItsNumber) {
  EXPECT_EQ(byte_array_json({}), "[]");
  // Covers numbers of one, two and three digits, with both ends of the byte range.
  const std::vector<unsigned char> some = {0, 7, 27, 99, 100, 255};
  EXPECT_EQ(byte_array_json(some), "[0,7,27,99,100,255]");
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  json::Value expected = json::Value::array();
  // The JSON library's own output for the same 256 numbers is the reference, so separators and
  // digits must match exactly.
  for (int i = 0; i < 256; ++i) expected.push_back(i);
  EXPECT_EQ(byte_array_json(all), json::dump_compact(expected));
}

TEST(ByteBase64, MatchesTheStandardEncodingAtEveryPadding) {
  const auto b64 = [](std::string_view text) {
    return byte_base64({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  };
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("foob"), "Zm9vYg==");
  EXPECT_EQ(b64("\xe2\x97\x8f\x1b[0m"), "4pePG1swbQ==");
  // The 24 bits split into the six-bit values 63, 63, 56 and 0, which are written as "/", "/", "4"
  // and "A". This reaches the end of the alphabet and includes a zero byte.
  const std::vector<unsigned char> high = {0xff, 0xfe, 0x00};
  EXPECT_EQ(byte_base64(high), "//4A");
}

// A sink that keeps serialised payloads as text.
class TextSink final : public EventSink {
 public:
  void emit(std::string_view, const json::Value& payload) override { values.push_back(payload); }
  void emit_serialized(std::string_view, std::string text) override {
    texts.push_back(std::move(text));
  }
  std::vector<json::Value> values;
  std::vector<std::string> texts;
};

TEST(EventHub, SerialisedPayloadsReachTheFrontEndAsTextAndListenersAsValues) {
  TextSink front;
  EventHub hub(front);
  std::vector<json::Value> heard;
  hub.subscribe("heard", [&](const json::Value& payload) { heard.push_back(payload); });
  hub.emit_serialized("heard", "[1,2]");
  // Nobody subscribed to this name, so it must reach the front but leave `heard` at one entry.
  hub.emit_serialized("unheard", "[3]");
  EXPECT_EQ(front.texts, (std::vector<std::string>{"[1,2]", "[3]"}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], json::Value::array({1, 2}));

  // A sink without a text path reads the payload back.
  EventRecorder recorder;
  recorder.emit_serialized("e", "[4,5]");
  EXPECT_EQ(recorder.payloads("e").at(0), json::Value::array({4, 5}));
}

TEST(EventHub, BytePayloadsAreTheEventWithTheirNumbers) {
  TextSink front;
  EventHub hub(front);
  std::vector<json::Value> heard;
  hub.subscribe("out", [&](const json::Value& payload) { heard.push_back(payload); });
  const std::vector<unsigned char> bytes = {27, 91, 255};
  hub.emit_bytes("out", bytes);
  hub.emit_bytes("other", bytes);
  // A sink without a byte path gets the JSON array of numbers.
  EXPECT_EQ(front.texts, (std::vector<std::string>{"[27,91,255]", "[27,91,255]"}));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], json::Value::array({27, 91, 255}));
}

}  // namespace
}  // namespace mvl
