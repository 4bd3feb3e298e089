/*
 * Drives index_file on files written to a temporary project and reads the outcome back with SQL
 * from a fresh database. A test writes a file, indexes it, edits it and indexes it again, because
 * much of what is checked lies in the difference between two calls: unchanged content, kept chunk
 * identities, tombstones, retries after a failure. The outcome value and the stored rows are
 * compared separately, since a call can report one thing and store another. Calls without an
 * embedder store no vectors; the tests that pass one register the vector extension first. The last
 * two tests need neither database nor files.
 */
#include "index/ingest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "embed/embedder.h"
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

using test::CountingEmbedder;

// The database lies in db/ beside project/, not inside it, so the project folder holds just the
// files a test wrote. Each test gets its own folder and database, and counts over whole tables
// therefore see that test's rows alone.
class IngestTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    project_ = dir() / "project";
    fs::create_directories(project_);
    db_ = test::open_test_db(dir() / "db" / "knowledge.db");
  }

  // Writing to the same relative path again replaces the text; the tests use this as the edit
  // between two index calls.
  void write(const std::string& rel, std::string_view text) {
    test::write_file(project_ / rel, text);
  }

  // Hands back the Result itself, for tests that expect a failure; the others go through index_ok.
  // Without an embedder the file is chunked and stored but gets no vectors.
  Result<FileOutcome> index(const std::string& rel, const TextEmbedder* embedder = nullptr) {
    return index_file(db_, project_, rel, extract_document_text, embedder);
  }

  // A failure is recorded with the path and the error, and a default FileOutcome is returned, so
  // the test goes on to its own comparison instead of reading the value of a failed Result.
  FileOutcome index_ok(const std::string& rel, const TextEmbedder* embedder = nullptr) {
    auto outcome = index(rel, embedder);
    EXPECT_TRUE(outcome.ok()) << rel << ": " << (outcome.ok() ? "" : outcome.error());
    return outcome.ok() ? *outcome : FileOutcome{};
  }

  // The three columns are joined by "|", and a NULL skip_reason becomes an empty text: "ok||3" is
  // an indexed file with three chunks, "skipped|broken|0" a skipped one with its reason.
  std::string row(const std::string& rel) {
    return value_of(
        db_, "SELECT status, IFNULL(skip_reason,''), chunk_count FROM files WHERE rel_path=?1",
        rel);
  }

  // uuid -> "id|filed_at" of the file's chunks.
  std::map<std::string, std::string> chunks_of(const std::string& rel) {
    // Keyed by source_uuid, so two snapshots of a file can be compared by identity whatever order
    // the rows come back in.
    std::map<std::string, std::string> out;
    for (const auto& line :
         rows_of(db_, "SELECT source_uuid, id, filed_at FROM chunks WHERE rel_path=?1", rel)) {
      // Splits at the first "|" only, which leaves the row id and filed_at together in the value:
      // "u|5|7" becomes u -> "5|7".
      out[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    }
    return out;
  }

  fs::path project_;
  SqliteConnection db_;
};

TEST_F(IngestTest, IndexesAFileOnceAndLeavesItAloneWhileUnchanged) {
  write("notes/a.md",
        "---\ntype: Note\nstate: Draft\nresource: Res X\n---\n# A\nalpha\n# B\nbeta\n");
  // Three chunks: the front matter ahead of the first heading, then one for each heading. That is
  // why "# B" has ord 2 below.
  EXPECT_EQ(index_ok("notes/a.md"), FileOutcome::indexed(3));
  EXPECT_EQ(row("notes/a.md"), "ok||3");
  // Type and state are stored in lower case while the resource keeps its spelling; the content
  // hash is a text of 64 characters.
  EXPECT_EQ(value_of(db_, "SELECT type, state, resource, ext, length(content_hash) FROM files"),
            "note|draft|Res X|md|64");
  EXPECT_EQ(value_of(db_, "SELECT heading, section, ord FROM chunks WHERE text='# B\nbeta'"),
            "B|B|2");

  // A second call writes nothing, not even indexed_at.
  ASSERT_TRUE(db_.exec("UPDATE files SET indexed_at=1").ok());
  // indexed_at was set to 1 by hand, so a call that rewrote the row with the present time would
  // show in the next line.
  EXPECT_EQ(index_ok("notes/a.md"), FileOutcome::unchanged());
  EXPECT_EQ(value_of(db_, "SELECT indexed_at FROM files"), "1");
  // No embedder was passed, and indexing must not create the vector table on its own.
  EXPECT_FALSE(test::has_table(db_, "chunks_vec"));
}

