// The catalogue's tables on real databases: a fresh one, the older
// catalogue replaced once, a current table missing a later column, and
// first ensures at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "reception/server/service_schema.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// The names are quoted in the SQL, so their case counts and must match the created tables exactly.
const std::vector<std::string> kSeven = {"service",
                                         "serviceResultComponent",
                                         "serviceResultComponentChoice",
                                         "serviceResultComponentRule",
                                         "serviceContractPrice",
                                         "servicePhase",
                                         "servicePhaseMaterial"};

// COUNT(*) yields one row even for an empty table, so the result is dereferenced without a check.
int64_t count(const testsupport::TempDb& d, const std::string& sql) {
  return d->query_row(core::Context::background(), sql)->get_int64(0);
}

// The statements in before run in order on an empty database, then the first ensure, then check,
// then a second ensure. Rows that check inserts are therefore still there when the second ensure
// runs.
struct SchemaCase {
  const char* name;
  std::vector<std::string> before;  // DDL and rows of the database as found
  // What must hold after the ensure.
  std::function<void(const testsupport::TempDb&)> check;
};

TEST(ServiceSchema, EnsureReplacesTheOlderCatalogueOnceAndKeepsTheCurrentOne) {
  const core::Context ctx = core::Context::background();
  // The lambdas hold ctx by reference, so it has to be declared before this list and outlive it.
  const std::vector<SchemaCase> cases = {
      {"fresh database: the seven tables, first id 1",
       {},
       [&](const testsupport::TempDb& d) {
         // The row is committed, so the second ensure meets a filled table. Its code is A and not
         // K, which keeps the last count of the loop at 0 for this case.
         db::Tx tx = d->begin(ctx);
         // No id is sent, so the table itself must supply it, and 1 shows that the ensure used up
         // no id.
         auto r = tx.query_row(ctx, "INSERT INTO \"service\" (\"serviceCode\") VALUES ('A') RETURNING \"serviceId\"");
         EXPECT_EQ(r->get_int64(0), 1);
         tx.commit();
         EXPECT_TRUE(db::columnExists(ctx, d.db(), "servicePhase", "servicePhaseNote"));
         EXPECT_TRUE(db::columnExists(ctx, d.db(), "serviceResultComponentRule",
                                      "serviceResultComponentRuleServiceClientTypeId"));
       }},
      {"older service without the marker, beside a package table: both dropped, the seven empty",
       {"CREATE TABLE \"service\" (\"serviceId\" INTEGER, \"serviceTxt\" VARCHAR(50))",
        "INSERT INTO \"service\" VALUES (7, 'old')", "CREATE TABLE \"servicePackage\" (\"servicePackageId\" INTEGER)",
        "INSERT INTO \"servicePackage\" VALUES (1)"},
       [&](const testsupport::TempDb& d) {
         // The package table is not among the seven, so the check of kSeven can't show what became
         // of it; it is looked up here.
         EXPECT_FALSE(db::tableExists(ctx, d.db(), "servicePackage"));
         EXPECT_EQ(count(d, "SELECT COUNT(*) FROM \"service\""), 0);
         EXPECT_TRUE(db::columnExists(ctx, d.db(), "service", "serviceDisplayOrder"));
       }},
      {"only an older phase table: dropped and made anew",
       {"CREATE TABLE \"servicePhase\" (\"servicePhaseId\" INTEGER)", "INSERT INTO \"servicePhase\" VALUES (3)"},
       [&](const testsupport::TempDb& d) {
         // There is no service table in this case, so an old child table alone has to be enough to
         // set off the replacement. Row 3 must be gone with it.
         EXPECT_EQ(count(d, "SELECT COUNT(*) FROM \"servicePhase\""), 0);
         EXPECT_TRUE(db::columnExists(ctx, d.db(), "servicePhase", "servicePhasePrice"));
       }},
      {"current service without the direct cost: the column added, rows kept",
       {"CREATE TABLE \"service\" (\"serviceId\" INTEGER NOT NULL PRIMARY KEY, \"serviceCode\" VARCHAR(222), "
        "\"serviceDisplayOrder\" INTEGER DEFAULT 0, \"serviceDirectSalePrice\" DECIMAL(18,6) DEFAULT 0, "
        "\"serviceIsDeleted\" BOOLEAN DEFAULT FALSE)",
        "INSERT INTO \"service\" (\"serviceId\", \"serviceCode\", \"serviceDirectSalePrice\") VALUES (5, 'K', 12)"},
       [&](const testsupport::TempDb& d) {
         // Id, code and price are matched together: a table dropped and made again would lose the
         // row, and a rebuilt row would have to carry all three values.
         EXPECT_EQ(count(d,
                         "SELECT COUNT(*) FROM \"service\" WHERE \"serviceId\" = 5 AND \"serviceCode\" = 'K' "
                         "AND \"serviceDirectSalePrice\" = 12"),
                   1);
         // Adding a column may leave the existing row with null or with the default, and COALESCE
         // accepts both. Without a filter on the id, the 1 also shows that no further row appeared
         // with a zero cost.
         EXPECT_EQ(count(d, "SELECT COUNT(*) FROM \"service\" WHERE COALESCE(\"serviceDirectCost\", 0) = 0"), 1);
         // The table as found lacks this column as well as the direct cost, so the ensure must add
         // each missing column and not stop at the first.
         EXPECT_TRUE(db::columnExists(ctx, d.db(), "service", "serviceShowInExam"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so that no table of one case is there for the next.
    testsupport::TempDb d("schema.fdb");
    for (const auto& sql : c.before) {
      // With position 0, rfind compares just the start of the string, so this is a prefix test. A
      // statement in before that changes the schema must begin with CREATE in capitals, or it goes
      // through the plain exec.
      if (sql.rfind("CREATE", 0) == 0) d->exec_ddl(ctx, sql);
      else d->exec(ctx, sql);
    }
    reception::ensureServiceSchema(ctx, d.db());
    for (const auto& t : kSeven) EXPECT_TRUE(db::tableExists(ctx, d.db(), t)) << t;
    c.check(d);
    // The second call finds everything in place and runs no DDL.
    const uint64_t ddl = db::schemaDDLCount();
    // The counter is read just before this call and compared after it, as a difference, since it
    // also holds what earlier cases ran.
    reception::ensureServiceSchema(ctx, d.db());
    EXPECT_EQ(db::schemaDDLCount(), ddl);
    // The case that keeps its row is recognised by its name. Renaming it without the words "direct
    // cost" would make this line expect 0 and fail.
    EXPECT_EQ(count(d, "SELECT COUNT(*) FROM \"service\" WHERE \"serviceCode\" = 'K'"),
              std::string(c.name).find("direct cost") != std::string::npos ? 1 : 0);
  }
}

TEST(ServiceSchema, DropTableIfExistsSkipsAMissingTable) {
  const core::Context ctx = core::Context::background();
  testsupport::TempDb d("drop.fdb");
  const uint64_t ddl = db::schemaDDLCount();
  // The table was never created in this database, so an unconditional DROP would show up as a
  // failure or a higher count.
  reception::dropTableIfExists(ctx, d.db(), "servicePackageLine");
  EXPECT_EQ(db::schemaDDLCount(), ddl);
  d->exec_ddl(ctx, "CREATE TABLE \"labComponent\" (\"labComponentId\" INTEGER)");
  reception::dropTableIfExists(ctx, d.db(), "labComponent");
  EXPECT_FALSE(db::tableExists(ctx, d.db(), "labComponent"));
}

TEST(ServiceSchema, FirstEnsuresAtOnceLeaveTheSevenTablesAndTheirRows) {
  const core::Context ctx = core::Context::background();
  testsupport::TempDb d("race.fdb");
  // The threads share this counter, so it has to be atomic.
  std::atomic<int> failures{0};
  // Eight handles of one file, opened before the threads start.
  std::vector<std::shared_ptr<db::Database>> handles{d.db()};
  for (int i = 1; i < 8; ++i) handles.push_back(d.open_handle());
  std::vector<std::thread> threads;
  // The loop variable is copied because it changes while the threads run. The rest is captured by
  // reference and stays alive until the joins below.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // An exception leaving a thread's function would end the whole test program, so it is caught
      // here and recorded as a failure.
      try {
        const auto& h = handles[i];
        reception::ensureServiceSchema(ctx, h);
        // Each thread inserts as soon as its own ensure returns, while others may still be inside
        // theirs. A late ensure that replaced the tables would take this row away, and the count
        // at the end would fall below 8.
        h->exec(ctx, "INSERT INTO \"service\" (\"serviceCode\") VALUES (?)", {"S" + std::to_string(i)});
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // No later first call dropped what an earlier one made and filled.
  EXPECT_EQ(count(d, "SELECT COUNT(*) FROM \"service\""), 8);
}

}  // namespace
