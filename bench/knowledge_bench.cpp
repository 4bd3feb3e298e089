// The knowledge mirror: syncing a large collection and listing many.
//
//   knowledge_bench [--cards N]
//
// Serves a collection of N cards (default 10,000: 20 pages of 500) from a
// scripted portal on 127.0.0.1, each card's statement and title made of real
// prose lines, and measures:
//   - one `sync_collection` of it into an empty folder (wall time, and the
//     growth of the process's peak resident memory);
//   - a second sync of the unchanged collection (the number of card
//     requests it sends, which must be 0);
//   - `list_team_collections` over 20 synced collections of 1,000 cards
//     each (median of 9, warm cache);
//   - `collect_knowledge_candidates` for a paragraph of prose against the
//     same 20,000 cards, enabled: the first call (which reads the cards
//     into the card cache) and the calls after it (median of 9), and the
//     scoring alone (plain and indexed, which must rank alike).
// Everything lives in a private temporary folder, removed at the end.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/portal/fake_portal.h"
#include "bench_support.h"
#include "core/json.h"
#include "knowledge/candidates.h"
#include "knowledge/card_files.h"
#include "knowledge/collection_sync.h"
#include "knowledge/folders.h"
#include "knowledge/lookups.h"
#include "os/tempdir.h"
#include "portal/api_client.h"
#include "workspace/keywords.h"

namespace fs = std::filesystem;

using namespace mvl;
using namespace mvl::bench;

