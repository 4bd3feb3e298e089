#pragma once
// The project walk and the full re-index: a pass that brings a project's
// index database in line with the project folder.
//
// The walk finds every file the index accepts: depth first in the order the
// file system lists each folder, passing over names that begin with ".",
// names that are not valid UTF-8, folders named `node_modules`, links to
// folders (never entered), and everything that is not a regular file
// (links to files count as files; one whose target lies outside the project
// is recorded as skipped, unread, by ingestion). A file is indexable by its extension,
// one of 16 in any letter case: md markdown txt text csv htm html pdf odt rtf
// docx pptx png jpg jpeg tiff; a sync conflict copy (workspace/conflict_copies.h)
// never is.
//
// A pass indexes each walked file (ingest.h; unchanged files are
// recognised by their content hash), removes what the index holds of files
// that are gone, and, with an embedder, gives every chunk a vector. It
// reads the stored row of every file once, while the walk runs, and a file
// read ahead whose digest and row say unchanged (`prepared_is_unchanged`)
// costs no further look-up or write; when every file the index held was
// walked again, nothing is looked for to remove. One bad
// file never ends a pass: its error is recorded as its skip reason and the
// file is tried again by the next pass. Rows of files under a folder that
// could not be listed (the project folder included) are kept, never taken
// for vanished.
//
// Files that the extractor reads directly (Markdown, text, CSV, HTML) are
// written in batches: one transaction for up to 2000 files or one second,
// whichever comes first, so that a pass does not pay a commit (and a
// full-text segment) per file. A file whose extraction runs an external
// program is indexed outside any batch, in its own transaction, so another
// writer never waits on the lock while that program runs. When a database
// write fails inside a batch, the batch is rolled back and its files are
// indexed again one by one, so each file still succeeds or fails on its own.
// Removals are batched the same way. Once a batch meets a file the index
// does not know yet, the chunks it inserts from then on are indexed in the
// full-text table by one statement just before its commit rather than one
// by one (index_db.h, `drop_chunk_insert_trigger`): what is stored is the
// same, and a reader, which only ever sees committed batches, never sees a
// chunk without its full-text entry.
//
// A pass that finds the index empty (no file, chunk, edge or tombstone: a
// new database, or one set aside as damaged and made anew) writes the whole
// walk in one transaction instead, files that need an external program
// included: the full-text trigger and the indexes on the paths of `chunks`
// and `edges` are dropped inside it, the chunks' full-text entries written
// every 2000 files or second, and the indexes made again from the finished
// tables just before the commit (index_db.h). It pays one commit and one
// checkpoint, as SQLite's own bulk insert does, and no b-tree takes keys in
// walk order. Readers see the index empty until that commit, and another
// writer waits for the whole pass (failing after the busy time-out); a pass
// killed on the way leaves the index as empty as it found it, so the next
// pass starts over. A database failure inside it rolls everything back and
// the files are indexed one by one, as for any batch. For the length of the pass the
// connection's page cache is raised to 32 MiB and `synchronous` lowered to
// NORMAL (WAL: commits stop waiting for the disk; a power cut may take back
// the last batches, never the consistency of the file), both set back
// afterwards.
//
// Runs on the caller's thread with the caller's connection. The walk runs
// on a thread of its own beside the reading of the stored rows, and three
// threads read, hash, extract and chunk the files ahead of the writer
// (the files handed over in walk order, so the writes are those of one
// reader); none of them touches the database. Used by the index worker
// and mvl-index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "index/ingest.h"
#include "sqlite/sqlite.h"

namespace mvl {

class TextEmbedder;

// Whether the extension of the path's final name (after its last ".", when
// that "." is not the name's first character), lower-cased, is one of the 16.
bool is_indexable_file(const std::filesystem::path& name_or_path);

// Appends the relative paths ("/" separators) of the indexable files under
// `folder` to `out`, relative to `project`. Never fails: a folder that
// cannot be listed adds nothing.
void walk_indexable_files(const std::filesystem::path& folder, const std::filesystem::path& project,
                          std::vector<std::string>& out);

// The walk of a whole project.
struct ProjectWalk {
  std::vector<std::string> files;
  // Relative paths of the folders whose listing failed ("" for the project
  // folder itself).
  std::vector<std::string> unlisted_folders;
  // The folders of `kBareLinkFolders` (index/link_resolver.h) that were
  // listed in full, each with the name of every entry that is a regular
  // file with links followed (hidden and non-UTF-8 names included), in
  // listing order: what link resolution would list them for again.
  std::vector<std::pair<std::string, std::vector<std::string>>> link_folders;
};
ProjectWalk walk_project(const std::filesystem::path& project);

// The counts of a pass; indexed + skipped + unchanged is the number of
// files the walk found.
struct IndexStats {
  std::uint64_t indexed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t removed = 0;

  bool operator==(const IndexStats&) const = default;
};

// One full pass. Without an embedder the vector table is neither created,
// dropped nor filled. Errors end the pass only when the database itself
// fails (recording a file's error, reading `files`, a removal, the model
// record, the vector table or the backfill).
// `progress`, when given, is called on the caller's thread after each
// walked file with the number of files done and the number walked.
using PassProgress = std::function<void(std::size_t done, std::size_t total)>;
Result<IndexStats> reindex_project(SqliteConnection& db, const std::filesystem::path& project,
                                   const TextExtractor& extract, const TextEmbedder* embedder,
                                   const PassProgress& progress = {});

}  // namespace mvl
