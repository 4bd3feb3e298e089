// The costs of the session review.
//
//   curation_bench [--proposals N] [--facts N] [--projects N]
//
// In a private temporary folder, from the prose of the licences Debian ships:
// a workspace of N projects (default 10), each with 40 fact files already,
// and N pending digest proposals (default 200) of N facts each (default 8),
// each with a journal entry and three status suggestions;
//   - the session review listing (`build_session_review`: the pruning pass
//     and the views), wall time, median of 15;
//   - finding one proposal by its id (`load_digest_proposal`), median of 30;
//   - deciding one fact as the command does it (`decide_and_describe_fact`
//     with "keep", which writes the fact file and saves the proposal, each
//     synced to the disk), wall time per decision, median of 60.
// The folder is removed at the end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "curation/fact_files.h"
#include "curation/proposals.h"
#include "curation/review.h"
#include "curation/review_views.h"
#include "curation/state_files.h"
#include "os/tempdir.h"

namespace fs = std::filesystem;

using namespace mvl::bench;

int main(int argc, char** argv) {
  std::size_t proposals = 200, facts = 8, projects = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--proposals") proposals = std::strtoull(argv[++i], nullptr, 10);
    if (flag == "--facts") facts = std::strtoull(argv[++i], nullptr, 10);
    if (flag == "--projects") projects = std::strtoull(argv[++i], nullptr, 10);
  }
  auto scratch = mvl::TempDir::create("mvl-curation-bench-");
  if (!scratch.ok()) {
    std::fprintf(stderr, "curation_bench: %s\n", scratch.error().c_str());
    return 1;
  }
  const std::vector<std::string> prose = prose_lines();
  const fs::path ws = scratch->path() / "workspace";
  const std::uint64_t now = 1741084800;

  for (std::size_t p = 0; p < projects; ++p) {
    const fs::path dir = ws / ("Project-" + std::to_string(p));
    write_file(dir / "_project.md", "---\nstatus: active\ncuration: on\nsharing: team\n---\n");
    for (std::size_t f = 0; f < 40; ++f) {
      write_file(dir / "knowledge" / ("fact-" + std::to_string(f) + ".md"),
                 "---\nkind: decision\nvisibility: team\n---\n\n" +
                     prose[(p * 41 + f * 7) % prose.size()] + "\n");
    }
  }
  for (std::size_t i = 0; i < proposals; ++i) {
    mvl::DigestProposal proposal;
    proposal.project = "Project-" + std::to_string(i % projects);
    proposal.created_secs = now - (i % 10) * 86400 - i;
    proposal.date = mvl::digest_day_tag(proposal.created_secs);
    proposal.id = proposal.project + "-" + proposal.date + "-" + std::to_string(i);
    proposal.reply.journal =
        prose[(i * 3) % prose.size()] + " " + prose[(i * 3 + 1) % prose.size()];
    for (int s = 0; s < 3; ++s) {
      proposal.reply.status_suggestions.push_back({"task_done", prose[(i + s) % prose.size()],
                                                   "open", "done",
                                                   prose[(i * 5 + s) % prose.size()]});
    }
    for (std::size_t f = 0; f < facts; ++f) {
      mvl::Fact fact{prose[(i * facts + f) % prose.size()] + " (" + std::to_string(i) + ")",
                     "decision",
                     0.5,
                     prose[(i * facts + f + 1) % prose.size()],
                     "5f0c2a9e-session-" + std::to_string(i),
                     std::nullopt,
                     std::string("sesja 04.03 10:00 \u00b7 Claude Code"),
                     {},
                     {}};
      proposal.reply.facts.push_back(std::move(fact));
    }
    if (!mvl::save_digest_proposal(mvl::pending_digest_dir(ws) / (proposal.id + ".json"), proposal)
             .ok()) {
      std::fprintf(stderr, "curation_bench: cannot save the pending digest %s\n",
                   proposal.id.c_str());
      return 1;
    }
  }

  mvl::ReviewLock review;
  mvl::KnowledgeListsLock lists;
  mvl::SessionLabelCache labels;
  mvl::ProposalIdCache ids;
  mvl::ReviewStates states{review, lists, labels, &ids};

  std::size_t listed = 0;
  const double list_ms =
      median_ms(15, [&] { listed = mvl::build_session_review(review, ws, now).size(); });
  std::printf("session_review, %zu proposals of %zu facts: %.2f ms (median of 15; listed %zu)\n",
              proposals, facts, list_ms, listed);

  const std::vector<mvl::StoredProposal> all = mvl::load_digest_proposals(ws);
  const double find_ms =
      median_ms(30, [&] { (void)mvl::load_digest_proposal(ws, all.back().proposal.id); });
  std::printf("load_digest_proposal, %zu pending proposals: %.2f ms (median of 30)\n", proposals,
              find_ms);
  // Pending proposals are written by a digest hours before they are
  // reviewed: the files are dated an hour back, as a user's would be.
  {
    std::error_code ec;
    for (const mvl::StoredProposal& stored : all)
      std::filesystem::last_write_time(
          stored.file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), ec);
  }
  const double cached_ms =
      median_ms(30, [&] { (void)mvl::load_digest_proposal(ws, all.back().proposal.id, ids); });
  std::printf("load_digest_proposal through the id cache: %.2f ms (median of 30)\n", cached_ms);
  std::vector<double> samples;
  for (std::size_t i = 0; i < 60 && i < all.size() * facts; ++i) {
    const mvl::DigestProposal& p = all[i % all.size()].proposal;
    const std::string key = mvl::fact_key(p.reply.facts[(i / all.size()) % facts].statement);
    const mvl::FactCapture capture{"2025-03-04", std::string("Anna"), now + i};
    const double start = wall_ms();
    auto decided = mvl::decide_and_describe_fact(states, ws, p.id, key, "keep", "single",
                                                 std::nullopt, capture);
    samples.push_back(wall_ms() - start);
    if (!decided.ok()) {
      std::fprintf(stderr, "curation_bench: %s\n", decided.error().c_str());
      return 1;
    }
  }
  std::printf(
      "decide_session_fact (keep), %zu pending proposals: %.2f ms per decision (median of 60)\n",
      proposals, median(samples));
  return 0;
}
