#pragma once
// The chart of accounts store: the table accountCard, created on first use,
// and the seed chart of 29 cards that the rest of the system finds by code.
// Every ensure writes the seed cards back (code, name, type, parent, active,
// undeleted, marker description, user 1), so they behave as system cards.
//
// All of it runs on the database handle, one statement at a time outside any
// business transaction. Failures are thrown as the database's core::Error.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "masters/tree_page.hpp"

namespace qorvan::ledger {

// The description prefix that marks a seeded card.
inline constexpr std::string_view kAccountCardSeedMarker = "QORVAN_SEED_V1";

struct accountCardSeed {
  std::string Code;
  std::string Txt;
  std::string Type;
  std::string ParentCode;  // empty for a root card
  std::string Description;
};
// The 29 seed records in seed order; parents come before their children.
const std::vector<accountCardSeed>& accountCardSeeds();

// Seed code -> card id.
using AccountCardIDByCode = std::map<std::string, int64_t, std::less<>>;

// The marker alone for an empty description, else the marker, " — " and
// the trimmed description.
std::string seedDescription(const accountCardSeed& seed);

// The table (with the columns older copies lack, and without the old
// accountCardType2), then ensureInitialAccountCards.
void ensureAccountCardSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The chart list's indexes (also made by the schema's first ensure).
void ensureAccountCardListIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The live cards kept counted by parent (made with the list's indexes).
const handler::KeptCount& accountCardKeptCount();
// The parent sort's columns and its count of the live cards per parent.
const org::ParentSortColumns& accountCardParentSort();

// The chart's searched texts (name, code), indexed so that a search reads
// only the cards it can find.
const db::TextSearchIndex& accountCardSearchIndex();
// The count of a search most cards match, kept.
const handler::KeptSearchCount& accountCardSearchKeptCount();
// The index and its kept counts' touches: DDL, once per database, after
// ensureAccountCardSchema; made at start before any writer (a trigger made
// under running writers can miss some of their writes).
void ensureAccountCardSearch(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Writes the seed chart: on a database that carries no marker yet, an older
// chart of 1 to 30 live cards is soft-deleted first. The writes of one
// database are serialised (by databaseIdentity), and a chart that already
// holds every seed value is only read. Ends with the link repair.
void ensureInitialAccountCards(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Takes over the card with the seed's code (live before deleted, lowest id)
// or inserts one, and writes the seed values; answers the card id.
int64_t upsertAccountCardSeed(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                              const accountCardSeed& seed, const AccountCardIDByCode& idByCode);

// Points links that name a deleted card at the seed cards (parties "211",
// taxes "115", bank accounts "112", payment methods "111") and fills the
// empty or deleted warehouse cards ("114", "41", "52"). Tables not created
// yet are skipped; every failure is passed over.
void remapAccountCardBootstrapLinks(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    const AccountCardIDByCode& idByCode) noexcept;

}  // namespace qorvan::ledger