TEST_F(IngestTest, ExportRenderBesideItsMarkdownSourceIsSkipped) {
  write("out/report.md", "# Report\n");
  write("out/report.pdf", "%PDF-1.4 not really");
  write("out/report.markdown", "# Report as markdown\n");
  write("out/README", "plain");
  write("out/README.md", "# Readme\n");

  // A .pdf with a .md of the same stem beside it counts as a render of that source and is skipped
  // before its content matters: these bytes are no real PDF.
  EXPECT_EQ(index_ok("out/report.pdf"), FileOutcome::skipped(std::string(kExportRenderReason)));
  // The skip is remembered with the content, so the same bytes give unchanged and not a second
  // skipped outcome.
  EXPECT_EQ(index_ok("out/report.pdf"), FileOutcome::unchanged());
  EXPECT_EQ(index_ok("out/report.md"), FileOutcome::indexed(1));
  // A .markdown file beside report.md is indexed as a document of its own; sharing a stem with a
  // source is not enough to make it a render.
  EXPECT_EQ(index_ok("out/report.markdown"), FileOutcome::indexed(1));
  // No extension: not an export render; the extractor decides.
  EXPECT_EQ(index_ok("out/README"), FileOutcome::skipped("brak rozszerzenia"));

  // The export writes into the `deliverables/` folder beside its source.
  write("koszty.md", "# Koszty\n");
  // For renders in a deliverables/ folder the source is looked for one level up:
  // deliverables/koszty.pdf belongs to koszty.md, notes/deliverables/plan.pdf to notes/plan.md.
  // alone.pdf has no such source.
  write("deliverables/koszty.pdf", "%PDF-1.4 not really");
  write("deliverables/koszty.docx", "PK not really");
  write("notes/plan.md", "# Plan\n");
  write("notes/deliverables/plan.pdf", "%PDF-1.4 not really");
  write("deliverables/alone.pdf", "%PDF-1.4 not really");
  for (const char* render :
       {"deliverables/koszty.pdf", "deliverables/koszty.docx", "notes/deliverables/plan.pdf"})
    EXPECT_EQ(index_ok(render), FileOutcome::skipped(std::string(kExportRenderReason))) << render;
  // Without a source the extractor judges the file. The test rules out just the render reason and
  // leaves open what the extractor says about broken bytes.
  EXPECT_NE(index_ok("deliverables/alone.pdf").reason, kExportRenderReason);

  // Once the source is gone, the render is taken for what it is.
  fs::remove(project_ / "out/report.md");
  // The PDF's bytes are the same as at the last call, which returned unchanged. Removing the
  // source must still cause a new decision, so a stored render skip cannot rest on the content
  // hash alone.
  const auto again = index_ok("out/report.pdf");
  EXPECT_EQ(again.kind, FileOutcomeKind::Skipped);
  EXPECT_NE(again.reason, kExportRenderReason);
}

