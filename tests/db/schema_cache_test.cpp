// The positive schema cache on real embedded databases: which probes reach
// the database, and objects that the system drops or renames.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;

namespace {

const core::Context bg = core::Context::background();

// Stands in for the shared pools: the handles registered here count as held.
std::mutex g_mu;
// Addresses are kept for comparison only and own nothing. An entry must not outlive its handle,
// because a later Database could be allocated at the same address and count as pooled. Guarded by
// g_mu.
std::vector<const db::Database*> g_pooled;

// Compares the handle's address, not the database it opens, so a second handle on the same file
// counts as not held until it is shared too.
bool pooled(const std::shared_ptr<db::Database>& d) {
  std::lock_guard lk(g_mu);
  return std::find(g_pooled.begin(), g_pooled.end(), d.get()) != g_pooled.end();
}

// Runs each test with the cache on and the fixture's own handle registered as pooled. Handles that
// a test opens itself stay unregistered unless it passes them to share().
class SchemaCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::setSchemaCachePoolCheck(pooled);
    share(d());
    d()->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER, "salesInvoiceDate" DATE))");
  }
  void TearDown() override {
    // The check is process-wide, so it is taken out before the list empties. Both happen while t_
    // still holds its handle, since members are destroyed after TearDown.
    db::setSchemaCachePoolCheck(nullptr);
    std::lock_guard lk(g_mu);
    g_pooled.clear();
  }
  void share(const std::shared_ptr<db::Database>& h) {
    std::lock_guard lk(g_mu);
    g_pooled.push_back(h.get());
  }
  const std::shared_ptr<db::Database>& d() const { return t_.db(); }
  // Probe queries that one call sends to the database.
  template <typename F>
  uint64_t probes(F&& f) {
    // The counter takes no handle, so the difference covers whatever ran inside f, on whichever
    // handle. Expectations on the answer therefore sit inside the lambda, and the count is checked
    // outside it.
    uint64_t before = db::schemaProbeCount();
    f();
    return db::schemaProbeCount() - before;
  }

  // Unset for the test, so that a 0 in the environment of the test run cannot switch the cache off
  // and break the expected counts.
  core::env::ScopedSet cache_{"QORVAN_SCHEMA_CACHE", std::nullopt};
  testsupport::TempDb t_;
};

}  // namespace

TEST(SchemaCacheSetting, OnlyTrimmedZeroSwitchesOff) {
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  };
  // Blanks, tabs and newlines around a single 0 are ignored. Other spellings of zero or off, such
  // as "00" and "false", leave the cache on.
  const Case cases[] = {{std::nullopt, false}, {"", false},      {"0", true},    {" 0 ", true}, {"\t0\n", true},
                        {"00", false},         {"false", false}, {"off", false}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    core::env::ScopedSet s("QORVAN_SCHEMA_CACHE", c.value);
    // Each round changes the variable and expects a new answer, so the setting must not be read
    // once and kept for the process.
    EXPECT_EQ(db::schemaCacheDisabled(), c.disabled);
  }
}

TEST(SchemaCacheKey, TrimsAndUpperCasesNames) {
  EXPECT_EQ(db::schemaCacheKeyFor("table", " salesInvoice "), db::schemaCacheKeyFor("table", "SALESINVOICE"));
  EXPECT_EQ(db::schemaCacheKeyFor("column", "a", "bC"), db::schemaCacheKeyFor("column", "A", " BC"));
  // Both pairs join to "abc", so the key has to keep the boundary between table and column.
  // Otherwise one table's column could answer for another's.
  EXPECT_NE(db::schemaCacheKeyFor("column", "ab", "c"), db::schemaCacheKeyFor("column", "a", "bc"));
  EXPECT_NE(db::schemaCacheKeyFor("table", "x"), db::schemaCacheKeyFor("index", "x"));
}

