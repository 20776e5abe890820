#pragma once
// The stocktaking report's totals over every posted take, kept so that a
// request does not sum every line.
//
// Triggers on the takes and their lines write insert-only rows of changes
// (stockTakeTallyDelta) in the writer's own transaction, so no writer
// updates a row another writer updates: a line's part of its take (rows,
// rows with a variance, the surplus and the shortage, whatever the take's
// status), and a take's turn in or out of the report. A background fold
// adds the settled rows to one row per take and to the totals, and takes
// them away; a read adds the rows after the fold, in a snapshot
// transaction. Rows written before the triggers stood come in with the
// first fold, which counts the tables.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"

namespace qorvan::handler {
class BackgroundTasks;
}

namespace qorvan::stock {

struct StocktakeTotals {
  int64_t rows = 0, takes = 0;
  core::Decimal plus, minus;
  friend bool operator==(const StocktakeTotals&, const StocktakeTotals&) = default;
};

// The tables and triggers. DDL, once per database; the stock take tables
// must exist.
void ensureStocktakeTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The totals of the lines of the live posted takes (only those with a
// variance: variedOnly), exact at the read; nullopt before the first fold
// or while the rows after it are too many to add (due is set then, the
// caller sums the lines). tx is a snapshot transaction.
std::optional<StocktakeTotals> stocktakeTotalsTx(const core::Context& ctx, db::Tx& tx, bool variedOnly, bool* due);

// A take with lines counted: its date, by which the report orders it, and
// how many of its lines.
struct CountedTake {
  int64_t id = 0;
  std::optional<core::CivilTime> date;
  int64_t lines = 0;
  core::Decimal plus, minus;  // its lines' surplus and shortage, where the walk in order gives them
};

// The most takes whose ids and dates a search's part keeps.
inline constexpr int64_t kStocktakeListedTakes = 10000;

// The same over the takes "SELECT h.stockTakeId <from> <where>" names (each
// once, alias h; args theirs): their lines' totals, each take's part from
// its folded row and its changes after the fold, whatever its status (the
// caller names only takes in the report). counted, when given, gets the
// takes with a line counted while they are at most `listed`, else nullopt.
std::optional<StocktakeTotals> stocktakeTakesTotalsTx(const core::Context& ctx, db::Tx& tx, const std::string& from,
                                                      const std::string& where, const std::vector<db::Value>& args,
                                                      bool variedOnly, bool* due,
                                                      std::optional<std::vector<CountedTake>>* counted = nullptr,
                                                      int64_t listed = kStocktakeListedTakes);

// The takes "SELECT h.stockTakeId <from> <where> <order>" names (alias h;
// args theirs), in that order, with a line counted (variedOnly: with a
// variance), each with how many, up to the one whose lines reach `lines`:
// a page then reads the lines of its own takes only. takesPerLine: about
// how many takes are named per line counted. nullopt where
// stocktakeTotalsTx would give none. tx is a snapshot transaction.
std::optional<std::vector<CountedTake>> stocktakeTakesInOrderTx(const core::Context& ctx, db::Tx& tx,
                                                                const std::string& from, const std::string& where,
                                                                const std::vector<db::Value>& args,
                                                                const std::string& order, bool variedOnly,
                                                                int64_t lines, double takesPerLine, bool* due);

// A mark of the kept rows in this snapshot: it moves with every change of a
// line's part or a take's turn committed since, and with each fold; nullopt
// where stocktakeTotalsTx would give none. tx is a snapshot transaction.
std::optional<std::string> stocktakeTalliesMarkTx(const core::Context& ctx, db::Tx& tx, bool* due);

// Folds what is settled now; false when the wait ran out or another fold
// held the fold row.
bool foldStocktakeTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                          std::chrono::milliseconds wait);
void foldStocktakeTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                               const std::shared_ptr<db::Database>& db);

inline constexpr int64_t kStocktakeTailLimit = 2000;

}  // namespace qorvan::stock