TEST_F(IngestTest, StructuralAndManagedFilesAreSkippedByExactValues) {
  struct Case {
    const char* text;
    std::optional<std::string_view> skip;
  };
  // The match is exact on the value after quotes and a trailing comment are taken off: "tasks" in
  // quotes and tasks # board are structural, Status with a capital is not. A type line in the body
  // does not count, nor does status as the value of state. The managed flag must be true in lower
  // case.
  const Case cases[] = {
      {"---\ntype: status\n---\nbody\n", kStructuralReason},
      {"---\ntype: \"tasks\"\n---\nbody\n", kStructuralReason},
      {"---\ntype: Status\n---\nbody\n", std::nullopt},
      {"---\ntype: note\n---\ntype: status\n", std::nullopt},
      {"---\nstate: status\ntype: tasks # board\n---\n", kStructuralReason},
      {"---\nmervoline_managed: true\n---\nbody\n", kManagedReason},
      {"---\nmervoline_managed: True\n---\nbody\n", std::nullopt},
  };
  // Numbers the files f0.md to f6.md in the order of the cases; the checks after the loop refer to
  // f2.md and f0.md by these names.
  int n = 0;
  for (const Case& c : cases) {
    const std::string rel = "f" + std::to_string(n++) + ".md";
    write(rel, c.text);
    const auto outcome = index_ok(rel);
    if (c.skip) {
      EXPECT_EQ(outcome, FileOutcome::skipped(std::string(*c.skip))) << c.text;
      EXPECT_EQ(row(rel), "skipped|" + std::string(*c.skip) + "|0");
      // A skipped file is remembered like an indexed one, so a second call with the same content
      // does no work.
      EXPECT_EQ(index_ok(rel), FileOutcome::unchanged()) << c.text;
    } else {
      EXPECT_EQ(outcome, FileOutcome::indexed(1)) << c.text;
    }
  }
  // f2.md had "type: Status". It was indexed because the structural test sees the value as
  // written, yet the column holds the lower-case form.
  EXPECT_EQ(value_of(db_, "SELECT type FROM files WHERE rel_path='f2.md'"), "status");

  // A skipped file whose content changes is processed again.
  write("f0.md", "---\ntype: note\n---\nbody\n");
  EXPECT_EQ(index_ok("f0.md"), FileOutcome::indexed(1));
}

TEST_F(IngestTest, SkippingClearsChunksButKeepsColumnsAndEdges) {
  write("n.md", "---\ntype: note\n---\n# T\nsee [[Other]]\n");
  // Two chunks, the front matter and the "# T" section. The snapshot after this supplies the
  // identity whose tombstone is looked up once the chunks are gone.
  ASSERT_EQ(index_ok("n.md"), FileOutcome::indexed(2));
  const auto before = chunks_of("n.md");
  write("n.md", "---\ntype: note\nmervoline_managed: true\n---\n# T\nsee [[Other]]\n");
  // The edit adds nothing but the managed flag. The skip must remove the old chunks and leave
  // tombstones for them, while the front matter columns and the links are still taken from the new
  // text.
  EXPECT_EQ(index_ok("n.md"), FileOutcome::skipped(std::string(kManagedReason)));
  EXPECT_TRUE(chunks_of("n.md").empty());
  EXPECT_EQ(
      value_of(db_, "SELECT count(*) FROM tombstones WHERE source_uuid=?1", before.begin()->first),
      "1");
  EXPECT_EQ(value_of(db_, "SELECT type FROM files"), "note");
  EXPECT_EQ(value_of(db_, "SELECT raw_target FROM edges"), "Other");
}

// A task board or status file is kept out of the chunks, but its links are
// the project's as any file's: recorded when it is skipped, rewritten when
// it changes.
TEST_F(IngestTest, StructuralFilesKeepTheirLinksOutOfTheChunks) {
  // The draft is written but not indexed. The link [[deliverables/draft]] still resolves to
  // deliverables/draft.md, so a target needs no row of its own.
  write("deliverables/draft.md", "# Draft\n");
  write("TASKS.md", "---\ntype: tasks\n---\n## Doing\n- [ ] fix [[deliverables/draft]]\n");
  EXPECT_EQ(index_ok("TASKS.md"), FileOutcome::skipped(std::string(kStructuralReason)));
  EXPECT_TRUE(chunks_of("TASKS.md").empty());
  EXPECT_EQ(value_of(db_,
                     "SELECT kind || '|' || dst_rel_path || '|' || strength FROM edges "
                     "WHERE src_rel_path='TASKS.md'"),
            "related_to|deliverables/draft.md|weak");
  // The new text links elsewhere and gives the link a label. The check below expects a single
  // target with the label after "|" dropped, so the edge of the first version must have been
  // replaced, not added to.
  write("TASKS.md", "---\ntype: tasks\n---\n## Done\n- [x] see [[notes/plan|the plan]]\n");
  EXPECT_EQ(index_ok("TASKS.md"), FileOutcome::skipped(std::string(kStructuralReason)));
  EXPECT_EQ(
      value_of(db_, "SELECT group_concat(raw_target) FROM edges WHERE src_rel_path='TASKS.md'"),
      "notes/plan");
}

