/*
 * Tests the folder walk and the indexing pass against real files in a temporary folder and a real
 * SQLite database. The walk tests check which names come back. The indexing tests write files, run
 * a pass, change something and run again, comparing four counters: files indexed, skipped,
 * unchanged and removed, in that order. The fixtures build on each other, so the project folder
 * exists before the database is opened beside it. Rows carry over between the passes of one test,
 * so a later count depends on the passes before it. Tests with an embedder also check the stored
 * vectors.
 */
#include "index/project_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "index/chunk.h"
#include "index/chunk_vectors.h"
#include "index/extract.h"
#include "index/ingest_support.h"
#include "sqlite/vector_extension.h"
#include "support/temp_env.h"

namespace mvl {
namespace {

namespace fs = std::filesystem;
using test::rows_of;
using test::value_of;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(IndexableFile, ByExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool indexable;
  };
  // A name that is only an extension, such as ".md", has no extension to match. The two conflict
  // names pin the length of the marker: "3f9a0c1d" has eight hex digits and is refused, "3f9a0c1"
  // has seven and passes as an ordinary document.
  const Case cases[] = {
      {"a.md", true},
      {"notes.MD", true},
      {"notes.Markdown", true},
      {"dir/x.JPEG", true},
      {"a.b.pdf", true},
      {"scan.tiff", true},
      {"s.Text", true},
      {"md", false},
      {".md", false},
      {"notes.", false},
      {"x.tif", false},
      {"c.exe", false},
      {"x.md.bak", false},
      {"x.mar\u212Adown", true},  // the Kelvin sign lower-cases to "k"
      // A sync conflict copy holds an old version: never searched.
      {"notes/plan.conflict-3f9a0c1d.md", false},
      {"plan.conflict-3f9a0c1.md", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_indexable_file(c.name), c.indexable) << c.name;
}

class WalkTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    project_ = dir() / "project";
    fs::create_directories(project_);
  }

  // Callers pass nested names such as "sub/d.txt" without making the folder first, so they rely on
  // the helper creating parent folders.
  void write(const std::string& rel, std::string_view text = "text\n") {
    test::write_file(project_ / rel, text);
  }

  // Start folder and base are the same here, so the names come back relative to the project root.
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    walk_indexable_files(project_, project_, out);
    return out;
  }

  // Read anew at each walk or pass, so a test may point it at another folder between passes.
  fs::path project_;
};

TEST_F(WalkTest, FindsTheIndexableFilesAndPassesOverHiddenAndNodeModules) {
  // The folder rule is case-sensitive while the extension rule is not: "Node_Modules" is entered
  // although "node_modules" is passed over, and "b.PDF" counts as a PDF.
  for (const char* rel : {"a.md", "b.PDF", "c.exe", ".hidden.md", ".git/x.md", "node_modules/y.md",
                          "Node_Modules/z.md", "sub/d.txt"}) {
    write(rel);
  }
  EXPECT_THAT(walk(), UnorderedElementsAre("a.md", "b.PDF", "sub/d.txt", "Node_Modules/z.md"));
}

TEST_F(WalkTest, DepthFirstInListingOrderAndRelativeToTheProject) {
  write("top/a.md");
  write("top/inner/b.md");
  write("top/inner/c.md");
  write("top/z.md");
  // A name already in the list shows that the walk appends and does not clear its output.
  std::vector<std::string> out = {"kept"};
  walk_indexable_files(project_ / "top", project_, out);
  // One name from before plus the four files under `top`.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "kept");
  // The two files of `inner` stand together, where its entry came.
  const auto b = std::find(out.begin(), out.end(), "top/inner/b.md");
  const auto c = std::find(out.begin(), out.end(), "top/inner/c.md");
  ASSERT_NE(b, out.end());
  ASSERT_NE(c, out.end());
  // The file system may list `b.md` and `c.md` in either order, so only their distance is fixed. A
  // walk that put off subfolders or mixed levels could let `a.md` or `z.md` fall between them.
  EXPECT_EQ(std::abs(b - c), 1);

  // A folder outside the project gives nothing.
  std::vector<std::string> outside;
  walk_indexable_files(dir(), project_ / "top", outside);
  EXPECT_TRUE(outside.empty());
}

