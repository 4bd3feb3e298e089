/*
 * Finds friction in transcript lines: tool results marked as errors, and interruptions by the
 * user. Assistant lines fill a map from call id to tool name, and user lines look their results up
 * in it, so lines must arrive in transcript order. Errors are sorted into categories by keywords
 * in their text. The incremental class and the one-shot function share the same classifier, which
 * reports equal signals once.
 */
#include "distill/friction_signals.h"

#include <array>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "distill/condense.h"

namespace mvl {

namespace {

struct KeywordList {
  std::string_view category;
  std::vector<std::string_view> words;
};

// The order of the lists is part of the result, because the first list with a match wins. The
// words are compared with lower-cased text and must be lower case themselves.
const std::array<KeywordList, 4>& keyword_lists() {
  static const std::array<KeywordList, 4> lists = {{
      {"permissions",
       {"doesn't want to proceed", "user rejected", "haven't granted", "requested permissions",
        "permission to use", "permission mode", "odmowa", "odmówił"}},
      {"access",
       {"unauthorized", "forbidden", "401", "403", "not logged in", "login required",
        "invalid api key", "authentication", "credential", "keychain", "oauth", "token expired",
        "zaloguj", "permission denied", "eacces", "operation not permitted"}},
      {"tooling",
       {"command not found", "not installed", "enoent", "timed out", "timeout", "exit code 127",
        "not recognized as", "nie znaleziono polecenia", "crashed"}},
      {"context",
       {"no such file", "does not exist", "not found", "has not been read", "brak pliku",
        "nie istnieje"}},
  }};
  return lists;
}

// Left without a closing bracket, so that whatever wording follows the prefix still matches.
constexpr std::string_view kInterrupted = "[Request interrupted";

// A line can give a signal or a tool name only when one of these occurs in
// it as written, or when it spells characters as \u escapes.
bool may_matter(std::string_view line) {
  return line.find("tool_use") != std::string_view::npos ||
         line.find("is_error") != std::string_view::npos ||
         line.find("Request interrupted") != std::string_view::npos ||
         line.find("\\u") != std::string_view::npos;
}

using json::member;
using json::text_member;

// The remembered keys and tool names last as long as the object, so duplicates and calls are
// matched across all lines fed to it.
struct Classifier {
  std::vector<FrictionSignal> signals;
  std::set<std::tuple<std::string, std::optional<std::string>, std::string>> seen;
  std::unordered_map<std::string, std::string> tools;

  // The description is not part of the key. The set stores copies, which leaves the signal intact
  // for the move below.
  void push_unique_signal(FrictionSignal signal) {
    if (!seen.emplace(signal.category, signal.tool, signal.evidence).second) return;
    signals.push_back(std::move(signal));
  }

  void assistant(const json::Value& message) {
    const json::Value* content = member(message, "content");
    if (content == nullptr || !content->is_array()) return;
    for (const json::Value& block : *content) {
      const std::string* type = text_member(block, "type");
      const std::string* id = text_member(block, "id");
      const std::string* name = text_member(block, "name");
      if (type == nullptr || *type != "tool_use" || id == nullptr || name == nullptr) continue;
      tools[*id] = *name;
    }
  }

  void user(const json::Value& message) {
    const json::Value* content = member(message, "content");
    bool carries_results = false;
    if (content != nullptr && content->is_array()) {
      for (const json::Value& block : *content) {
        const std::string* type = text_member(block, "type");
        if (type == nullptr || *type != "tool_result") continue;
        // Set before the error check: a message with successful results also counts as carrying
        // results, and its text is not searched for an interruption.
        carries_results = true;
        const json::Value* error = member(block, "is_error");
        // Just a boolean true marks an error; a missing member, a number or the text "true" is
        // passed over.
        if (error == nullptr || !error->is_boolean() || !error->get<bool>()) continue;
        std::string evidence = clip_text(json_text(member(block, "content")), kEvidenceChars);
        if (evidence.empty()) continue;
        FrictionSignal signal;
        if (const std::string* call = text_member(block, "tool_use_id")) {
          // The call may stand on a line this classifier was not given. The signal then has no
          // tool and gets the general description.
          if (auto it = tools.find(*call); it != tools.end()) signal.tool = it->second;
        }
        signal.description = signal.tool ? "Narzędzie " + *signal.tool + " zwróciło błąd"
                                         : std::string("Narzędzie zwróciło błąd");
        // Has to come before the next line, which moves the evidence away.
        signal.category = friction_category(evidence);
        signal.evidence = std::move(evidence);
        push_unique_signal(std::move(signal));
      }
    }
    if (carries_results) return;
    const std::string text = json_text(content);
    if (trim_start_whitespace(text).starts_with(kInterrupted)) {
      // Each interruption yields the same key, so one classifier reports at most one, however
      // often the user interrupted.
      push_unique_signal({"ux", "Użytkownik przerwał działanie agenta", "", std::nullopt});
    }
  }

  void line(std::string_view raw) {
    // The text search spares most lines the cost of JSON parsing. Lines that pass but do not parse
    // are skipped without an error.
    if (trim_whitespace(raw).empty() || !may_matter(raw)) return;
    Result<json::Value> parsed = json::parse_lenient(raw);
    if (!parsed.ok()) return;
    const json::Value* message = member(*parsed, "message");
    if (message == nullptr) return;
    const std::string* type = text_member(*parsed, "type");
    if (type == nullptr) return;
    if (*type == "assistant") assistant(*message);
    else if (*type == "user") user(*message);
  }
};

}  // namespace

// "bash: foo: command not found" gives "tooling", although "not found" also stands under
// "context", since "tooling" is searched first.
std::string friction_category(std::string_view evidence) {
  const std::string lower = unicode::to_lower(evidence);
  for (const KeywordList& list : keyword_lists()) {
    for (std::string_view word : list.words) {
      if (lower.find(word) != std::string::npos) return std::string(list.category);
    }
  }
  return "other";
}

struct ToolErrorClassifier::State {
  Classifier classifier;
};

ToolErrorClassifier::ToolErrorClassifier() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to destroy it.
ToolErrorClassifier::~ToolErrorClassifier() = default;
void ToolErrorClassifier::line(std::string_view line) { state_->classifier.line(line); }
// Hands over the signals gathered so far and leaves the list empty. The seen keys and tool names
// stay, so a signal already taken does not come back with later lines.
std::vector<FrictionSignal> ToolErrorClassifier::take_signals() {
  return std::move(state_->classifier.signals);
}

// Starts from a fresh classifier: duplicates and tool names are known within the given lines
// alone.
std::vector<FrictionSignal> classify_tool_errors(const std::vector<std::string>& lines) {
  Classifier classifier;
  for (const std::string& line : lines) classifier.line(line);
  return std::move(classifier.signals);
}

}  // namespace mvl