TEST_F(SchemaCacheTest, PositiveAnswersAreServedFromTheCache) {
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice")); }), 0u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "SALESINVOICE")); }), 0u);
  // The key trims names, so this one would match the entry made above. The answer is still false
  // with no query, so the padded name has to be turned away before the lookup.
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::tableExists(bg, d(), "salesInvoice ")); }), 0u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceDate")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceDate")); }), 0u);
  EXPECT_EQ(probes([&] { db::ensureColumn(bg, d(), "salesInvoice", "salesInvoiceDate", "DATE"); }), 0u);

  // Absent answers are remembered until this process runs DDL, and the
  // table is found once it is there.
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::tableExists(bg, d(), "salesInvoiceLine")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::tableExists(bg, d(), "salesInvoiceLine")); }), 0u);
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceNote")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceNote")); }), 0u);
  d()->exec_ddl(bg, R"(CREATE TABLE "salesInvoiceLine" ("salesInvoiceLineId" INTEGER))");
  // The new table has nothing to do with this column, yet its absent answer is asked for again:
  // DDL forgets absent answers across tables, not just for the object it made.
  EXPECT_EQ(probes([&] { EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceNote")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoiceLine")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoiceLine")); }), 0u);

  // A handle that no pool holds, and a new handle on the same database, ask.
  auto priv = t_.open_handle();
  // The pooled handle already has this answer for the same file, but it is not lent to priv. The
  // second call asks again as well, so an unpooled handle leaves no entry behind.
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, priv, "salesInvoice")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, priv, "salesInvoice")); }), 1u);
  share(priv);
  // Sharing brings no earlier answers with it: the first probe afterwards still asks (1) and fills
  // the entry, and the next is served from it (0).
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, priv, "salesInvoice")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, priv, "salesInvoice")); }), 0u);
  // A closed handle is no longer consulted.
  priv->close();
  // A present answer for this table was cached on priv just before the close. The call must throw
  // instead of returning it.
  EXPECT_THROW(db::tableExists(bg, priv, "salesInvoice"), core::Error);
}

TEST_F(SchemaCacheTest, SwitchedOffEveryProbeReachesTheDatabase) {
  core::env::ScopedSet off("QORVAN_SCHEMA_CACHE", " 0 ");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice")); }), 1u);
    EXPECT_EQ(probes([&] { EXPECT_TRUE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceId")); }), 1u);
    // One probe finds the column there, and no ALTER follows.
    EXPECT_EQ(probes([&] { db::ensureColumn(bg, d(), "salesInvoice", "salesInvoiceId", "INTEGER"); }), 1u);
  }
  // Nothing was entered while it was off.
  core::env::ScopedSet on("QORVAN_SCHEMA_CACHE", "1");
  // The nine calls above would have left an entry for the table if they wrote to the cache while
  // it was off, and this count would be 0.
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice")); }), 1u);
  EXPECT_EQ(probes([&] { EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice")); }), 0u);
}

TEST_F(SchemaCacheTest, DroppedOrRenamedObjectsStopReadingAsPresent) {
  // Puts a present answer in the cache first, so that the drop has something to remove.
  EXPECT_TRUE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceDate"));
  db::dropColumn(bg, d(), "salesInvoice", "salesInvoiceDate");
  EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceDate"));
  uint64_t ddl = db::schemaDDLCount();
  db::ensureColumn(bg, d(), "salesInvoice", "salesInvoiceDate", "DATE");
  // A stale present answer would make ensureColumn return without its ALTER, leaving the count at
  // ddl and the column missing.
  EXPECT_EQ(db::schemaDDLCount(), ddl + 1);

  db::ensureColumn(bg, d(), "salesInvoice", "salesInvoiceOldNote", "VARCHAR(40)");
  // A rename has to correct both names: the old one, known as present from the step before, and
  // the new one, which must be found.
  db::renameColumn(bg, d(), "salesInvoice", "salesInvoiceOldNote", "salesInvoiceNote");
  EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceOldNote"));
  EXPECT_TRUE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceNote"));
  ddl = db::schemaDDLCount();
  db::ensureColumn(bg, d(), "salesInvoice", "salesInvoiceOldNote", "VARCHAR(40)");
  EXPECT_EQ(db::schemaDDLCount(), ddl + 1);

  // A dropped table takes its columns and indexes with it; made anew, it
  // gets them again.
  const char* ix = R"(CREATE UNIQUE INDEX "UX_salesInvoice_id" ON "salesInvoice" ("salesInvoiceId"))";
  db::ensureUniqueIndex(bg, d(), "UX_salesInvoice_id", ix);
  // These two calls make sure the table and its index are known as present before the table is
  // dropped.
  EXPECT_TRUE(db::tableExists(bg, d(), "salesInvoice"));
  EXPECT_TRUE(db::indexExists(bg, d(), "UX_salesInvoice_id"));
  db::dropTable(bg, d(), "salesInvoice");
  EXPECT_FALSE(db::tableExists(bg, d(), "salesInvoice"));
  EXPECT_FALSE(db::columnExists(bg, d(), "salesInvoice", "salesInvoiceId"));
  EXPECT_FALSE(db::indexExists(bg, d(), "UX_salesInvoice_id"));
  d()->exec_ddl(bg, R"(CREATE TABLE "salesInvoice" ("salesInvoiceId" INTEGER))");
  // The same statement has to run a second time. If the index were still remembered from the first
  // table, the new one would be left without it.
  db::ensureUniqueIndex(bg, d(), "UX_salesInvoice_id", ix);
  auto priv = t_.open_handle();  // uncached view
  // priv was not shared, so this asks the database itself. The pooled handle might repeat a
  // remembered answer, which would not prove that the index exists.
  EXPECT_TRUE(db::indexExists(bg, priv, "UX_salesInvoice_id"));
}