TEST_F(WalkTest, NeverEntersLinksToFoldersNorReadsSpecialFilesOrBadNames) {
  write("real/a.md");
  test::write_file(dir() / "outside/b.md", "text\n");
  fs::create_directory_symlink(dir() / "outside", project_ / "linked");
  // This link points back at its own ancestor; following it would make the walk go round without
  // end.
  fs::create_directory_symlink(project_, project_ / "real/loop");
  // Links to files are treated differently from links to folders: this one is listed under its own
  // name, while the dangling one below has no file behind it and is dropped.
  fs::create_symlink(project_ / "real/a.md", project_ / "alias.md");
  fs::create_symlink(project_ / "missing.md", project_ / "dangling.md");
  // The name has an indexable extension, so only the file type can exclude it. Opening a pipe for
  // reading blocks until a writer appears, which would hang a pass.
  ASSERT_EQ(::mkfifo((project_ / "pipe.md").c_str(), 0600), 0);
  // The space after `\xff` also ends the hex escape, which would otherwise take in any hex digits
  // that followed. The byte 0xFF never occurs in valid UTF-8.
  write("bad\xff name.md");
  EXPECT_THAT(walk(), UnorderedElementsAre("real/a.md", "alias.md"));
}

class ReindexTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    // The database lives beside the project folder, not in it, so its own files are never part of
    // the walk.
    db_ = test::open_test_db(dir() / "db" / "knowledge.db");
  }

  // Runs one pass without an embedder. A failed pass is reported here and then yields zeros, so
  // the caller's comparison still runs; the error text is read only when there is one.
  IndexStats pass(const TextExtractor& extract = extract_document_text) {
    auto stats = reindex_project(db_, project_, extract, nullptr);
    EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error());
    return stats.ok() ? *stats : IndexStats{};
  }

  // The two columns come back joined by "|". IFNULL turns an absent reason into an empty string,
  // so an indexed file reads "ok|".
  std::string row(const std::string& rel) {
    return value_of(db_, "SELECT status, IFNULL(skip_reason,'') FROM files WHERE rel_path=?1", rel);
  }

  SqliteConnection db_;
};

TEST_F(ReindexTest, MissingProjectGivesZeros) {
  auto stats = reindex_project(db_, dir() / "absent", extract_document_text, nullptr);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(*stats, IndexStats{});
}

TEST_F(ReindexTest, PassesIndexOnceAndRemoveDeletedFiles) {
  write("a.md", "# A\nalpha, see [[b]]\n");
  write("b.md", "# B\nbeta\n");
  write("sub/c.txt", "gamma\n");
  EXPECT_EQ(pass(), (IndexStats{3, 0, 0, 0}));
  EXPECT_EQ(pass(), (IndexStats{0, 0, 3, 0}));

  // The id must be read before the file goes, because the chunk row holding it is deleted by the
  // next pass and the tombstone is looked up by it.
  const std::string uuid = value_of(db_, "SELECT source_uuid FROM chunks WHERE rel_path='a.md'");
  fs::remove(project_ / "a.md");
  write("b.md", "# B\nbeta changed\n");
  // `b.md` is indexed again, `sub/c.txt` is unchanged and `a.md` is removed.
  EXPECT_EQ(pass(), (IndexStats{1, 0, 1, 1}));
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files WHERE rel_path='a.md'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks WHERE rel_path='a.md'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM edges WHERE src_rel_path='a.md'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT rel_path FROM tombstones WHERE source_uuid=?1", uuid), "a.md");
}

TEST_F(ReindexTest, BadFileIsRecordedAndTriedAgainWithoutEndingThePass) {
  write("a.txt", "za\xBF\xF3\xB3\xE6");  // not UTF-8
  write("b.md", "# B\nbeta\n");
  write("c.md", "# C\ngamma\n");
  EXPECT_EQ(pass(), (IndexStats{2, 1, 0, 0}));
  EXPECT_EQ(row("a.txt"), "skipped|stream did not contain valid UTF-8");

  // Same content: tried again (and still failing).
  int calls = 0;
  // Wraps the real extractor, so results stay the same while attempts on `a.txt` are counted.
  TextExtractor counting = [&](const fs::path& path) {
    if (path.filename() == "a.txt") ++calls;
    return extract_document_text(path);
  };
  // The failed file counts as skipped again, not as unchanged; the two good files are not redone.
  EXPECT_EQ(pass(counting), (IndexStats{0, 1, 2, 0}));
  EXPECT_EQ(calls, 1);

  write("a.txt", "zażółć\n");
  EXPECT_EQ(pass(), (IndexStats{1, 0, 2, 0}));
  EXPECT_EQ(row("a.txt"), "ok|");
}

