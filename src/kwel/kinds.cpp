/*
 * Checks both ends of an exchange with the judgement service, dispatching on the kind string.
 * Before sending, the input must pass a weight limit and the shape its kind asks for. On return,
 * the body is parsed and its result checked against the same input, so an answer can name only ids
 * that the question carried. Refusals come back as false or an empty optional, and nothing is kept
 * between calls, so a caller must hand the reply check the input it sent.
 */
#include "kwel/kinds.h"

#include <algorithm>
#include <set>

#include "core/text.h"

namespace mvl {

namespace {

using json::member;

// Counts from the UTF-8 lead bytes without decoding: a lead byte of 0xF0 or more starts a
// four-byte character, which takes a surrogate pair in UTF-16. A one-byte, a two-byte and a
// four-byte character together give 1 + 1 + 2 = 4 units from 7 bytes.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Both ends count, so 0 and 1 pass; a missing member or a number sent as text is refused.
bool unit_number(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return false;
  const double x = value->get<double>();
  return x >= 0 && x <= 1;
}

bool one_of(const json::Value* value, std::initializer_list<std::string_view> words) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool allowed_id(const json::Value* value, const std::vector<std::string>& ids) {
  if (value == nullptr || !value->is_string()) return false;
  return std::find(ids.begin(), ids.end(), value->get<std::string>()) != ids.end();
}

bool absent_or_null(const json::Value* value) { return value == nullptr || value->is_null(); }

// A list of {id, confidence}: absent is fine; a non-empty list needs
// allowed ids.
bool check_scored_refs(const json::Value* value, const std::vector<std::string>& ids) {
  // Only absence is excused here: a JSON null is not an array and is refused, unlike a null
  // `duplicateOf`.
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  if (value->empty()) return true;
  if (ids.empty()) return false;
  for (const json::Value& entry : *value) {
    if (!allowed_id(member(entry, "id"), ids) || !unit_number(member(entry, "confidence"))) {
      return false;
    }
  }
  return true;
}

// A missing or malformed list yields no ids rather than an error, so any reference the answer then
// makes is refused.
std::vector<std::string> allowed_ids(const json::Value& input, std::string_view name,
                                     std::size_t least, std::size_t most) {
  return check_id_text_items(member(input, name), least, most).value_or(std::vector<std::string>{});
}

bool check_result(std::string_view kind, const json::Value& input, const json::Value& result) {
  if (kind == "session_worth") return unit_number(member(result, "worth"));
  if (kind == "fact_filter") {
    const std::vector<std::string> ids = allowed_ids(input, "cards", 0, 6);
    if (!unit_number(member(result, "supported")) || !unit_number(member(result, "durable"))) {
      return false;
    }
    const json::Value* dup = member(result, "duplicateOf");
    if (!absent_or_null(dup) && !allowed_id(dup, ids)) return false;
    return check_scored_refs(member(result, "contradicts"), ids);
  }
  if (kind == "note_kind") {
    const std::vector<std::string> ids = allowed_ids(input, "projects", 0, 12);
    if (!one_of(member(result, "kind"), {"knowledge", "other", "task"})) return false;
    const json::Value* project = member(result, "project");
    // Once a project object is given, its confidence is required even when the id is absent or
    // null.
    if (absent_or_null(project)) return true;
    const json::Value* id = member(*project, "id");
    if (!absent_or_null(id) && !allowed_id(id, ids)) return false;
    return unit_number(member(*project, "confidence"));
  }
  if (kind == "sentence_kind") {
    return one_of(member(result, "kind"), {"opinion", "other", "fact", "task"});
  }
  if (kind == "today_pick") {
    const std::vector<std::string> ids = allowed_ids(input, "items", 2, 16);
    const json::Value* pick = member(result, "pick");
    if (!absent_or_null(pick) && !allowed_id(pick, ids)) return false;
    const json::Value* reason = member(result, "reason");
    // Pick and reason are checked independently, so an answer with neither is accepted as "no
    // pick".
    return absent_or_null(reason) ||
           one_of(reason, {"oldest", "deadline", "blocks_agent", "someone_waits"});
  }
  if (kind == "paragraph_check") {
    const std::vector<std::string> ids = allowed_ids(input, "cards", 0, 6);
    const json::Value* relations = member(result, "relations");
    // The list must be there but may be empty; cards can be left out or repeated without refusal.
    if (relations == nullptr || !relations->is_array()) return false;
    for (const json::Value& entry : *relations) {
      if (!allowed_id(member(entry, "id"), ids)) return false;
      if (!one_of(member(entry, "relation"),
                  {"complements", "contradicts", "duplicate", "unrelated"})) {
        return false;
      }
      const json::Value* confidence = member(entry, "confidence");
      if (confidence != nullptr && !unit_number(confidence)) return false;
    }
    return true;
  }
  // An unknown kind fails here, so a new kind needs a branch both here and in
  // `validate_kwel_input`.
  return false;
}

}  // namespace

// Recurses through arrays and objects; numbers, booleans and null weigh nothing.
// {"text":"abc","items":[{"id":"x","text":"de"}]} weighs 3 + 1 + 2 = 6, ids included.
std::size_t kwel_input_weight(const json::Value& value) {
  if (value.is_string()) return utf16_length(value.get_ref<const std::string&>());
  std::size_t total = 0;
  if (value.is_array() || value.is_object()) {
    for (const json::Value& inner : value) total += kwel_input_weight(inner);
  }
  return total;
}

bool has_text_field(const json::Value& object, std::string_view name) {
  const json::Value* value = member(object, name);
  return value != nullptr && value->is_string() &&
         !trim_ascii_whitespace(value->get_ref<const std::string&>()).empty();
}

std::optional<std::vector<std::string>> check_id_text_items(const json::Value* value,
                                                            std::size_t least, std::size_t most) {
  // With `least` 0 an empty array passes and returns an empty vector, which callers must tell
  // apart from the empty optional of a bad list.
  if (value == nullptr || !value->is_array() || value->size() < least || value->size() > most) {
    return std::nullopt;
  }
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const json::Value& item : *value) {
    const json::Value* id = member(item, "id");
    const json::Value* text = member(item, "text");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
      return std::nullopt;
    if (text == nullptr || !text->is_string()) return std::nullopt;
    // `insert` reports false for an id already seen; a duplicate would make an answer's reference
    // ambiguous.
    if (!seen.insert(id->get<std::string>()).second) return std::nullopt;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

bool validate_kwel_input(std::string_view kind, const json::Value& input) {
  // A weight of exactly the limit still passes.
  if (!input.is_object() || kwel_input_weight(input) > kKwelInputWeightLimit) return false;
  // Absence is fine, but a list that is present must meet its bounds: a "note_kind" question with
  // one project is refused, with none at all it passes.
  auto optional_list = [&](std::string_view name, std::size_t least, std::size_t most) {
    const json::Value* list = member(input, name);
    return list == nullptr || check_id_text_items(list, least, most).has_value();
  };
  if (kind == "session_worth") return has_text_field(input, "excerpt");
  if (kind == "fact_filter") {
    const json::Value* quote = member(input, "quote");
    // The quote must be a text but may be empty, whereas the fact must not be blank.
    return has_text_field(input, "fact") && quote != nullptr && quote->is_string() &&
           optional_list("cards", 0, 6);
  }
  if (kind == "note_kind") return has_text_field(input, "text") && optional_list("projects", 2, 12);
  if (kind == "sentence_kind") return has_text_field(input, "text");
  if (kind == "today_pick") return check_id_text_items(member(input, "items"), 2, 16).has_value();
  if (kind == "paragraph_check") {
    return has_text_field(input, "text") &&
           check_id_text_items(member(input, "cards"), 1, 6).has_value();
  }
  return false;
}

std::optional<KwelDecision> parse_kwel_reply(std::string_view kind, const json::Value& input,
                                             std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Value& answer = parsed.value();
  const json::Value* answered_kind = member(answer, "kind");
  // Only a different kind given as text rejects the answer; a missing or non-text kind is
  // tolerated, since the result is checked against the asked kind anyway.
  if (answered_kind != nullptr && answered_kind->is_string() &&
      answered_kind->get<std::string>() != kind) {
    return std::nullopt;
  }
  const json::Value* result = member(answer, "result");
  if (result == nullptr) return std::nullopt;
  if (!check_result(kind, input, *result)) return std::nullopt;
  KwelDecision decision;
  decision.kind = std::string(kind);
  decision.result = *result;
  const json::Value* confidence = member(answer, "confidence");
  // Confidence and id are optional extras: a missing or out-of-range confidence such as 1.2
  // becomes 0 instead of costing the decision, so 0 can also mean "not given".
  decision.confidence = unit_number(confidence) ? confidence->get<double>() : 0.0;
  const json::Value* id = member(answer, "decisionId");
  decision.decision_id = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
  return decision;
}

}  // namespace mvl
