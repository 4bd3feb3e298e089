#pragma once
// The files a synced collection is mirrored into: one Markdown card file
// per card (front matter, heading, statement) and the overview `_index.md`,
// byte for byte as Obsidian, agents and people read them; and the reader
// that turns a card file back into a `SyncedCard`.
//
// Values from the portal never end the front matter early: a value holding
// a line end is written quoted, with "\n" and "\r" escaped, and the reader
// undoes the escapes of every quoted value, so a card reads back as written.
// Card files lie directly in their collection folder, named by the card id
// made safe (`sanitize_file_name`). Plain functions without state.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "files/root.h"
#include "knowledge/records.h"

namespace mvl {

// Each of / \ : * ? " < > | replaced by '_', byte for byte; nothing else.
std::string sanitize_file_name(std::string_view text);

// Whether a made-safe name can be one path component: not empty, not only
// dots, no NUL, and at most 255 bytes once `suffix` is added.
bool usable_file_name(std::string_view safe_name, std::string_view suffix = {});

// One front-matter value: empty stays empty; a text holding ':', '#', '[',
// ']', '{', '}', a line feed or a carriage return, or starting with a space
// or '"', is written in double quotes with '\' doubled, '"' escaped and line
// ends written as \n and \r; anything else unchanged.
std::string yaml_scalar(std::string_view text);

// The card file's name: sanitize_file_name(knowledgeId) + ".md"; none when
// that is no usable file name (empty, too long, NUL).
std::optional<std::string> card_file_name(const Card& card);

// The bytes of a card file.
std::string card_file_text(const Card& card);

// Writes the card file into the existing `folder` (created or truncated).
// A card without a usable file name fails with the reason.
Status write_card_file(const std::filesystem::path& folder, const Card& card);

// The cards whose knowledgeType equals `type` exactly, in input order.
std::vector<const Card*> cards_of_type(const std::vector<Card>& cards, std::string_view type);

// The bytes of `_index.md`: the six sections in their fixed order, cards by
// importance (highest first), then by id.
std::string collection_index_text(const CollectionInfo& collection, const std::vector<Card>& cards,
                                  std::size_t card_count, std::string_view sync_time);

Status write_collection_index(const std::filesystem::path& folder, const CollectionInfo& collection,
                              const std::vector<Card>& cards, std::size_t card_count,
                              std::string_view sync_time);

struct SyncedCard {
  std::string id;
  std::string title;
  std::string card_type;
  std::string statement;
  double importance = 0;
  double confidence = 0;
  bool governed = false;
  std::optional<std::string> source;
  std::vector<std::string> queries;
  std::optional<std::string> section;
  std::string path;
  // The portal changed the card too while a local edit was kept: its
  // version waits beside the card (`read_team_version`).
  bool team_differs = false;
};

constexpr auto json_record(SyncedCard*) {
  using R = SyncedCard;
  using namespace json::fields;
  return record("SyncedCard", required("id", &R::id), required("title", &R::title),
                required("cardType", &R::card_type), required("statement", &R::statement),
                required("importance", &R::importance), required("confidence", &R::confidence),
                required("governed", &R::governed), nullable("source", &R::source),
                required("queries", &R::queries), nullable("section", &R::section),
                required("path", &R::path), defaulted("teamDiffers", &R::team_differs));
}

// The team's versions of the cards whose local edit a sync kept while the
// portal's text had changed too: `<collection>/.mervoline/team/<card file>`,
// written and removed by the sync only.
inline constexpr std::string_view kTeamVersionsFolder = ".mervoline/team";

// Keeps (or, with no text, removes) the team's version of the card file
// `name` in the collection folder `folder`.
Status keep_team_version(const files::Root& folder, const std::string& name,
                         const std::optional<std::string>& text);
// The card file names that have a team version kept.
std::set<std::string> team_version_names(const std::filesystem::path& folder);
// The team's version kept for the card file at `card_path`; none when the
// card has none.
Result<std::optional<std::string>> read_team_version(const std::filesystem::path& card_path);

// A card file's text back as a card; none when it has no front matter or
// no id. Never fails: numbers that do not parse read as 0.
std::optional<SyncedCard> read_card_file(std::string_view text, std::string_view path);

// Whether the text is a card file this sync wrote: a card front matter
// (id, type, importance, confidence, governed, updated, created).
bool is_synced_card_text(std::string_view text);

}  // namespace mvl
