/*
 * Checks the functions that read the index tables: the status report, link neighbours, single-file
 * lookups, the listing filter and the row readers. The tests that need rows write them by hand
 * through sql(), add_file() and add_edge(), call a reader on the same connection, and compare the
 * whole result or the exact error text. Several end by dropping a table, which is harmless to the
 * others because SetUp opens a new database for each test. An ASSERT failing inside sql() returns
 * only from that helper, so the test body runs on and later checks may fail as a consequence.
 */
#include "index/index_fixture.h"
#include "index/knowledge_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;
using test::add_edge;
using test::add_file;
using test::sql;

class IndexStatusTest : public test::IndexDbFixture {};

// ---------------------------------------------------------------------------
// Status report

TEST_F(IndexStatusTest, EmptyDatabaseGivesTheFixedText) {
  auto report = read_index_status(db);
  ASSERT_TRUE(report.ok()) << report.error();
  // With no rows there is no latest timestamp, yet `last` reads 0 rather than null. The comparison
  // is on text, so key order and spacing count too.
  EXPECT_EQ(json::dump_compact(*report), R"({"files":[],"indexed":0,"last":0,"skipped":0})");
}

TEST_F(IndexStatusTest, FilledDatabaseListsRowsByPathAndCountsByStatus) {
  const char* insert =
      "INSERT INTO files(rel_path, content_hash, indexed_at, chunk_count, status, skip_reason) "
      "VALUES(?1,'h',?2,?3,?4,?5)";
  // b.md goes in before a.pdf, so the expected listing shows sorting by path and not insertion
  // order. The nullptr is stored as NULL, and a NULL skip_reason is reported as an empty string.
  sql(db, insert, "b.md", 100, 3, "ok", nullptr);
  sql(db, insert, "a.pdf", 250, 0, "skipped", "missing tool: pdftotext");
  sql(db, insert, "c.docx", 90, 0, "indexing", nullptr);  // neither indexed nor skipped
  // A row that cannot be read is left out of `files`; the counts come from
  // their own queries and still see it.
  sql(db, insert, "d.md", 120, nullptr, "ok", nullptr);
  sql(db, insert, "e.png", 130, nullptr, "skipped", "ocr failed");

  auto report = read_index_status(db);
  ASSERT_TRUE(report.ok()) << report.error();
  // `indexed` is 2 for b.md and d.md, although d.md is absent from `files` because its chunk_count
  // is NULL. `last` is 250, the largest indexed_at, and comes from the skipped a.pdf: the maximum
  // is not limited to indexed files.
  EXPECT_EQ(
      json::dump_compact(*report),
      R"({"files":[)"
      R"({"chunks":0,"reason":"missing tool: pdftotext","rel_path":"a.pdf","status":"skipped"},)"
      R"({"chunks":3,"reason":"","rel_path":"b.md","status":"ok"},)"
      R"({"chunks":0,"reason":"","rel_path":"c.docx","status":"indexing"}],)"
      R"("indexed":2,"last":250,"skipped":1})");
}

TEST_F(IndexStatusTest, CountsThatFailReadZeroAndAMissingListingFails) {
  // Timestamps that are not numbers make the maximum unreadable: it reads 0.
  sql(db, "INSERT INTO files(rel_path, content_hash, indexed_at) VALUES('a.md','h','soon')");
  auto report = read_index_status(db);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ((*report)["last"], 0);
  // The insert names no status, so this also relies on the column's default being one that counts
  // as indexed.
  EXPECT_EQ((*report)["indexed"], 1);

  // Without the table the counts have nothing to read either, but it is the failed listing that
  // turns the whole report into an error.
  sql(db, "DROP TABLE files");
  auto failed = read_index_status(db);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: files");
}

// ---------------------------------------------------------------------------
// Link neighbours

FileNeighbor neighbor(const char* kind, const char* direction, const char* title,
                      const char* raw_target, const Opt& rel_path, const Opt& type = nullopt,
                      const Opt& resource = nullopt) {
  // The braces fill the fields in declaration order. Several neighbouring fields take the same
  // kind of string, so swapping two of them in FileNeighbor would still compile and mix up the
  // values.
  return FileNeighbor{kind, direction, title, raw_target, rel_path, type, resource};
}

