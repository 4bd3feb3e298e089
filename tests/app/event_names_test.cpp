/*
 * Compares the event names, session prefixes and payload types declared in C++ with those in the
 * front end's TypeScript source, so a change on one side alone fails here. The TypeScript is read
 * as plain text from the source tree, cut down to one block and picked apart with regular
 * expressions, then set against the C++ constants. The checks therefore depend on that file's
 * layout as well as its content. A last test emits typed events into a recorder and looks at the
 * JSON that results.
 */
#include "app/event_names.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/event_recorder.h"
#include "core/file_read.h"

namespace mvl {
namespace {

// The pages' list of the same events.
std::string front_end_names_text() {
  Result<std::string> text = read_file_text(std::filesystem::path(MVL_SOURCE_DIR) /
                                            "frontend/src/shared/ipc/event_names.ts");
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

// The text between the line that holds `opening` and the next line that
// begins with "}".
std::string block_after(const std::string& text, const std::string& opening) {
  // A missing opening gives an empty block and so no matches, which then shows up as a failed
  // comparison in the tests.
  const auto start = text.find(opening);
  if (start == std::string::npos) return {};
  // The block starts at the line break itself, since the name pattern begins with one and would
  // otherwise miss the first entry.
  const auto body = text.find('\n', start);
  // Only a brace in the first column ends the block; indented closing braces inside it are passed
  // over.
  const auto end = text.find("\n}", body);
  return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

// The quoted texts of `pattern`'s first group, in order.
std::vector<std::string> matches(const std::string& block, const std::string& pattern) {
  std::vector<std::string> out;
  // Needs a name of its own: the iterator keeps a pointer to the expression, so a temporary would
  // be gone while the loop still uses it.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(block.begin(), block.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// Gives the TypeScript name expected for a C++ payload type. A type without a branch yields "?",
// which the letters-only pattern for the TypeScript side can't produce, so a forgotten mapping
// fails the comparison.
template <typename Payload>
std::string ts_type() {
  if constexpr (std::is_same_v<Payload, std::string>) return "string";
  else if constexpr (std::is_same_v<Payload, std::uint64_t>) return "number";
  else if constexpr (std::is_same_v<Payload, events::IndexUpdated>) return "IndexUpdatedPayload";
  else if constexpr (std::is_same_v<Payload, events::SyncCollectionDone>)
    return "SyncCollectionDonePayload";
  else if constexpr (std::is_same_v<Payload, events::FileRestored>) return "FileRestoredPayload";
  else if constexpr (std::is_same_v<Payload, events::RuntimeProgress>)
    return "RuntimeProgressPayload";
  else if constexpr (std::is_same_v<Payload, events::BootstrapProgress>)
    return "BootstrapProgressPayload";
  else if constexpr (std::is_same_v<Payload, events::BootstrapDone>) return "BootstrapDonePayload";
  else return "?";
}

TEST(EventNamesTest, FrontEndListsTheSameEventsAndPrefixes) {
  const std::string ts = front_end_names_text();
  const auto ts_names =
      matches(block_after(ts, "export const BackendEvent = {"), R"(\n\s*[A-Z_]+: '([^']+)',)");
  const auto ts_prefixes = matches(block_after(ts, "export const SessionEventPrefix = {"),
                                   R"(\n\s*[A-Z_]+: '([^']+)',)");
  // Same names in the same order, so a reordering shows up too.
  EXPECT_EQ(ts_names, std::vector<std::string>(events::kAllNames.begin(), events::kAllNames.end()));
  EXPECT_EQ(ts_prefixes, std::vector<std::string>(events::kSessionPrefixes.begin(),
                                                  events::kSessionPrefixes.end()));
  // A set drops repeats, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(std::set<std::string>(ts_names.begin(), ts_names.end()).size(), ts_names.size());
}

TEST(EventNamesTest, FrontEndGivesTheSameEventsAPayload) {
  std::map<std::string, std::string> cpp;
  // Unpacks the tuple of events and calls the inner lambda once for each. Every event is an object
  // of its own type, so the payload type is read from decltype at compile time.
  std::apply(
      [&cpp](auto... event) {
        (
            [&cpp](auto e) {
              using P = typename decltype(e)::payload_type;
              if constexpr (!std::is_same_v<P, events::NoPayload>)
                cpp[std::string(e.name)] = ts_type<P>();
            }(event),
            ...);
      },
      events::kAll);

  std::map<std::string, std::string> ts;
  const std::string block = block_after(front_end_names_text(), "interface EventsWithPayload {");
  const std::regex re(R"('([^']+)': ([A-Za-z]+);)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), re); it != std::sregex_iterator();
       ++it) {
    ts[(*it)[1].str()] = (*it)[2].str();
  }
  EXPECT_EQ(ts, cpp);
  // Keeps two empty maps from passing as equal, and has to be raised when another event gains a
  // payload.
  EXPECT_EQ(cpp.size(), 11u);
}

TEST(EventNamesTest, TypedEmitWritesThePayloadRecord) {
  EventRecorder recorder;
  events::emit(recorder, events::kIndexUpdated, events::IndexUpdated{"/w/Alpha"});
  events::emit(recorder, events::kConfigsUpdated, std::uint64_t{3});
  events::emit(recorder, events::kFilesChanged);
  const auto seen = recorder.events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "index-updated");
  EXPECT_EQ(json::dump_compact(seen[0].payload), R"({"project":"/w/Alpha"})");
  EXPECT_EQ(json::dump_compact(seen[1].payload), "3");
  EXPECT_TRUE(seen[2].payload.is_null());
  EXPECT_EQ(events::agent_output("a3"), "agent-output:a3");
  EXPECT_EQ(events::agent_transcript("a3"), "agent-transcript:a3");
}

}  // namespace
}  // namespace mvl
