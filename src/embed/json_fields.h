#pragma once
// Reading the fields of tokenizer and model files (nlohmann values) with
// errors that say which component and which field failed:
//   "normalizer Replace: missing field `content`"
// Absent and null optional fields take the given default.

#include "core/result.h"
#include "embed/regex.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mvl::embed {

using Json = nlohmann::json;

Result<const Json*> json_field(const Json& object, std::string_view key, std::string_view where);
Result<std::string> json_string(const Json& object, std::string_view key, std::string_view where);
Result<std::optional<std::string>> json_optional_string(const Json& object, std::string_view key,
                                                        std::string_view where);
Result<bool> json_bool(const Json& object, std::string_view key, bool fallback,
                       std::string_view where);
Result<std::optional<bool>> json_optional_bool(const Json& object, std::string_view key,
                                               std::string_view where);
Result<std::uint64_t> json_uint(const Json& object, std::string_view key, std::uint64_t fallback,
                                std::string_view where);
Result<std::optional<std::uint64_t>> json_optional_uint(const Json& object, std::string_view key,
                                                        std::string_view where);
// The "pattern" member of Replace and Split: {"String": s} fills `literal`,
// {"Regex": r} compiles `regex`.
Status json_pattern(const Json& object, std::string_view where, std::optional<Regex>& regex,
                    std::string& literal);
// The member `key` when present and not null.
const Json* json_member(const Json& object, std::string_view key);

}  // namespace mvl::embed