namespace {

constexpr std::uint32_t kPageSize = 500;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

json::Value card_value(std::size_t i, const std::vector<std::string>& prose) {
  json::Value card = json::Value::object();
  card["knowledgeId"] = fmt::format("card-{:05}", i);
  card["title"] = prose[i % prose.size()].substr(0, 60);
  card["knowledgeType"] = i % 3 == 0 ? "fact" : (i % 3 == 1 ? "decision" : "process");
  card["statement"] = prose[i % prose.size()] + " " + prose[(i * 7 + 3) % prose.size()];
  card["importanceScore"] = static_cast<double>(i % 100) / 100.0;
  card["confidenceScore"] = 0.75;
  card["governed"] = i % 5 == 0;
  card["queryableAs"] = json::Value::array({prose[(i + 1) % prose.size()].substr(0, 40)});
  card["sourceDocuments"] = json::Value::array({fmt::format("doc-{}.pdf", i % 40)});
  card["pageNumbers"] = json::Value::array({static_cast<int>(i % 30) + 1});
  card["updatedAt"] = "2025-03-04T09:15:02Z";
  card["createdAt"] = "2025-01-04T09:15:02Z";
  return card;
}

std::string collection_json(std::uint32_t id, std::size_t cards) {
  return fmt::format(
      R"({{"id":{},"name":"Handbook {}","callbackId":"cb","cardCount":{},"lastModified":"v1","status":"ready"}})",
      id, id, cards);
}

void serve_collection(test::FakePortal& portal, std::uint32_t id, std::size_t cards,
                      const std::vector<std::string>& prose) {
  const std::size_t pages = (cards + kPageSize - 1) / kPageSize;
  for (std::size_t page = 1; page <= pages; ++page) {
    json::Value list = json::Value::array();
    for (std::size_t i = (page - 1) * kPageSize; i < std::min(cards, page * kPageSize); ++i)
      list.push_back(card_value(i, prose));
    json::Value body = json::Value::object();
    body["collection"] = json::parse(collection_json(id, cards)).value();
    body["cards"] = std::move(list);
    body["pagination"] = {
        {"page", page}, {"limit", kPageSize}, {"totalCount", cards}, {"hasNextPage", page < pages}};
    portal.script(fmt::format("GET /api/v1/sync/collections/{}/cards?page={}&limit=500", id, page),
                  test::FakeAnswer(200, json::dump_compact(body)));
  }
  portal.script(fmt::format("GET /api/v1/sync/collections/{}/sources", id),
                test::FakeAnswer(200, R"({"sources":[]})"));
}

CollectionInfo collection_info(std::uint32_t id, std::size_t cards) {
  CollectionInfo info;
  info.id = id;
  info.name = fmt::format("Handbook {}", id);
  info.callback_id = "cb";
  info.card_count = static_cast<std::uint32_t>(cards);
  info.last_modified = "v1";
  info.status = "ready";
  return info;
}

std::size_t card_requests(const test::FakePortal& portal) {
  std::size_t n = 0;
  for (const auto& r : portal.log()) n += r.path.find("/cards?") != std::string::npos;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t cards = 10'000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--cards") cards = std::strtoul(argv[i + 1], nullptr, 10);
  const std::vector<std::string> prose = prose_lines();
  auto temp = TempDir::create("mvl-knowledge-bench");
  if (!temp.ok()) {
    std::fprintf(stderr, "no temporary folder: %s\n", temp.error().c_str());
    return 1;
  }
  const fs::path root = temp.value().path();
  const SyncLog quiet = [](const std::string&) {};

  test::FakePortal portal;
  portal.set_compression(false);
  serve_collection(portal, 1, cards, prose);
  auto client = api_client_new(portal.url(), "bench-token", std::nullopt);
  if (!client.ok()) {
    std::fprintf(stderr, "knowledge_bench: %s\n", client.error().c_str());
    return 1;
  }
  const fs::path team = root / "sync" / "Team";
  fs::create_directories(team);

  const double rss_before = peak_rss_mib();
  const double start = wall_ms();
  const std::string sync_time = "2026-01-01T00:00:00+00:00";
  auto synced = sync_collection(client.value(), collection_info(1, cards), team, sync_time, quiet);
  const double sync_ms = wall_ms() - start;
  const double rss_growth = peak_rss_mib() - rss_before;
  if (!synced.ok()) {
    std::fprintf(stderr, "sync failed: %s\n", synced.error().c_str());
    return 1;
  }
  const std::size_t first_requests = card_requests(portal);
  (void)sync_collection(client.value(), collection_info(1, cards), team, sync_time, quiet);
  const std::size_t unchanged_requests = card_requests(portal) - first_requests;
  fmt::print(
      "sync_collection of {} cards ({} pages): {:.0f} ms, peak memory growth {:.1f} MiB "
      "(target < 3000 ms, < 100 MiB)\n",
      synced.value().cards_synced, first_requests, sync_ms, rss_growth);
  fmt::print("unchanged collection: {} card requests (target 0)\n", unchanged_requests);

  // 20 collections of 1,000 cards in two teams.
  const fs::path knowledge = root / "list";
  for (std::uint32_t c = 0; c < 20; ++c) {
    const fs::path dir =
        knowledge / (c % 2 == 0 ? "Alpha" : "Beta") / fmt::format("Collection {}", c);
    fs::create_directories(dir);
    (void)write_collection_config(dir, collection_info(100 + c, 1000));
    for (std::size_t i = 0; i < 1000; ++i) {
      auto card = json::read_value<Card>(card_value(c * 1000 + i, prose));
      if (card.ok()) (void)write_card_file(dir, card.value());
    }
  }
  std::size_t listed = 0;
  const double list_ms = median_ms(9, [&] { listed = list_team_collections(knowledge).size(); });
  fmt::print("list_team_collections of {} collections x 1000 cards: {:.1f} ms (target < 100 ms)\n",
             listed, list_ms);

  // With the card cache: the first call reads every card file, the calls
  // after it only take the files' stamps. Cards written in the last two
  // seconds are never kept, so the bench waits that long first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  CollectionCardCache listing_cache;
  const double listing_first_start = wall_ms();
  (void)list_team_collections(knowledge, &listing_cache);
  const double listing_first_ms = wall_ms() - listing_first_start;
  const double listing_cached_ms =
      median_ms(9, [&] { listed = list_team_collections(knowledge, &listing_cache).size(); });
  fmt::print(
      "list_team_collections with the card cache: first call {:.1f} ms, then {:.1f} ms "
      "(target < 100 ms)\n",
      listing_first_ms, listing_cached_ms);

  CardCache cache;
  TeamCardSource teams{knowledge, {}};
  for (std::uint32_t c = 0; c < 20; ++c) teams.enabled_ids.push_back(100 + c);
  const fs::path document = root / "ws" / "Project" / "notes" / "draft.md";
  const std::string paragraph = prose[17 % prose.size()] + " " + prose[42 % prose.size()];
  std::size_t found = 0;
  const double first_start = wall_ms();
  found = collect_knowledge_candidates(cache, root / "ws", document, paragraph, teams, 6).size();
  const double first_ms = wall_ms() - first_start;
  const double warm_ms = median_ms(9, [&] {
    found = collect_knowledge_candidates(cache, root / "ws", document, paragraph, teams, 6).size();
  });
  fmt::print(
      "knowledge_candidates against 20,000 cached cards: first call {:.1f} ms, then {:.1f} ms, "
      "{} candidates (target < 50 ms after the first call)\n",
      first_ms, warm_ms, found);

  // The scoring alone, over the token lists of the same 20,000 cards: the
  // plain scorer against the index, which must rank alike.
  std::vector<KeywordTokens> lists;
  for (std::size_t i = 0; i < 20'000; ++i) {
    const json::Value v = card_value(i, prose);
    lists.push_back(keyword_tokens(v["title"].get<std::string>() + " " +
                                   v["statement"].get<std::string>() + " " +
                                   v["queryableAs"][0].get<std::string>()));
  }
  const KeywordIndex index(lists);
  std::vector<std::size_t> plain_rank, indexed_rank;
  const double plain_ms =
      median_ms(9, [&] { plain_rank = rank_by_keyword_overlap(paragraph, lists, 6); });
  const double indexed_ms =
      median_ms(9, [&] { indexed_rank = rank_by_keyword_overlap(paragraph, {}, index, 6); });
  fmt::print("scoring 20,000 token lists: plain {:.1f} ms, indexed {:.1f} ms, same ranking: {}\n",
             plain_ms, indexed_ms, plain_rank == indexed_rank ? "yes" : "NO");

  return 0;
}
