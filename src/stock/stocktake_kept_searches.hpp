#pragma once
// A searched stocktaking report's totals kept in the database beside the
// mark they were summed under (counts of changes that every writer moves in
// its own transaction), so that a new process answers a search asked before
// without summing its lines again: the row is read only while a snapshot
// reads the same mark. A server's start sums again, in the background, the
// searches kept most lately whose mark has moved.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::stock {

// What a search asked, as its request gives it.
struct StocktakeSearchAsk {
  std::string search;
  bool variancesOnly = false;
  std::string from, to;
};

// The table. DDL, once per database.
void ensureStocktakeKeptSearches(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The text kept for key under this very mark, as tx sees it; nullopt when
// there is none (or the table is not there yet).
std::optional<std::string> keptStocktakeSearchTx(const core::Context& ctx, db::Tx& tx, const std::string& key,
                                                 const std::string& mark);

// Writes key's text and mark, in its own transaction after the caller's:
// a write another process makes of the same key at once is left to it.
void keepStocktakeSearchLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                              const std::shared_ptr<db::Database>& db, const std::string& key, const std::string& mark,
                              const StocktakeSearchAsk& ask, std::shared_ptr<const std::string> text);

struct KeptStocktakeSearch {
  std::string key, mark;
  StocktakeSearchAsk ask;
};
// The searches kept most lately, at most limit.
std::vector<KeptStocktakeSearch> keptStocktakeSearchesTx(const core::Context& ctx, db::Tx& tx, int64_t limit);

// The most searches kept; a write past them drops the oldest.
inline constexpr int64_t kStocktakeKeptSearches = 64;
// The most a start sums again.
inline constexpr int64_t kStocktakeSearchesAhead = 16;

}  // namespace qorvan::stock