TEST_F(ReindexTest, FileSkippedForAMissingProgramIsRetriedOnceItIsOnThePath) {
  const fs::path bin = dir() / "bin";
  fs::create_directories(bin);
  // PATH holds nothing but this empty folder, so a pandoc installed on the machine cannot be found
  // and change the outcome.
  test::ScopedEnv path_env("PATH", bin.c_str());
  write("letter.docx", "PK fake docx");

  EXPECT_EQ(pass(), (IndexStats{0, 1, 0, 0}));
  EXPECT_EQ(row("letter.docx"), "skipped|brak pandoc (DOCX/PPTX/ODT/RTF)");
  // Unlike the file with bad UTF-8, this one counts as unchanged while the program is still
  // absent: trying again could not succeed.
  EXPECT_EQ(pass(), (IndexStats{0, 0, 1, 0}));

  test::write_file(bin / "pandoc", "#!/bin/sh\necho 'Converted letter text'\n");
  fs::permissions(bin / "pandoc", fs::perms::owner_all);
  // The document itself has not changed; the program's appearance alone brings the retry.
  EXPECT_EQ(pass(), (IndexStats{1, 0, 0, 0}));
  EXPECT_EQ(row("letter.docx"), "ok|");
  EXPECT_EQ(value_of(db_, "SELECT text FROM chunks WHERE rel_path='letter.docx'"),
            "Converted letter text");
}

// The pass knows an unchanged file from its row as read when it began,
// without asking the database again: it must decide as indexing the file
// alone does, for every state a row with the same content can be in.
TEST_F(ReindexTest, UnchangedFilesAreDecidedAsIndexingThemAloneDecides) {
  write("plain.md", "# Plain\ntext\n");
  write("status.md", "---\ntype: status\n---\nbody\n");
  write("report.md", "# Report\n");
  write("report.html", "<p>report</p>");
  write("left.md", "# Left\nhalf done\n");
  write("notes.txt", "notes\n");
  // Indexed are `plain.md`, `report.md`, `left.md` and `notes.txt`. Skipped are `status.md`, for
  // its front matter, and `report.html`, as a render of `report.md`.
  EXPECT_EQ(pass(), (IndexStats{4, 2, 0, 0}));

  // A row left `indexing` by a pass killed on the way is indexed again; a
  // file whose source appeared beside it becomes a render.
  ASSERT_TRUE(db_.exec("UPDATE files SET status='indexing' WHERE rel_path='left.md'").ok());
  write("notes.md", "# Notes\n");
  // `left.md` and `notes.md` are indexed and `notes.txt` becomes skipped. The other four are
  // unchanged, among them `status.md` and `report.html`: a settled skip counts as unchanged, not
  // as skipped again.
  EXPECT_EQ(pass(), (IndexStats{2, 1, 4, 0}));
  EXPECT_EQ(row("left.md"), "ok|");
  EXPECT_EQ(row("notes.txt"), "skipped|" + std::string(kExportRenderReason));

  // A render whose source is gone is taken for what it is.
  fs::remove(project_ / "report.md");
  // `report.html` is indexed with its content untouched, since the reason for its skip went away
  // with `report.md`.
  EXPECT_EQ(pass(), (IndexStats{1, 0, 5, 1}));
  EXPECT_EQ(row("report.html"), "ok|");
  EXPECT_EQ(row("status.md"), "skipped|" + std::string(kStructuralReason));
}

