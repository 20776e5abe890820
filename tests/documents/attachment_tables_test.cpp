// The five attachment tables are the documents module's warm-up steps, in
// their order, and each makes its table with the shared shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "documents/server/module.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// Runs the module's warm-up steps one by one on an empty temporary database, then checks the
// names, the columns and the defaults they leave. The steps run a second time at the end, over
// tables that already hold a row.
TEST(AttachmentTables, WarmupMakesTheFiveTablesInOrder) {
  core::Context ctx = core::Context::background();
  testsupport::TempDb d("warm.fdb");
  auto steps = documents::module().warmup;
  std::vector<std::string> names;
  int last = 0;
  for (const auto& s : steps) {
    // The start value is 0, so places must be positive and strictly rising; two steps sharing a
    // place would fail.
    EXPECT_GT(s.place, last) << s.name;
    last = s.place;
    names.push_back(s.name);
    s.run(ctx, d.db());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ensurePurchaseInvoiceDocumentSchema",
                                             "ensurePurchaseReturnDocumentSchema", "ensureRoomDocumentSchema",
                                             "ensureSalesInvoiceDocumentSchema", "ensureReceiptVoucherDocumentSchema"}));
  const struct {
    const char* table;
    const char* parentColumn;
  } tables[] = {{"purchaseInvoiceDocument", "purchaseInvoiceDocumentPurchaseInvoiceId"},
                {"purchaseReturnDocument", "purchaseReturnDocumentPurchaseReturnId"},
                {"roomDocument", "roomDocumentRoomId"},
                {"salesInvoiceDocument", "salesInvoiceDocumentSalesInvoiceId"},
                {"receiptVoucherDocument", "receiptVoucherDocumentReceiptVoucherId"}};
  for (const auto& t : tables) {
    const std::string table = t.table;
    EXPECT_TRUE(db::columnExists(ctx, d.db(), table, t.parentColumn)) << table;
    // Column names are the table's name plus a suffix, so roomDocument has roomDocumentTxt.
    for (const char* field : {"Id", "Txt", "CategoryId", "SourceId", "FileId", "IssueDate", "HasExpiry", "ExpiryDate",
                              "Notes", "IsDeleted", "UserId", "DateTime"})
      EXPECT_TRUE(db::columnExists(ctx, d.db(), table, table + field)) << table << field;
    // Identity from 1, the flags' defaults.
    d->exec(ctx, "INSERT INTO \"" + table + "\" (\"" + table + "Txt\") VALUES ('a')");
    // The insert gave only a title, so the other values read here come from the table's defaults.
    auto row = d->query_row(ctx, "SELECT \"" + table + "Id\", \"" + table + "HasExpiry\", \"" + table +
                                     "IsDeleted\", \"" + table + "DateTime\" FROM \"" + table + "\"");
    EXPECT_EQ(row->get_int64(0), 1) << table;
    EXPECT_EQ(row->opt_bool(1), false) << table;
    EXPECT_EQ(row->opt_bool(2), false) << table;
    EXPECT_TRUE(row->opt_time(3).has_value()) << table;
  }
  // Forgotten (as by another process) and run again over the tables:
  // nothing fails.
  db::forgetEnsures();
  // Uses the same step list as above. Without forgetting first, ensures remembered as done could
  // be skipped and the rerun would show nothing.
  for (const auto& s : steps) s.run(ctx, d.db());
}

}  // namespace
