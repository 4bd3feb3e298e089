#pragma once
// The names that stand for the signed-in user in documents: the normalised
// forms of the display name and the e-mail, matched against authors,
// assignees and reviewers. Plain functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// Trimmed, stripped of leading "@", trimmed again, lower-cased.
std::string normalize_name(std::string_view text);

// The names that mark the user as an author: the normalised name, the
// normalised e-mail and its local part; distinct, non-empty, in this order.
std::vector<std::string> identity_aliases(const std::optional<std::string>& name,
                                          const std::optional<std::string>& email);

// The names that mark the user as an assignee or reviewer: the normalised
// name, its first word, and the e-mail's local part.
std::vector<std::string> assignee_names(const std::optional<std::string>& name,
                                        const std::optional<std::string>& email);

// Whether the normalised text is non-empty and in `aliases`.
bool is_me(std::string_view text, const std::vector<std::string>& aliases);

}  // namespace mvl
