// A write on the database without a request's Work (a post by id) runs
// again, in a new transaction, when its wait ended in an update conflict,
// and only then; what a failed run wrote is gone with its transaction.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/error.hpp"
#include "handler/document_writes.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();
constexpr int64_t kUpdateConflict = 335544451;  // isc_update_conflict

TEST(WriteRerunOnConflict, RunsAgainOnlyAfterAnUpdateConflict) {
  testsupport::TempDb t;
  t->exec_ddl(bg, R"(CREATE TABLE "run" ("runNo" INTEGER))");
  const struct {
    const char* name;
    int conflicts;  // runs that end in an update conflict
    bool otherFailure;
    int wantRuns;
    bool wantThrow;
  } cases[] = {
      {"two conflicts, then done", 2, false, 3, false},
      {"a conflict every time", 1000, false, handler::kLockedWriteAttempts, true},
      {"another failure", 0, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::Tx clear = t->begin(bg);
    clear.exec(bg, R"(DELETE FROM "run")");
    clear.commit();
    int runs = 0;
    int64_t returned = 0;
    bool threw = false;
    try {
      returned = handler::writeRerunOnConflict(bg, t.db(), [&](db::Tx& tx) {
        ++runs;
        tx.exec(bg, R"(INSERT INTO "run" ("runNo") VALUES (?))", {int64_t{runs}});
        if (c.otherFailure) throw std::runtime_error("not a conflict");
        if (runs <= c.conflicts) throw db::DbError("update conflict", {kUpdateConflict}, -913);
        return int64_t{runs};
      });
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(runs, c.wantRuns);
    EXPECT_EQ(threw, c.wantThrow);
    const auto stored = t->query_row(bg, R"(SELECT COUNT(*), MAX("runNo") FROM "run")");
    EXPECT_EQ(stored->get_int64(0), c.wantThrow ? 0 : 1);
    if (!c.wantThrow) {
      EXPECT_EQ(returned, c.wantRuns);
      EXPECT_EQ(stored->get_int64(1), c.wantRuns);
    }
  }
}

}  // namespace
