// The purchase schema on an empty database: every table and column an
// invoice needs, and first calls that race each other.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/context.hpp"
#include "db/schema.hpp"
#include "purchases/purchase_invoices.hpp"
#include "support/temp_db.hpp"

namespace qorvan::purchases {
namespace {

// Four threads ask for the invoice schema at once on a fresh temporary database, and none may
// fail. The tables, columns and unique indexes are then looked up by name, and a further call must
// find nothing to complain about.
TEST(PurchaseSchema, AnEmptyDatabaseGetsEverythingAnInvoiceNeeds) {
  const auto ctx = core::Context::background();
  testsupport::TempDb tdb{"purchases.fdb"};
  auto db = tdb.db();
  std::vector<std::thread> first;
  // Sized before the threads start; each thread writes only its own slot.
  std::vector<std::string> failures(4);
  for (size_t i = 0; i < failures.size(); ++i) {
    first.emplace_back([&, i] {
      try {
        ensurePurchaseInvoiceSchema(ctx, db);
      } catch (const std::exception& e) {
        // An exception leaving a std::thread would end the whole process, so its text is kept for
        // the main thread to check.
        failures[i] = e.what();
      }
    });
  }
  // Everything below reads what the threads wrote, so they must all have ended first.
  for (auto& t : first) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (const char* table : {"purchaseInvoice", "purchaseInvoiceLine", "purchaseOrder", "purchaseOrderLine", "docType",
                            "building", "department", "costCenter", "item", "account"}) {
    EXPECT_TRUE(db::tableExists(ctx, db, table)) << table;
  }
  const std::pair<const char*, const char*> columns[] = {
      {"item", "itemAverageCost"},
      {"item", "itemLastCost"},
      {"journalEntryLine", "journalEntryLineCostCenterId"},
      {"journalEntry", "journalEntryBuildingId"},
      {"journalEntry", "journalEntryDepartmentId"},
      {"journalEntry", "journalEntryCostCenterId"},
      {"purchaseInvoice", "purchaseInvoiceSupplierInvoiceUuid"},
      {"purchaseInvoiceLine", "purchaseInvoiceLineBaseLineTotal"},
  };
  for (const auto& [table, column] : columns) EXPECT_TRUE(db::columnExists(ctx, db, table, column)) << column;
  EXPECT_TRUE(db::indexExists(ctx, db, "UNQ_purchaseInvoiceDocNo"));
  EXPECT_TRUE(db::indexExists(ctx, db, "UNQ_purchaseOrderDocNo"));
  // Again on a database that has it all: nothing to add, no failure.
  EXPECT_NO_THROW(ensurePurchaseInvoiceSchema(ctx, db));
}

}  // namespace
}  // namespace qorvan::purchases