TEST_F(IngestTest, FailedExtractionIsTriedAgainWithoutAContentChange) {
  write("bad.txt", "za\xBF\xF3\xB3\xE6");  // Windows-1250, not UTF-8
  // The raw Result is needed here: index_ok would record the expected failure as a test failure.
  auto first = index("bad.txt");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(row("bad.txt"), "indexing||0");

  // The row is left in `indexing`: the next call extracts again.
  int calls = 0;
  // Wraps the real extractor to count its calls. If the unchanged bytes were taken for an already
  // processed file, the count would stay at 0.
  TextExtractor counting = [&](const fs::path& path) {
    ++calls;
    return extract_document_text(path);
  };
  EXPECT_FALSE(index_file(db_, project_, "bad.txt", counting, nullptr).ok());
  EXPECT_EQ(calls, 1);

  // Once it reads, it is indexed.
  TextExtractor fixed = [](const fs::path&) { return ExtractOutcome::text("zażółć"); };
  // This extractor ignores the path, so the file on disk keeps its bad bytes. Success therefore
  // comes from the retry alone and not from a change of content.
  EXPECT_EQ(*index_file(db_, project_, "bad.txt", fixed, nullptr), FileOutcome::indexed(1));
  EXPECT_EQ(row("bad.txt"), "ok||1");
}

TEST_F(IngestTest, MissingOrOutsideFileIsAnErrorAndWritesNothing) {
  auto outcome = index("gone.md");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");

  // This file exists, so the refusals below cannot be explained by a path that leads nowhere. They
  // cover a parent step, a parent step behind a folder name, an absolute path and the empty path.
  test::write_file(dir() / "secret.md", "# Secret\n");
  for (const char* rel : {"../secret.md", "notes/../../secret.md", "/etc/hostname", ""}) {
    auto refused = index(rel);
    ASSERT_FALSE(refused.ok()) << rel;
    EXPECT_EQ(refused.error(), "outside_workspace") << rel;
  }
  // Neither the absent file nor the refused paths may leave a row behind, not even one in the
  // indexing state.
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files"), "0");
}

TEST_F(IngestTest, WhiteSpaceEditKeepsChunkIdentitiesRowsAndVectors) {
  ASSERT_TRUE(register_vector_extension().ok());
  CountingEmbedder embedder;
  write("a.md", "# One\nfirst  paragraph\n# Two\nsecond paragraph\n");
  ASSERT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(2));
  ASSERT_EQ(embedder.calls.size(), 1u);
  // What is embedded is the chunk's text with each run of white space folded to one space, heading
  // included. Edits that change spacing alone give the same text.
  EXPECT_THAT(embedder.calls[0], ElementsAre("# One first paragraph", "# Two second paragraph"));
  const auto before = chunks_of("a.md");
  // A marker that survives if the rows are updated in place; a chunk deleted and inserted again
  // would get a new filed_at.
  ASSERT_TRUE(db_.exec("UPDATE chunks SET filed_at=7").ok());

  write("a.md", "# One\n\tfirst paragraph   \n\n# Two\nsecond\nparagraph\n");
  ASSERT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(2));
  auto after = chunks_of("a.md");
  ASSERT_EQ(after.size(), 2u);
  for (const auto& [uuid, id_and_filed] : before) {
    ASSERT_TRUE(after.contains(uuid));
    // The row id comes from the first snapshot, the 7 from the marker. Together they show that the
    // row was kept, not merely that an equal identity was created again.
    EXPECT_EQ(after[uuid], id_and_filed.substr(0, id_and_filed.find('|')) + "|7");
  }
  EXPECT_EQ(embedder.calls.size(), 1u) << "nothing new to embed";
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_vec"), "2");
  // Positions do follow the edit although the identity stays: "# One\n" is 6 characters, "\tfirst
  // paragraph" 16, three spaces and two line breaks 5, so the first chunk ends at 27. It ended at
  // 23 before.
  EXPECT_EQ(value_of(db_, "SELECT char_end FROM chunks WHERE ord=0"), "27");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM tombstones"), "0");
}