// Root may list any folder, so the test makes one whose path has grown past
// what the system accepts: the listing fails with "File name too long".
TEST_F(ReindexTest, FolderThatCannotBeListedKeepsItsRows) {
  const std::string long_name(200, 'n');
  // Each round adds 201 bytes, so the loop stops between 3860 and 4060 bytes, still short enough
  // to create `kept.md` by its full path. Renaming "project" (7 bytes) to a 250-byte name adds
  // 243, giving at least 4103, beyond the 4096 limit.
  std::string rel = "deep";
  while ((project_ / rel).native().size() < 3860) rel += "/" + long_name;
  write(rel + "/kept.md", "# Kept\ntext\n");
  write("gone.md", "# Gone\n");
  write("stays.md", "# Stays\n");
  EXPECT_EQ(pass(), (IndexStats{3, 0, 0, 0}));

  fs::remove(project_ / "gone.md");
  const fs::path moved = dir() / std::string(250, 'p');
  // The rename itself names only the short top folder, so it succeeds although paths deep inside
  // become too long to use.
  fs::rename(project_, moved);
  project_ = moved;
  ASSERT_GT((project_ / rel).native().size(), 4096u);

  // `stays.md` is unchanged and `gone.md` is removed. `kept.md` appears in no counter: its folder
  // could not be read, so its absence from the listing does not count as a deletion.
  EXPECT_EQ(pass(), (IndexStats{0, 0, 1, 1}));
  EXPECT_EQ(row(rel + "/kept.md"), "ok|");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files"), "2");

  // A project folder that cannot be listed keeps everything.
  project_ = dir() / "absent";
  EXPECT_EQ(pass(), IndexStats{});
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files"), "2");

  fs::rename(moved, dir() / "project");  // short enough to be removed again
}

TEST_F(ReindexTest, DatabaseFailureOfOneFileCostsNoOtherFile) {
  for (int i = 0; i < 5; ++i)
    write("n" + std::to_string(i) + ".md", "# N\ntext " + std::to_string(i) + "\n");
  write("bad.md", "# Bad\ntext\n");
  // The trigger makes chunk inserts fail for this one file, and its message then serves as the
  // skip reason.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN new.rel_path='bad.md' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  EXPECT_EQ(pass(), (IndexStats{5, 1, 0, 0}));
  EXPECT_EQ(row("bad.md"), "skipped|refused");
  // One chunk for each good file; the refused file leaves none behind.
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "5");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files WHERE status='ok'"), "5");

  ASSERT_TRUE(db_.exec("DROP TRIGGER refuse").ok());
  EXPECT_EQ(pass(), (IndexStats{1, 0, 5, 0}));
  EXPECT_EQ(row("bad.md"), "ok|");
}

TEST_F(ReindexTest, WithEmbedderEveryChunkEndsWithAVector) {
  ASSERT_TRUE(register_vector_extension().ok());
  test::CountingEmbedder embedder;
  write("a.md", "# A\none\n# B\ntwo\n");
  write("b.txt", "three\n");
  auto stats = reindex_project(db_, project_, extract_document_text, &embedder);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(*stats, (IndexStats{2, 0, 0, 0}));
  // Two headings in `a.md` give two chunks and `b.txt` gives one.
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_vec"), "3");
  EXPECT_EQ(meta_get(db_, "embed_model_id"), "counting");
  EXPECT_EQ(meta_get(db_, "embed_needs_reembed"), "0");

  // A chunk stored without a vector gets one from the backfill.
  ASSERT_TRUE(db_.exec("DELETE FROM chunks_vec WHERE rowid=(SELECT min(id) FROM chunks)").ok());
  // Cleared so that the count below covers the second pass alone.
  embedder.calls.clear();
  stats = reindex_project(db_, project_, extract_document_text, &embedder);
  ASSERT_TRUE(stats.ok()) << stats.error();
  // Both files count as unchanged even though a vector was added: the backfill works on chunks,
  // not on files.
  EXPECT_EQ(*stats, (IndexStats{0, 0, 2, 0}));
  EXPECT_EQ(embedder.calls.size(), 1u);
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_vec"), "3");
}

