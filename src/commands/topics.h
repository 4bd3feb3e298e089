#pragma once
// The one list of command topics. Each topic (commands/<subsystem>/<topic>.h)
// registers its commands in one `register_<topic>_commands` function; its
// header is the topic's wire table (names, arguments, results, error codes).
// `build_command_table` calls them all; the desktop program, mvl-invoke and
// the tests dispatch through the table it returns. Adding a topic is one
// line in topics.cpp.
//
// Kinds: a command that walks folders, reads more than one file, waits on
// the network or runs a child process is asynchronous; the rest are
// synchronous (docs/architecture.md).

#include "app/dispatch.h"

namespace mvl {

CommandTable build_command_table();

}  // namespace mvl
