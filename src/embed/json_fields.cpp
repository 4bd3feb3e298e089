/*
 * Looks up members of a JSON object and converts them to typed values, with error texts that start
 * with the caller's `where`. The readers go through json_member, which folds "absent", "null" and
 * "not an object" into one null pointer; each then chooses between an error, a fallback and an
 * empty optional. A member of the wrong type is an error even where a fallback exists. Json
 * pointers handed out refer into the caller's document, which must outlive them.
 */
#include "embed/json_fields.h"

#include <fmt/format.h>

namespace mvl::embed {

namespace {

Error missing(std::string_view key, std::string_view where) {
  return Error{fmt::format("{}: missing field `{}`", where, key)};
}

Error wrong_type(std::string_view key, std::string_view expected, std::string_view where) {
  return Error{fmt::format("{}: field `{}` is not {}", where, key, expected)};
}

}  // namespace

const Json* json_member(const Json& object, std::string_view key) {
  // A non-object counts as having no members, so a required field in it is reported as missing
  // rather than as a type error.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const Json*> json_field(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return missing(key, where);
  return v;
}

Result<std::string> json_string(const Json& object, std::string_view key, std::string_view where) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return missing(key, where);
  if (!v->is_string()) return wrong_type(key, "a string", where);
  return v->get<std::string>();
}

Result<std::optional<std::string>> json_optional_string(const Json& object, std::string_view key,
                                                        std::string_view where) {
  const Json* v = json_member(object, key);
  // Absence is a success with an empty optional, which keeps it distinct from a present but empty
  // string.
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(key, "a string", where);
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> json_bool(const Json& object, std::string_view key, bool fallback,
                       std::string_view where) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return wrong_type(key, "a boolean", where);
  return v->get<bool>();
}

Result<std::optional<bool>> json_optional_bool(const Json& object, std::string_view key,
                                               std::string_view where) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return std::optional<bool>{};
  if (!v->is_boolean()) return wrong_type(key, "a boolean", where);
  return std::optional<bool>{v->get<bool>()};
}

Result<std::uint64_t> json_uint(const Json& object, std::string_view key, std::uint64_t fallback,
                                std::string_view where) {
  // Shares the range check with the optional reader. The fallback covers absent and null alone: -1
  // is still an error.
  MVL_ASSIGN_OR_RETURN(auto v, json_optional_uint(object, key, where));
  return v.value_or(fallback);
}

Result<std::optional<std::uint64_t>> json_optional_uint(const Json& object, std::string_view key,
                                                        std::string_view where) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return std::optional<std::uint64_t>{};
  // nlohmann stores integers as signed or unsigned depending on how the value was made, so a
  // signed one is let through when it is not negative. 7 passes in both forms; -1 and 7.0 fail.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
    return wrong_type(key, "an unsigned integer", where);
  return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
}

Status json_pattern(const Json& object, std::string_view where, std::optional<Regex>& regex,
                    std::string& literal) {
  MVL_ASSIGN_OR_RETURN(auto pattern, json_field(object, "pattern", where));
  const Json& p = *pattern;
  // Tried first, so "String" wins if both members exist. `regex` stays as the caller passed it,
  // and callers test it to choose between regex and literal search. A `pattern` that is no object
  // fails both lookups and ends in the error at the bottom.
  if (const Json* s = json_member(p, "String"); s != nullptr && s->is_string()) {
    literal = s->get<std::string>();
    return ok_status();
  }
  if (const Json* r = json_member(p, "Regex"); r != nullptr && r->is_string()) {
    auto re = Regex::compile(r->get<std::string>());
    if (!re) return re.error_record().prefixed(fmt::format("{}: ", where));
    regex.emplace(std::move(re).value());
    return ok_status();
  }
  return Error{fmt::format(
      "{}: field `pattern` is neither {{\"String\": ...}} nor {{\"Regex\": ...}}", where)};
}

}  // namespace mvl::embed