// Answers each text with a vector that names it (its length and a hash of
// it); refuses any list holding a text with "poison".
class NamingEmbedder final : public TextEmbedder {
 public:
  // The hash tells apart texts of equal length. The remainder stays below 65521, a whole number a
  // float holds exactly, so stored vectors can be compared for plain equality.
  static Embedding vector_of(const std::string& text) {
    return {static_cast<float>(text.size()),
            static_cast<float>(std::hash<std::string>{}(text) % 65521), 1.0f};
  }
  // One bad text fails the whole list and no partial result is returned. The method keeps no
  // state, so calls running side by side cannot disturb each other.
  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override {
    std::vector<Embedding> out;
    for (const std::string& text : texts) {
      if (text.find("poison") != std::string::npos) return Error{"refused: poison"};
      out.push_back(vector_of(text));
    }
    return out;
  }
  std::uint64_t dim() const override { return 3; }
  std::string model_id() const override { return "naming"; }
};

// Every chunk's stored vector, checked against the vector of its folded text.
void expect_vectors_match_texts(SqliteConnection& db) {
  // The join drops chunks that have no vector, so the loop alone would not notice them; the row
  // count compared at the end does.
  auto statement =
      db.prepare("SELECT c.text, v.embedding FROM chunks c JOIN chunks_vec v ON v.rowid = c.id");
  ASSERT_TRUE(statement.ok()) << statement.error();
  std::size_t rows = 0;
  while (true) {
    auto row = statement->step();
    ASSERT_TRUE(row.ok()) << row.error();
    if (!*row) break;
    ++rows;
    const std::string blob = statement->column_blob(1);
    // Three floats of four bytes each. This must hold before the copy below, which writes that
    // many bytes into a vector of three.
    ASSERT_EQ(blob.size(), 12u);
    Embedding stored(3);
    std::memcpy(stored.data(), blob.data(), blob.size());
    // The chunk keeps its text as written, while the embedder was given it with whitespace folded,
    // so the same folding is applied before comparing.
    EXPECT_EQ(stored, NamingEmbedder::vector_of(normalize_whitespace(statement->column_text(0))));
  }
  EXPECT_EQ(std::to_string(rows), value_of(db, "SELECT count(*) FROM chunks"));
}

TEST_F(ReindexTest, WithEmbedderVectorsOfManyFilesLandOnTheirOwnChunks) {
  ASSERT_TRUE(register_vector_extension().ok());
  // Enough chunks for several slices embedded side by side.
  for (int f = 0; f < 6; ++f) {
    std::string text;
    // Part and file numbers make every text unique, so a vector stored on the wrong chunk shows
    // up. The double space and the tab make raw and folded text differ. Six files of 120 headings
    // give 720 chunks.
    for (int h = 0; h < 120; ++h)
      text += fmt::format("# Part {} of {}\nwords  of\tpart {} in file {}\n", h, f, h, f);
    write(fmt::format("f{}.md", f), text);
  }
  NamingEmbedder embedder;
  auto stats = reindex_project(db_, project_, extract_document_text, &embedder);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(*stats, (IndexStats{6, 0, 0, 0}));
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "720");
  expect_vectors_match_texts(db_);
}

TEST_F(ReindexTest, WithEmbedderAFailedBatchIsRedoneFileByFile) {
  ASSERT_TRUE(register_vector_extension().ok());
  write("a.md", "# A\nalpha\n");
  // Its text makes the embedder refuse any list it is part of, so the neighbours can only get
  // vectors once they are embedded apart from it.
  write("bad.md", "# Bad\npoison\n");
  write("c.md", "# C\ngamma\n");
  NamingEmbedder embedder;
  auto stats = reindex_project(db_, project_, extract_document_text, &embedder);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(*stats, (IndexStats{2, 1, 0, 0}));
  EXPECT_EQ(row("bad.md"), "skipped|refused: poison");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "2");
  expect_vectors_match_texts(db_);
}

TEST_F(ReindexTest, WithoutEmbedderAnOldVectorTableIsLeftAlone) {
  ASSERT_TRUE(register_vector_extension().ok());
  ASSERT_TRUE(ensure_vector_table(db_, 3).ok());
  ASSERT_TRUE(meta_set(db_, "embed_model_id", "old-model").ok());
  write("a.md", "# A\ntext\n");
  EXPECT_EQ(pass(), (IndexStats{1, 0, 0, 0}));
  EXPECT_TRUE(test::has_table(db_, "chunks_vec"));
  // The new chunk gets no vector, and the table and the recorded model stay as they were.
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_vec"), "0");
  EXPECT_EQ(meta_get(db_, "embed_model_id"), "old-model");
}

}  // namespace
}  // namespace mvl
