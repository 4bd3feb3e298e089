#pragma once
// The workspace journal `journal.md`: where a new entry goes.
//
// The journal opens with a header block (its title line "# ...", quotes,
// empty lines and HTML comments; a "##" heading already opens an entry); the newest entry always
// goes right below it, with one empty line between entries. Plain text functions, no file access:
// callers read and write `journal.md` themselves (under the history lock).

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

// The journal text with `entry` inserted below the header block: the header
// without its trailing line feeds, two line feeds (only when there is a
// header), the entry without trailing white space and one line feed, then,
// when the remaining text holds anything but white space, one more line feed
// and that text without its leading line feeds. Carriage returns stay as
// they are.
std::string journal_insert_offset(std::string_view journal, std::string_view entry);

}  // namespace mvl

namespace mvl {

// The first 16 lowercase hexadecimal characters of the BLAKE3 hash of the
// text: how an undo recognises a journal that nobody changed since.
std::string text_hash16(std::string_view text);

// A new journal: the thirteen template lines, each ended by "\r\n", titled
// with the workspace folder's name.
std::string journal_template(std::string_view workspace_name);

// The journal with one entry taken out again. `before` is the journal as it
// was before the entry went in (none: there was no file); when the current
// text still has `after_hash`, that is the answer. Otherwise the entry
// (trailing white space removed) is cut out where it stands at an entry
// boundary, with the one or two line feeds after it. Errors:
// "journal_gone" (no current text), "journal_entry_changed" (not found).
// The answer's none means: no file at all.
Result<std::optional<std::string>> remove_journal_entry(const std::optional<std::string>& before,
                                                        std::string_view after_hash,
                                                        const std::optional<std::string>& current,
                                                        std::string_view entry);

}  // namespace mvl