TEST_F(IngestTest, InsertedSectionReplacesAndTombstonesTheChunksAfterIt) {
  ASSERT_TRUE(register_vector_extension().ok());
  CountingEmbedder embedder;
  const std::string original = "intro\n# A\naaa\n# B\nbbb\n";
  write("a.md", original);
  ASSERT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(3));
  const auto before = chunks_of("a.md");

  write("a.md", "intro\n# New\nnew text\n# A\naaa\n# B\nbbb\n");
  ASSERT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(4));
  const auto after = chunks_of("a.md");
  std::set<std::string> kept, tombstoned;
  for (const auto& [uuid, _] : before) (after.contains(uuid) ? kept : tombstoned).insert(uuid);
  // The chunks of A and B have the same text as before but moved from second and third place to
  // third and fourth, and they get new identities. Identity thus depends on more than the text.
  EXPECT_EQ(kept.size(), 1u) << "only the chunk before the insertion stays";
  EXPECT_EQ(tombstoned.size(), 2u);
  for (const auto& uuid : tombstoned) {
    EXPECT_EQ(value_of(db_, "SELECT rel_path FROM tombstones WHERE source_uuid=?1", uuid), "a.md");
  }
  // The vectors of A and B are not carried over to their new identities, so their texts go to the
  // embedder again together with the new section.
  EXPECT_EQ(embedder.calls.back().size(), 3u) << "the three new chunks";
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_vec"), "4");

  // The old identities come back with the old text and lose their tombstones.
  write("a.md", original);
  ASSERT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(3));
  // The three belong to New, A and B as they stood in the second version. The two tombstones of
  // the first version are gone, as the loop below checks one by one.
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM tombstones WHERE rel_path='a.md'"), "3");
  for (const auto& uuid : tombstoned) {
    EXPECT_EQ(value_of(db_, "SELECT count(*) FROM tombstones WHERE source_uuid=?1", uuid), "0");
  }
}

TEST_F(IngestTest, TextWithoutChunksClearsTheFile) {
  write("a.md", "# A\ntext\n");
  ASSERT_EQ(index_ok("a.md"), FileOutcome::indexed(1));
  write("a.md", " \n\t\n");
  // Text of white space alone is a success with zero chunks, not a skip; the status stays ok and
  // the chunk of the earlier text is tombstoned.
  EXPECT_EQ(index_ok("a.md"), FileOutcome::indexed(0));
  EXPECT_EQ(row("a.md"), "ok||0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM tombstones"), "1");
}

TEST_F(IngestTest, UnknownTypeIsStoredAsNullWithOneLine) {
  write("a.md", "---\ntype: memo\n---\ntext\n");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(index_ok("a.md"), FileOutcome::indexed(1));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so a second line, or the rejected value itself in the
  // message, would fail the test.
  EXPECT_EQ(err, "[mvl-index] a.md: unknown type, stored as none\n");
  EXPECT_EQ(value_of(db_, "SELECT type FROM files"), "<null>");
}

TEST_F(IngestTest, EmbedderErrorsEndTheCallAndLeaveTheRowIndexing) {
  ASSERT_TRUE(register_vector_extension().ok());
  CountingEmbedder embedder;
  embedder.short_answer = true;
  write("a.md", "# A\none\n# B\ntwo\n");
  // Two chunks are sent and one vector comes back. The count is checked before chunks are stored,
  // which is why the table is still empty below and the row stays in indexing.
  auto outcome = index("a.md", &embedder);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "embedder zwrócił 1 wektorów dla 2 tekstów");
  EXPECT_EQ(row("a.md"), "indexing||0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "0");

  embedder.short_answer = false;
  // The content is the same as in the failed call; the row left in indexing is what makes this
  // call do the work again.
  EXPECT_EQ(index_ok("a.md", &embedder), FileOutcome::indexed(2));
}

