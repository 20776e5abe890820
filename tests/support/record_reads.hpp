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

// With connectionsOnly, the reads of the connections alone: not those of the
// engine's own garbage collector, which reads the records a write left old
// versions of at times of its own.
inline int64_t recordReads(const std::shared_ptr<db::Database>& db, const std::string& table,
                           bool connectionsOnly = false) {
  const core::Context ctx = core::Context::background();
  // The monitoring tables are a snapshot per transaction.
  db::Tx tx = db->begin(ctx, db::TxOptions::fresh_read_only());
  auto row = tx.query_row(ctx,
                          connectionsOnly
                              ? "SELECT COALESCE(SUM(r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS), 0) "
                                "FROM MON$ATTACHMENTS a JOIN MON$TABLE_STATS t ON t.MON$STAT_ID = a.MON$STAT_ID "
                                "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID "
                                "WHERE a.MON$SYSTEM_FLAG = 0 AND TRIM(t.MON$TABLE_NAME) = ?"
                              : "SELECT COALESCE(SUM(r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS), 0) "
                                "FROM MON$TABLE_STATS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID "
                                "WHERE t.MON$STAT_GROUP = 0 AND TRIM(t.MON$TABLE_NAME) = ?",
                          {db::shortName(table)});
  const int64_t n = row ? row->get_int64(0) : 0;
  tx.commit();
  return n;
}

}  // namespace qorvan::testsupport
