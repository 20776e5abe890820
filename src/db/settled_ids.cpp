/*
 * Reads how far an identity has counted and polls Firebird's monitoring tables until older
 * transactions are gone. The waits share one pattern: take a transaction number as the mark, then
 * look again and again, each time in a new transaction, until nothing at or below the mark matters
 * or time runs out. A caller reads the issued id first and waits afterwards; the other order would
 * miss ids handed out in between.
 */
#include "db/settled_ids.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "db/names.hpp"

namespace qorvan::db {

int64_t issuedIdUpTo(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column) {
  auto gen = tx.query_row(ctx,
                          "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$RELATION_FIELDS "
                          "WHERE RDB$RELATION_NAME = ? AND RDB$FIELD_NAME = ?",
                          {std::string(table), std::string(column)});
  if (!gen || gen->is_null(0)) throw core::Error("no identity on " + std::string(table));
  // A step of 0 reads the generator without advancing it.
  auto row = tx.query_row(ctx, "SELECT GEN_ID(" + db::quote_ident(gen->get_string(0)) + ", 0) FROM RDB$DATABASE");
  return row && !row->is_null(0) ? row->get_int64(0) : 0;
}

bool waitForOlderTransactions(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                              std::chrono::milliseconds wait) {
  auto mark = db->begin(ctx, db::TxOptions::fresh_read_only());
  const int64_t started = mark.query_row(ctx, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")->get_int64(0);
  // Ended before the wait starts, because the loop wants the oldest active number to be above this
  // transaction's own.
  mark.commit();
  return waitForTransactionsUpTo(ctx, db, started, wait);
}

bool waitForTransactionsUpTo(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t started,
                             std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // A writable transaction of its own: its start makes the engine take
    // the oldest active transaction again.
    auto probe = db->begin(ctx, db::TxOptions::read_write());
    const auto row = probe.query_row(ctx, "SELECT MON$OLDEST_ACTIVE FROM MON$DATABASE");
    probe.commit();
    // With started at 100, an oldest active of 100 keeps waiting and 101 ends it.
    if (row && !row->is_null(0) && row->get_int64(0) > started) return true;
    // Gives up when the next sleep would pass the limit, so a wait of 0 looks once and returns.
    if (std::chrono::steady_clock::now() + pause > until || ctx.done()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool waitForOlderWritersOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           const std::vector<std::string>& tables, std::chrono::milliseconds wait) {
  // An empty list would also make an empty IN (), which is not valid SQL.
  if (tables.empty()) return true;
  auto mark = db->begin(ctx, db::TxOptions::fresh_read_only());
  const int64_t started = mark.query_row(ctx, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")->get_int64(0);
  mark.commit();
  std::vector<db::Value> params{started};
  std::string names;
  for (const std::string& t : tables) {
    // Two placeholders per table, the given name and its shortName; two tables make five
    // parameters, with started first as in the SQL.
    for (const std::string& n : {t, db::shortName(t)}) {
      names += names.empty() ? "?" : ", ?";
      params.emplace_back(n);
    }
  }
  // The monitoring tables are one snapshot per transaction: each look is a
  // fresh one.
  const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM MON$TRANSACTIONS t JOIN MON$TABLE_STATS s ON s.MON$STAT_ID = t.MON$STAT_ID JOIN "
      "MON$RECORD_STATS r ON r.MON$STAT_ID = s.MON$RECORD_STAT_ID WHERE t.MON$TRANSACTION_ID < ? "
      "AND TRIM(s.MON$TABLE_NAME) IN ({}) AND r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES > 0",
      names);
  const auto until = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto probe = db->begin(ctx, db::TxOptions::fresh_read_only());
    const auto row = probe.query_row(ctx, sql, params);
    probe.commit();
    if (row && row->get_int64(0) == 0) return true;
    if (std::chrono::steady_clock::now() + pause > until || ctx.done()) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace qorvan::db