TEST_F(IndexStatusTest, NeighboursListOutgoingThenIncomingWithTitlesTypesAndResources) {
  add_file(db, "plan.md", "topic");
  add_file(db, "notes/a.md", "note", nullopt, "https://example.org/a");
  add_file(db, "notes/b.md", nullopt);
  add_file(db, "notes/old.md", "note", "archived");
  add_file(db, "notes/new.md", "note", "review");

  add_edge(db, "plan.md", "belongs_to", "notes/a.md", "A");
  add_edge(db, "plan.md", "related_to", "notes/b.md", "b");
  // With no destination there is no file to look up, so the title falls back to the raw target,
  // "Missing".
  add_edge(db, "plan.md", "related_to", nullopt, "Missing", "weak");
  add_edge(db, "plan.md", "related_to", "notes/b.md", "b", "weak");  // one neighbour per edge
  add_edge(db, "notes/old.md", "belongs_to", "plan.md", "plan");
  add_edge(db, "notes/new.md", "related_to", "plan.md", "Plan", "weak");
  add_edge(db, "ghost.md", "related_to", "plan.md", "plan", "weak");  // source has no row
  add_edge(db, "notes/a.md", "related_to", "notes/b.md", "b");        // not about plan.md

  auto neighbors = list_neighbors(db, "plan.md");
  ASSERT_TRUE(neighbors.ok()) << neighbors.error();
  // A title is the other file's type, a space and its path. notes/b.md has a row but no type,
  // which leaves the leading space in " notes/b.md"; ghost.md has no row, so its title is the bare
  // path. For incoming links raw_target holds the source path, not the edge's own text: "plan"
  // becomes "notes/old.md". Vector equality makes the order part of the check.
  const std::vector<FileNeighbor> expected{
      neighbor("belongs_to", "out", "note notes/a.md", "A", "notes/a.md", "note",
               "https://example.org/a"),
      neighbor("related_to", "out", " notes/b.md", "b", "notes/b.md"),
      neighbor("related_to", "out", "Missing", "Missing", nullopt),
      neighbor("related_to", "out", " notes/b.md", "b", "notes/b.md"),
      neighbor("belongs_to", "in", "note notes/old.md", "notes/old.md", "notes/old.md", "note"),
      neighbor("related_to", "in", "note notes/new.md", "notes/new.md", "notes/new.md", "note"),
      neighbor("related_to", "in", "ghost.md", "ghost.md", "ghost.md"),
  };
  EXPECT_EQ(*neighbors, expected);

  // Paths are exact text: the same path with another separator finds nothing.
  auto other = list_neighbors(db, "notes\\a.md");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
}

TEST_F(IndexStatusTest, LiveBacklinksSkipArchivedSources) {
  add_file(db, "topic.md", "topic");
  add_file(db, "n1.md", "note", "archived");
  add_file(db, "n2.md", "note", "archived");
  // n3.md gets no edge below; it serves only the direct is_live_backlink call near the end.
  add_file(db, "n3.md", "note", "Archived");  // not exactly "archived": live
  add_file(db, "n4.md", "note");
  for (const char* src : {"n1.md", "n2.md", "n4.md"})
    add_edge(db, src, "belongs_to", "topic.md", "topic");

  auto incoming = list_neighbors(db, "topic.md");
  ASSERT_TRUE(incoming.ok()) << incoming.error();
  // Three sources, two of them archived: the listing itself does not filter by state. That is left
  // to is_live_backlink, which looks up each source's state in the database.
  ASSERT_EQ(incoming->size(), 3u);
  std::vector<std::string> live;
  for (const auto& n : *incoming)
    if (is_live_backlink(db, n)) live.push_back(*n.rel_path);
  EXPECT_EQ(live, std::vector<std::string>{"n4.md"});

  // An incoming neighbour without a path or without a row counts as live;
  // an outgoing one never does.
  EXPECT_TRUE(is_live_backlink(db, neighbor("related_to", "in", "x", "x", nullopt)));
  EXPECT_TRUE(is_live_backlink(db, neighbor("related_to", "in", "x", "x", "nowhere.md")));
  EXPECT_TRUE(is_live_backlink(db, neighbor("related_to", "in", "x", "x", "n3.md")));
  EXPECT_FALSE(is_live_backlink(db, neighbor("related_to", "out", "x", "x", "n4.md")));
}