TEST_F(IngestTest, RemovalTombstonesAndDeletesEverythingOfTheFile) {
  write("a.md", "# A\nalpha [[b]]\n");
  write("b.md", "# B\nsee [[a]]\n");
  ASSERT_EQ(index_ok("a.md"), FileOutcome::indexed(1));
  ASSERT_EQ(index_ok("b.md"), FileOutcome::indexed(1));

  ASSERT_TRUE(remove_file_from_index(db_, "a.md").ok());
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files WHERE rel_path='a.md'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks WHERE rel_path='a.md'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'alpha'"), "0");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM tombstones WHERE rel_path='a.md'"), "1");
  // Removal deletes the links going out of a.md. The link from b.md to it belongs to b.md and
  // stays, though its target has no row now.
  EXPECT_THAT(rows_of(db_, "SELECT src_rel_path, dst_rel_path FROM edges"),
              ElementsAre("b.md|a.md"));

  // Nothing to remove is no error and changes nothing.
  ASSERT_TRUE(remove_file_from_index(db_, "never.md").ok());
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM files"), "1");
}

TEST_F(IngestTest, RecordedFailureIsSkippedAndForcesAnotherTry) {
  write("a.md", "# A\ntext\n");
  ASSERT_EQ(index_ok("a.md"), FileOutcome::indexed(1));
  ASSERT_TRUE(record_failed_file(db_, project_, "a.md", "broken").ok());
  EXPECT_EQ(row("a.md"), "skipped|broken|0");
  // The empty content hash matches no file content, so the next call cannot take the file for
  // unchanged. The extension is still recorded.
  EXPECT_EQ(value_of(db_, "SELECT content_hash, ext FROM files"), "|md");
  EXPECT_EQ(value_of(db_, "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(index_ok("a.md"), FileOutcome::indexed(1));
}

TEST(FrontMatterHelpers, ReadKindStateAndResource) {
  const std::map<std::string, std::string> scalars = {
      {"type", " Deliverable "}, {"state", " In Progress"}, {"resource", "R/x.pdf"}};
  // Of the three readers of type and state, kind trims and lowers the value, type returns it as
  // written, and state lowers it but keeps its leading space.
  EXPECT_EQ(front_matter_kind(scalars), "deliverable");
  EXPECT_EQ(front_matter_type(scalars), " Deliverable ");
  EXPECT_EQ(front_matter_state(scalars), " in progress");
  EXPECT_EQ(front_matter_resource(scalars), "R/x.pdf");
  // An unknown kind gives nullopt, the same answer as an absent one.
  EXPECT_EQ(front_matter_kind({{"type", "memo"}}), std::nullopt);
  EXPECT_EQ(front_matter_state({}), std::nullopt);
}

TEST(ChunksNeedingVectors, KeepsNewChunksInOrderWithFoldedText) {
  std::vector<IdentifiedChunk> chunks(3);
  const char* texts[] = {"a  b", "c", "d\n\te"};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].source_uuid = "u" + std::to_string(i + 1);
    chunks[i].chunk.text = texts[i];
  }
  // The set names the identities that have a vector already; u2 is in it and drops out, the other
  // two keep their order.
  const auto needed = chunks_needing_vectors(chunks, {"u2"});
  ASSERT_EQ(needed.size(), 2u);
  // The result points into the caller's vector and holds no copy, so the chunks must outlive it
  // and must not be moved while it is in use.
  EXPECT_EQ(needed[0].first, &chunks[0]);
  EXPECT_EQ(needed[0].second, "a b");
  EXPECT_EQ(needed[1].second, "d e");
}

}  // namespace
}  // namespace mvl
