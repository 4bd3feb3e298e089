/*
 * Transcript lines go through one Condenser in order: line() parses and filters each, then
 * assistant() or user() adds tagged lines to the shared `out`. assistant() records the ids of
 * knowledge tool calls and user() looks tool results up among them, so a result counts only when
 * its call came earlier in the same batch. condense_transcript starts with a fresh Condenser each
 * time, joins the lines and shortens the middle last. The other public functions are stateless
 * text helpers.
 */
#include "distill/condense.h"

#include <unordered_set>

#include <fmt/format.h>

#include "agent/transcripts.h"
#include "core/text.h"
#include "core/unicode.h"

namespace mvl {

namespace {

constexpr std::string_view kDeliverables = "deliverables/";
constexpr std::string_view kKnowledgeToolPrefix = "mcp__mervoline__";
// Counts the list elements examined in one result, not the lines produced from them.
constexpr std::size_t kKnowledgeItemsShown = 12;

using json::member;
using json::text_member;

bool is_true(const json::Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// Tests decoded characters, so letters outside ASCII stay in a path. The scan runs over raw JSON,
// where a closing quote or the backslash of an escape ends the run.
bool is_path_char(char32_t c) {
  return c == '-' || c == '_' || c == '.' || c == '/' || unicode::is_alphanumeric(c);
}

// Looks only at the last path component, which must end in a dot and 1 to 6 ASCII letters or
// digits. "deliverables/report.md" passes; "deliverables/v1.2/notes" does not, because "notes" has
// no dot of its own.
bool accepted_deliverable(std::string_view run) {
  const std::size_t slash = run.rfind('/');
  const std::string_view name = run.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 6) return false;
  for (char c : ext) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

void scan_deliverables(std::string_view line, std::vector<std::string>& paths) {
  std::size_t from = 0;
  while ((from = line.find(kDeliverables, from)) != std::string_view::npos) {
    std::size_t end = from;
    while (end < line.size()) {
      std::size_t next = end;
      const char32_t c = unicode::decode_next(line, next);
      if (!is_path_char(c)) break;
      end = next;
    }
    std::string_view run = line.substr(from, end - from);
    // Takes sentence punctuation off the end: "deliverables/a.md." becomes "deliverables/a.md". A
    // bare "deliverables/" loses its slash here and then fails the length test below.
    while (!run.empty() && (run.back() == '-' || run.back() == '.' || run.back() == '/')) {
      run.remove_suffix(1);
    }
    if (run.size() > kDeliverables.size() && accepted_deliverable(run)) {
      bool known = false;
      for (const std::string& p : paths) known = known || p == run;
      if (!known) paths.emplace_back(run);
    }
    // Moves past the prefix only, not past the whole run, so "deliverables/x/deliverables/a.md"
    // gives both the full path and the inner "deliverables/a.md".
    from += kDeliverables.size();
  }
}

// The first member of `keys` that is a text not blank after trimming,
// trimmed.
std::string_view first_non_blank(const json::Value& item,
                                 std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const std::string* t = text_member(item, key)) {
      std::string_view trimmed = trim_whitespace(*t);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return {};
}

struct Condenser {
  std::vector<std::string> out;
  CondensedTranscript result;
  // Ids of the knowledge tool calls met so far; user() opens a tool result only when its call id
  // is in here.
  std::unordered_set<std::string> knowledge_calls;
  // Knowledge ids that already have an "S:" line, kept across all results of the batch.
  std::unordered_set<std::string> shown;

  void assistant(const json::Value& message) {
    const json::Value* content = member(message, "content");
    // Only a list of blocks is read; content given as a plain string adds no line.
    if (content == nullptr || !content->is_array()) return;
    for (const json::Value& block : *content) {
      const std::string* type = text_member(block, "type");
      if (type == nullptr) continue;
      if (*type == "text") {
        const std::string* text = text_member(block, "text");
        std::string_view t = text != nullptr ? trim_whitespace(*text) : std::string_view{};
        if (!t.empty()) out.push_back("A: " + clip_text(t, 2000));
      } else if (*type == "tool_use") {
        const std::string* name_text = text_member(block, "name");
        const std::string name = name_text != nullptr ? *name_text : "tool";
        if (name.starts_with(kKnowledgeToolPrefix)) {
          if (const std::string* id = text_member(block, "id")) knowledge_calls.insert(*id);
        }
        std::string_view argument;
        if (const json::Value* input = member(block, "input")) {
          // The order is the priority: an input with both "path" and "pattern" shows the path.
          for (std::string_view key : {"file_path", "path", "command", "pattern", "query", "url"}) {
            if (const std::string* t = text_member(*input, key)) {
              argument = *t;
              break;
            }
          }
        }
        // Without an argument the format would leave a space after the tool name; the trim removes
        // it.
        out.emplace_back(
            trim_end_whitespace(fmt::format("T: {} {}", name, clip_text(argument, 200))));
      }
    }
  }

  // Adds "S:" lines from one result. An error result, a payload that does not parse, or one
  // without a known list adds nothing.
  void knowledge_result(const json::Value& block) {
    if (is_true(member(block, "is_error"))) return;
    Result<json::Value> payload = json::parse_lenient(
        trim_whitespace(without_system_reminders(json_text(member(block, "content")))));
    if (!payload.ok()) return;
    const json::Value* items = nullptr;
    // The first key that holds a list wins; lists under the later keys are then ignored.
    for (std::string_view key : {"results", "cards", "sources"}) {
      const json::Value* v = member(*payload, key);
      if (v != nullptr && v->is_array()) {
        items = v;
        break;
      }
    }
    if (items == nullptr) return;
    std::size_t seen = 0;
    for (const json::Value& item : *items) {
      // Counted before the checks below, so incomplete and repeated items use up the limit too.
      if (seen++ == kKnowledgeItemsShown) break;
      const std::string_view id = first_non_blank(item, {"knowledge_id", "card_id"});
      const std::string_view label = first_non_blank(item, {"statement", "title"});
      if (id.empty() || label.empty()) continue;
      // The id is recorded only once a label was found, so an item first met without one can still
      // be shown later.
      if (shown.emplace(id).second)
        out.push_back(fmt::format("S: [{}] {}", id, clip_text(label, 240)));
    }
  }

  void user(const json::Value& line, const json::Value& message) {
    const json::Value* content = member(message, "content");
    // Either sign, the member on the line or a tool_result block in the content, makes the whole
    // line a tool result. Text beside such a block is then not taken for the user's words.
    bool tool_result = member(line, "toolUseResult") != nullptr;
    if (content != nullptr && content->is_array()) {
      for (const json::Value& block : *content) {
        const std::string* type = text_member(block, "type");
        if (type != nullptr && *type == "tool_result") tool_result = true;
      }
    }
    if (tool_result) {
      if (content == nullptr || !content->is_array() || knowledge_calls.empty()) return;
      for (const json::Value& block : *content) {
        const std::string* call = text_member(block, "tool_use_id");
        if (call != nullptr && knowledge_calls.contains(*call)) knowledge_result(block);
      }
      return;
    }
    const std::string text = without_system_reminders(json_text(content));
    const std::string_view t = trim_whitespace(text);
    if (t.empty() || t.starts_with("<command-") || t.starts_with("<local-command")) return;
    // Raised together with each "U:" line. The later cut of the excerpt may drop such lines, but
    // the count stays.
    ++result.user_messages;
    out.push_back("U: " + clip_text(t, 2000));
  }

  void line(std::string_view raw) {
    if (trim_whitespace(raw).empty()) return;
    Result<json::Value> parsed = json::parse_lenient(raw);
    if (!parsed.ok()) return;
    const json::Value& v = *parsed;
    // Side chains (subagents) and the lines Claude Code adds itself (isMeta)
    // are neither the user's words nor the agent's answer.
    if (is_true(member(v, "isSidechain")) || is_true(member(v, "isMeta"))) return;
    // Runs on the raw line before its type is checked, so paths inside tool calls, tool results
    // and other line types are found as well.
    scan_deliverables(raw, result.deliverable_paths);
    const std::string* type = text_member(v, "type");
    const json::Value* message = member(v, "message");
    if (message == nullptr || type == nullptr) return;
    if (*type == "assistant") assistant(*message);
    else if (*type == "user") user(v, *message);
  }
};

}  // namespace

std::string json_text(const json::Value* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return {};
  std::string out;
  bool first = true;
  for (const json::Value& element : *value) {
    const std::string* type = text_member(element, "type");
    if (type == nullptr || *type != "text") continue;
    // The separator depends on the element, not on its text: "a", an element without text, and "b"
    // give "a", an empty line and "b".
    if (!first) out += '\n';
    first = false;
    if (const std::string* text = text_member(element, "text")) out += *text;
  }
  return out;
}

std::string_view char_prefix(std::string_view text, std::size_t n) {
  return text.substr(0, unicode::byte_offset_of_char(text, n));
}

// A white space run is only remembered and written when another character follows, so trailing
// space neither appears nor causes a "…". With n = 2, "ab  " stays "ab" while "ab c" becomes
// "ab…".
std::string clip_text(std::string_view text, std::size_t n) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    char32_t c = 0;
    if (byte < 0x80) {
      c = byte;
      ++pos;
    } else {
      c = unicode::decode_next(text, pos);
    }
    if (unicode::is_whitespace(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      if (chars == n) return joined + "…";
      joined += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars == n) return joined + "…";
    // Valid characters are copied byte for byte; a replacement character is encoded anew instead
    // of copying the source bytes it stands for.
    if (byte < 0x80) joined += static_cast<char>(byte);
    else if (c == unicode::kReplacementChar) unicode::append_utf8(joined, c);
    else joined.append(text.substr(start, pos - start));
    ++chars;
  }
  return joined;
}

Result<std::string_view> extract_json_object(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return Error{kAgentReplyMalformed};
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Starts on the opening brace, so depth is 1 after the first step and cannot drop below 0 before
  // the return. Braces in strings are passed over: {"a":"}"} ends at its last brace.
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '"') in_string = false;
      else if (c == '\\') escaped = true;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return text.substr(open, i - open + 1);
    }
  }
  return Error{kAgentReplyMalformed};
}

CondensedTranscript condense_transcript(const std::vector<std::string>& lines) {
  Condenser condenser;
  for (const std::string& line : lines) condenser.line(line);
  std::string excerpt;
  for (std::size_t i = 0; i < condenser.out.size(); ++i) {
    if (i > 0) excerpt += '\n';
    excerpt += condenser.out[i];
  }
  const std::size_t chars = unicode::char_count(excerpt);
  // Counted in characters, not bytes. Of 70000 characters, 0 to 39999 and 50000 to 69999 remain,
  // and the marker comes on top of those 60000. The cut may fall inside a line.
  if (chars > kExcerptMaxChars) {
    std::string cut(char_prefix(excerpt, kExcerptHeadChars));
    cut += kExcerptCutMarker;
    cut += std::string_view(excerpt).substr(
        unicode::byte_offset_of_char(excerpt, chars - kExcerptTailChars));
    excerpt = std::move(cut);
  }
  condenser.result.excerpt = std::move(excerpt);
  // A member of a local is not moved implicitly on return; without std::move the strings would be
  // copied.
  return std::move(condenser.result);
}

}  // namespace mvl
