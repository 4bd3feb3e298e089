#pragma once
// Friction signals: the lines of an agent transcript that show the working
// environment getting in the agent's way (a failed tool call, the user
// interrupting), each as a category, a Polish description, the clipped
// error text and, when the batch shows it, the failing tool's name.
//
// Categories, by the first keyword list that occurs in the lower-cased
// evidence: "permissions", "access", "tooling", "context"; else "other".
// Interruptions are "ux". Within one call a signal whose (category, tool,
// evidence) was already produced is dropped, so a batch yields at most one
// interruption. Pure; any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

struct FrictionSignal {
  std::string category;
  std::string description;
  std::string evidence;  // clipped to 300 characters; empty for an interruption
  std::optional<std::string> tool;

  bool operator==(const FrictionSignal&) const = default;
};

inline constexpr std::size_t kEvidenceChars = 300;

// The category of an error text (already clipped).
std::string friction_category(std::string_view evidence);

// The signals of one batch of transcript lines, in the order found. The map
// from tool-call ids to tool names starts empty in every call.
std::vector<FrictionSignal> classify_tool_errors(const std::vector<std::string>& lines);

// The same, a line at a time, so that a long transcript is never held whole.
class ToolErrorClassifier {
 public:
  ToolErrorClassifier();
  ~ToolErrorClassifier();
  ToolErrorClassifier(const ToolErrorClassifier&) = delete;
  ToolErrorClassifier& operator=(const ToolErrorClassifier&) = delete;

  void line(std::string_view line);
  // The signals found so far, in order.
  std::vector<FrictionSignal> take_signals();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mvl
