#pragma once
// The workspace journal `journal.md`: where a new entry goes.
//
// The journal opens with a header block (its title line "# ...", quotes,
// empty lines and HTML comments; a "##" heading already opens an entry); the newest entry always goes right below it, with one
// empty line between entries. Plain text functions, no file access: callers
// read and write `journal.md` themselves (under the history lock).

#include <string>
#include <string_view>

namespace mvl {

// The journal text with `entry` inserted below the header block: the header
// without its trailing line feeds, two line feeds (only when there is a
// header), the entry without trailing white space and one line feed, then,
// when the remaining text holds anything but white space, one more line feed
// and that text without its leading line feeds. Carriage returns stay as
// they are.
std::string journal_insert_offset(std::string_view journal, std::string_view entry);

}  // namespace mvl
