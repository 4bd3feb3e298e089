/*
 * Reduces a display name and an e-mail to normalised spellings and compares document text with
 * them by exact equality. The list builders pass their candidates through one helper that drops
 * empty and repeated entries, so the order of calls is the order of the result. The final
 * comparison normalises only its text, so the alias list must already be normalised.
 */
#include "workspace/identity_names.h"

#include "core/text.h"
#include "core/unicode.h"

namespace mvl {

namespace {

void add_alias(std::vector<std::string>& list, std::string candidate) {
  if (candidate.empty()) return;
  for (const auto& have : list)
    if (have == candidate) return;
  list.push_back(std::move(candidate));
}

std::string_view local_part(std::string_view email) {
  const auto at = email.find('@');
  return at == std::string_view::npos ? email : email.substr(0, at);
}

}  // namespace

std::string normalize_name(std::string_view text) {
  // The first trim exposes an "@" behind spaces and the second removes spaces after it: " @ Anna "
  // becomes "anna".
  auto s = trim_whitespace(text);
  while (s.starts_with('@')) s.remove_prefix(1);
  return unicode::to_lower(trim_whitespace(s));
}

std::vector<std::string> identity_aliases(const std::optional<std::string>& name,
                                          const std::optional<std::string>& email) {
  std::vector<std::string> list;
  if (name) add_alias(list, normalize_name(*name));
  if (email) {
    add_alias(list, normalize_name(*email));
    add_alias(list, normalize_name(local_part(*email)));
  }
  return list;
}

std::vector<std::string> assignee_names(const std::optional<std::string>& name,
                                        const std::optional<std::string>& email) {
  std::vector<std::string> list;
  if (name) {
    add_alias(list, normalize_name(*name));
    const auto words = split_whitespace(*name);
    // A one-word name gives the same text twice here, and add_alias keeps one.
    if (!words.empty()) add_alias(list, normalize_name(words.front()));
  }
  if (email) add_alias(list, normalize_name(local_part(*email)));
  return list;
}

bool is_me(std::string_view text, const std::vector<std::string>& aliases) {
  const std::string me = normalize_name(text);
  if (me.empty()) return false;
  for (const auto& a : aliases)
    if (a == me) return true;
  return false;
}

}  // namespace mvl