TEST_F(IndexStatusTest, NeighbourQueriesFailWithTheDatabaseError) {
  // SQLite keeps a blob as a blob even in a text column, so the row is stored and the failure
  // appears only when raw_target is read as text.
  sql(db,
      "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) "
      "VALUES('a.md','related_to',NULL,X'00','weak')");
  auto unreadable = list_neighbors(db, "a.md");
  ASSERT_FALSE(unreadable.ok());
  // The index is the column's zero-based position in the query's result, so reordering the
  // selected columns changes this message.
  EXPECT_EQ(unreadable.error(), "Invalid column type Blob at index: 2, name: raw_target");

  sql(db, "DROP TABLE edges");
  auto missing = list_neighbors(db, "a.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "no such table: edges");
}

TEST_F(IndexStatusTest, NeighbourJsonHasNullForAbsentValues) {
  // The JSON carries neither kind nor direction; a caller that needs them must take them from the
  // FileNeighbor. Absent optionals become null instead of being dropped, so the same five keys
  // appear in both cases.
  EXPECT_EQ(
      json::dump_compact(
          neighbor_to_json(neighbor("related_to", "out", "Missing", "Missing", nullopt))),
      R"({"raw_target":"Missing","rel_path":null,"resource":null,"title":"Missing","type":null})");
  EXPECT_EQ(
      json::dump_compact(neighbor_to_json(
          neighbor("belongs_to", "out", "note a.md", "A", "a.md", "note", "https://r"))),
      R"({"raw_target":"A","rel_path":"a.md","resource":"https://r","title":"note a.md","type":"note"})");
}

TEST_F(IndexStatusTest, FileLookupsGiveAbsentOrTheFallback) {
  add_file(db, "a.md", "note", "organized", "https://r");
  add_file(db, "b.md", nullopt);

  EXPECT_EQ(file_type(db, "a.md"), "note");
  EXPECT_EQ(file_resource(db, "a.md"), "https://r");
  EXPECT_EQ(file_state(db, "a.md"), "organized");
  EXPECT_EQ(file_type(db, "b.md"), nullopt);    // NULL
  EXPECT_EQ(file_state(db, "zz.md"), nullopt);  // no row
  EXPECT_EQ(file_type_and_path(db, Opt{"a.md"}, "fb"), "note a.md");
  // A row without a type still counts as found, giving an empty type, a space and the path. The
  // fallback is used when the row or the path itself is absent.
  EXPECT_EQ(file_type_and_path(db, Opt{"b.md"}, "fb"), " b.md");
  EXPECT_EQ(file_type_and_path(db, Opt{"zz.md"}, "fb"), "fb");
  EXPECT_EQ(file_type_and_path(db, nullopt, "fb"), "fb");

  // Unlike list_neighbors, these lookups do not report a database error: a missing table looks the
  // same as a missing row.
  sql(db, "DROP TABLE files");
  EXPECT_EQ(file_type(db, "a.md"), nullopt);
  EXPECT_EQ(file_resource(db, "a.md"), nullopt);
  EXPECT_EQ(file_type_and_path(db, Opt{"a.md"}, "fb"), "fb");
}

// ---------------------------------------------------------------------------
// Listing entries

TEST_F(IndexStatusTest, MdFileStemKeepsOnlyRegularMdFiles) {
  const fs::path folder = dir() / "listing";
  // x.md is made as a directory, so a matching name alone must not be enough. The same call
  // creates the `listing` folder that the files below go into.
  fs::create_directories(folder / "x.md");
  test::write_file(folder / "Readme.MD", "r");
  test::write_file(folder / "plan.md", "p");
  // std::filesystem treats a name that is only a leading dot and letters as all stem, so ".md" has
  // an empty extension.
  test::write_file(folder / ".md", "hidden name without extension");
  fs::create_symlink(folder / "plan.md", folder / "link.md");
  fs::create_symlink(folder / "x.md", folder / "dirlink.md");
  fs::create_symlink(folder / "gone", folder / "dangling.md");

  // A kept entry yields its full name, "plan.md", extension included. Matching is case-sensitive,
  // which rules out Readme.MD. Symlinks are judged by their target: link.md leads to a regular
  // file and is kept, while dirlink.md leads to a directory and dangling.md to nothing.
  const std::vector<std::pair<std::string, Opt>> cases{
      {"x.md", nullopt},      {"Readme.MD", nullopt},  {"plan.md", "plan.md"},   {".md", nullopt},
      {"link.md", "link.md"}, {"dirlink.md", nullopt}, {"dangling.md", nullopt},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(md_file_stem(fs::directory_entry(folder / name)), expected) << name;
}

// ---------------------------------------------------------------------------
// Row readers

TEST_F(IndexStatusTest, RowReadersCollectRowsAndStopAtTheFirstUnreadableColumn) {
  add_file(db, "a.md", nullopt);
  add_file(db, "b.md", nullopt);
  const char* chunk = "INSERT INTO chunks(id, rel_path, text, source_uuid) VALUES(?1,?2,?3,?4)";
  sql(db, chunk, 1, "a.md", "one", "u1");
  // The NULL source_uuid separates the two readers below: read_chunk_identities leaves this chunk
  // out, read_chunk_ids_and_identities keeps it as {2, nullopt}.
  sql(db, chunk, 2, "a.md", "two", nullptr);
  sql(db, chunk, 3, "b.md", "three", "u3");
  sql(db, chunk, 4, "a.md", "four", "u4");

  auto paths = read_rel_paths(db);
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(*paths, (std::vector<std::string>{"a.md", "b.md"}));

  auto identities = read_chunk_identities(db, "a.md");
  ASSERT_TRUE(identities.ok()) << identities.error();
  // Sorting first keeps the check independent of the order in which the reader returns rows.
  std::sort(identities->begin(), identities->end());
  EXPECT_EQ(*identities, (std::vector<std::string>{"u1", "u4"}));

  auto ids = read_chunk_ids_and_identities(db, "a.md");
  ASSERT_TRUE(ids.ok()) << ids.error();
  std::sort(ids->begin(), ids->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(*ids, (std::vector<ChunkIdAndIdentity>{{1, "u1"}, {2, nullopt}, {4, "u4"}}));

  auto statement = db.prepare("SELECT id, text FROM chunks WHERE rel_path=?1 ORDER BY id");
  ASSERT_TRUE(statement.ok());
  // The caller prepares and binds the statement; read_backfill_rows only collects its rows, an id
  // and a text each.
  statement->bind(1, "a.md");
  auto backfill = read_backfill_rows(*statement);
  ASSERT_TRUE(backfill.ok()) << backfill.error();
  EXPECT_EQ(*backfill, (std::vector<BackfillRow>{{1, "one"}, {2, "two"}, {4, "four"}}));

  // A primary key of TEXT may still hold NULL in SQLite: the reader reports it.
  sql(db, "INSERT INTO files(rel_path, content_hash) VALUES(NULL,'h')");
  // One unreadable row fails the whole read, even though a.md and b.md are still readable.
  auto broken = read_rel_paths(db);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Invalid column type Null at index: 0, name: rel_path");

  const std::vector<std::string> chunks{"a", "b", "c"};
  const std::vector<int> vectors{1, 2};
  const auto pairs = pair_chunks_with_vectors(chunks, vectors);
  // Pairing stops at the shorter input: three chunks and two vectors give two pairs, and "c" is
  // left without a partner.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(*pairs[1].first, "b");
  EXPECT_EQ(*pairs[1].second, 2);
}

}  // namespace
}  // namespace mvl
