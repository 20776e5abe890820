/*
 * Seeds the records that a credit document depends on and wraps the API calls and counting queries
 * around them, so that a test can create a document, act on it and count what was written. SetUp
 * leaves its ids in the fields, which feed both the invoices and the request bodies. Invoices go
 * straight into the tables, while returns and debit notes go through the HTTP routes. Entries and
 * movements are read back with SQL, past the API.
 */
#pragma once
// A signed-in router over an installation with what returns and debit notes
// read: a chart with the invoice cards, a warehouse, a taxed item with stock
// and an average cost, a customer with a card, and posted sales invoices
// written through the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "post_fixture.hpp"
#include "sales/credit_docs.hpp"
#include "sales/return_post.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class CreditDocHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    auto& c = inst.ctx();
    ensurePostSchemas(c, inst.db());
    sales::ensureSalesReturnSchema(c, inst.db());
    sales::ensureSalesDebitNoteSchema(c, inst.db());
    m = std::make_unique<PostMasters>(inst.db());
    ar = m->card("AR");
    rev = m->card("revenue");
    cogs = m->card("COGS");
    inv = m->card("inventory");
    vat = m->card("VAT");
    branch = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    sar = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    // SAR becomes the branch's base currency: a debit note's entry is expected in it at rate 1,
    // and a return of a foreign invoice is converted to it.
    m->exec("UPDATE \"branch\" SET \"branchDefaultCurrencyId\" = ? WHERE \"branchId\" = ?", {sar, branch});
    wh = m->warehouse(rev, cogs, inv, branch);
    vatTax = m->tax(vat);
    item = m->item(wh, 100);
    // A return takes its cost of goods from this average: 2 units back give 2 x 30 = 60 for
    // inventory and COGS.
    m->exec("UPDATE \"item\" SET \"itemAverageCost\" = 30 WHERE \"itemId\" = ?", {item});
    customer = inst.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES ('Huda', 2, ?) "
        "RETURNING \"accountId\"",
        {ar});
    other = inst.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") "
        "VALUES ('Omar', 2, ?) RETURNING \"accountId\"",
        {ar});
  }
  void TearDown() override {
    // An empty function takes the hook off. A test's hook may capture its locals by reference, so
    // it must not stay callable once the test body has returned.
    sales::setSalesReturnEInvoiceStage(app, {});
    sales::setSalesReturnEInvoiceSubmit(app, {});
    sales::setSalesDebitNoteEInvoiceStage(app, {});
    sales::setSalesDebitNoteEInvoiceSubmit(app, {});
    app.background.drain();
  }

  struct Sold {
    int64_t item;
    double qty, rate, price;
    double tax = 0;  // the line's tax, under taxID
    int64_t taxID = 0;
  };
  // An invoice of the customer with these item lines, in the given status.
  int64_t invoice(const std::vector<Sold>& lines, const std::string& status = "Posted", int64_t currency = 0,
                  double rate = 1) {
    sales::SalesInvoiceNorm n;
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    n.branchID = branch;
    n.customerID = customer;
    n.warehouseID = wh;
    n.currencyID = currency > 0 ? currency : sar;
    n.exchangeRate = D(rate);
    for (const auto& s : lines) {
      auto l = itemLine(s.item, s.qty, s.qty * s.price, s.tax, 0,
                        s.taxID > 0 ? std::optional<int64_t>(s.taxID) : std::nullopt, wh);
      l.write.unitPrice = D(s.price);
      l.conversionRate = D(s.rate);
      l.qtyBase = D(s.qty * s.rate);
      n.lines.push_back(l);
    }
    const int64_t id = m->insert(n).id;
    // The status is written directly, without the post route, so the invoice itself moves no stock
    // and books no entry. Stock therefore stays at 100 after a sale of 5, and a return of 2 makes
    // it 102.
    m->exec("UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ? WHERE \"salesInvoiceId\" = ?", {status, id});
    return id;
  }
  int64_t soldInvoice(double qty = 5) { return invoice({{item, qty, 1, 50}}); }

  // A return body of one item line.
  nlohmann::json returnBody(int64_t invoiceID, double qty, double price = 50, double tax = 0) const {
    // taxTotal is sent even when it is 0, and a tax that is sent stays as typed. A test that wants
    // the tax worked out from the invoice has to leave the key out and build its own body.
    return {{"originalSalesInvoiceId", invoiceID},
            {"customerId", customer},
            {"branchId", branch},
            {"warehouseId", wh},
            {"taxTotal", tax},
            {"lines", {{{"itemId", item}, {"itemTxt", "Pen"}, {"qty", qty}, {"unitPrice", price}}}}};
  }
  Reply create(const std::string& area, const nlohmann::json& body) { return send("POST", "/api/v1/" + area, body); }
  // Creates and answers the new id (0 when refused).
  int64_t created(const std::string& area, const nlohmann::json& body) {
    auto r = create(area, body);
    // A refusal fails the test without stopping it, since this is an EXPECT; the caller then goes
    // on with id 0.
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.status == 201 ? r.json()["item"].value("id", int64_t{0}) : 0;
  }
  Reply action(const std::string& area, int64_t id, const std::string& verb) {
    return call("POST", "/api/v1/" + area + "/" + std::to_string(id) + "/" + verb);
  }
  nlohmann::json item_(const std::string& area, int64_t id) {
    return get("/api/v1/" + area + "/" + std::to_string(id)).json()["item"];
  }
  int64_t count(const std::string& sql, db::Params p = {}) { return m->count(sql, p); }
  int64_t movements(int64_t returnID) {
    return count(
        "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = 'salesReturn' "
        "AND \"inventoryMovementSourceId\" = ?",
        {returnID});
  }
  int64_t entries(const std::string& source, int64_t id) {
    // Rows whose deleted flag is NULL count as live, because IS DISTINCT FROM TRUE holds for NULL
    // where = FALSE would not.
    return count(
        "SELECT COUNT(*) FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = ? "
        "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
        {source, id});
  }

  std::unique_ptr<PostMasters> m;
  int64_t ar = 0, rev = 0, cogs = 0, inv = 0, vat = 0, branch = 0, sar = 0, wh = 0, vatTax = 0, item = 0, customer = 0,
          other = 0;
};

}  // namespace qorvan::testsupport
