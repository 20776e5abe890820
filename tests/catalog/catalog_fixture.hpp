#pragma once
// A fresh database for the item tables, written by SQL the way older
// versions and other writers leave them, and read through the catalogue's
// functions in committed transactions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "db/database.hpp"
#include "support/committed_tx.hpp"
#include "support/temp_db.hpp"

namespace qorvan::catalog::testing {

class CatalogDb : public ::testing::Test {
 public:
  core::Context ctx = core::Context::background();
  testsupport::TempDb tdb{"catalog.fdb"};
  std::shared_ptr<db::Database> db = tdb.db();

  template <typename F>
  decltype(auto) inTx(F&& fn) {
    return testsupport::inCommittedTx(ctx, db, std::forward<F>(fn));
  }
  void exec(const std::string& sql, db::Params p = {}) { db->exec(ctx, sql, p); }
  int64_t count(const std::string& sql, db::Params p = {}) { return db->query_row(ctx, sql, p)->get_int64(0); }
  int64_t insertID(const std::string& sql, db::Params p = {}) {
    return inTx([&](db::Tx& tx) { return tx.query_row(ctx, sql, p)->get_int64(0); });
  }
  int64_t columns(const std::string& table) {
    return count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE TRIM(RDB$RELATION_NAME) = ?", {table});
  }
  bool tableThere(const std::string& table) {
    return count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(RDB$RELATION_NAME) = ?", {table}) > 0;
  }
};

}  // namespace qorvan::catalog::testing
