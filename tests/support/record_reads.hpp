#pragma once
// The records the engine has read of a table on the database (every
// attachment, natural and indexed reads), from its monitoring tables: the
// difference around a request tells how much of a table it walked.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/names.hpp"

namespace qorvan::testsupport {

inline int64_t recordReads(const std::shared_ptr<db::Database>& db, const std::string& table) {
  const core::Context ctx = core::Context::background();
  // The monitoring tables are a snapshot per transaction.
  db::Tx tx = db->begin(ctx, db::TxOptions::fresh_read_only());
  auto row = tx.query_row(ctx,
                          "SELECT COALESCE(SUM(r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS), 0) "
                          "FROM MON$TABLE_STATS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID "
                          "WHERE t.MON$STAT_GROUP = 0 AND TRIM(t.MON$TABLE_NAME) = ?",
                          {db::shortName(table)});
  const int64_t n = row ? row->get_int64(0) : 0;
  tx.commit();
  return n;
}

}  // namespace qorvan::testsupport
