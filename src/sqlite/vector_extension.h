#pragma once
// The sqlite-vec extension (the `vec0` virtual-table module).
//
// The extension is the shared object `vec0.so` in the program's resources
// folder. `register_vector_extension` loads it once per process and registers
// its initialiser as an automatic extension of SQLite, so that every
// connection opened afterwards in the process (writing and read-only) knows
// `vec0`. Every opener of an index database calls it before opening; only
// the first call does the work, concurrent first callers wait for it, and
// later calls return the first outcome.
//
// When the extension cannot be loaded, the failure is logged once and
// returned; the database still opens and keyword search works, while every
// statement that touches `chunks_vec` fails with SQLite's
// "no such module: vec0". Callers that hold an embedder then go on without
// one (the answer of `register_vector_extension` tells them).

#include "core/result.h"

namespace mvl {

inline constexpr const char* kVectorExtensionFile = "vec0.so";

// Loads and registers the extension on the first call; returns the outcome
// of that first call.
Status register_vector_extension();

}  // namespace mvl
