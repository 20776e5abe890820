#pragma once
// One database per suite with the invoice schema, and small writes of
// invoices through the store.
#include <gtest/gtest.h>

#include <string>

#include "core/context.hpp"
#include "db/database.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_store.hpp"
#include "support/temp_db.hpp"

namespace qorvan::testsupport {

// An INSERT ... RETURNING "id" in a write transaction of its own.
inline int64_t insertReturningID(const std::shared_ptr<db::Database>& on, const std::string& sql, db::Params p = {}) {
  auto c = core::Context::background();
  db::Tx tx = on->begin(c);
  const int64_t id = tx.query_row(c, sql, p)->get_int64("id");
  tx.commit();
  return id;
}

class SalesDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tdb = new TempDb("sales.fdb");
    sales::ensureSalesInvoiceSchema(core::Context::background(), tdb->db());
  }
  static void TearDownTestSuite() {
    delete tdb;
    tdb = nullptr;
  }
  static const std::shared_ptr<db::Database>& d() { return tdb->db(); }

  // A header with one line and nothing else.
  static sales::SalesInvoiceNorm norm(std::string documentNo = {}) {
    sales::SalesInvoiceNorm n;
    n.documentNo = std::move(documentNo);
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    n.netTotal = core::Decimal::from_int(100);
    sales::SalesInvoiceLineComputed l;
    l.write.lineKind = "ManualCharge";
    l.write.qty = core::Decimal::from_int(1);
    l.write.unitPrice = core::Decimal::from_int(100);
    l.txt = "charge";
    l.lineNet = l.lineTotal = core::Decimal::from_int(100);
    n.lines.push_back(l);
    return n;
  }

  // Inserts and commits; returns the id and number.
  static sales::InsertedSalesInvoice insert(const sales::SalesInvoiceNorm& n) {
    auto c = core::Context::background();
    const db::NumberTurn turn(c, d(), sales::salesInvoiceNumbering(n.documentNo));
    db::Tx tx = d()->begin(c);
    auto r = sales::insertSalesInvoice(c, tx, n, 7);
    sales::saveSalesInvoiceLines(c, tx, r.id, n.lines, 7, true);
    sales::saveSalesInvoicePayLines(c, tx, r.id, n.payLines, 7, true);
    tx.commit();
    return r;
  }

  static int64_t insertID(const std::shared_ptr<db::Database>& on, const std::string& sql, db::Params p = {}) {
    return insertReturningID(on, sql, p);
  }
  static void exec(const std::string& sql, db::Params p = {}) { d()->exec(core::Context::background(), sql, p); }
  // Every invoice (and its lines) gone: a table of cases starts afresh.
  static void clearInvoices() {
    exec("DELETE FROM \"salesInvoiceLine\"");
    exec("DELETE FROM \"salesInvoicePayLine\"");
    exec("DELETE FROM \"salesInvoice\"");
  }

  static inline TempDb* tdb = nullptr;
  core::Context ctx = core::Context::background();
};

}  // namespace qorvan::testsupport
