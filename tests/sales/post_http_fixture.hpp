/*
 * Drives posting and cancelling over HTTP and checks the effects directly in the database. SetUp
 * signs in, completes the schemas and creates the masters; a test then adjusts cashSale, stores it
 * with draft and sends it through post or cancel. Results are read back through the store and not
 * only from the reply, so a wrong answer and a wrong write are both caught. TearDown removes the
 * e-invoice hooks before it drains the background work.
 */
#pragma once
// A signed-in router over an installation with what posting a sales invoice
// reads (cards, a branch and currency, a warehouse with its accounts, a
// taxed item with stock) and a cash sale written through the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "post_fixture.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class SalesPostHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    // The base must run first: inst has to be ready before its context and database are used
    // below.
    SignedInHttp::SetUp();
    auto& c = inst.ctx();
    ensurePostSchemas(c, inst.db());
    // Delivery and installment tables are not part of ensurePostSchemas, as the journal tests do
    // without them.
    sales::ensureSalesInvoiceDeliveryColumns(c, inst.db());
    sales::ensureSalesDeliverySchema(c, inst.db());
    sales::ensureSalesInstallmentSchema(c, inst.db());
    m = std::make_unique<PostMasters>(inst.db());
    cash = m->card("cash");
    ar = m->card("AR");
    rev = m->card("revenue");
    cogs = m->card("COGS");
    inv = m->card("inventory");
    vat = m->card("VAT");
    branch = inst.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    // Needs the cards and the branch from above; the item below in turn needs this warehouse.
    wh = m->warehouse(rev, cogs, inv, branch);
    vatTax = m->tax(vat);
    item = m->item(wh, 100);
  }
  void TearDown() override {
    // A hook set by a test may hold references to that test's locals, which are gone by now, so
    // both are replaced by empty ones before the drain.
    sales::setSalesInvoiceEInvoiceStage(app, {});
    sales::setSalesInvoiceEInvoiceSubmit(app, {});
    app.background.drain();
  }

  // The cash sale: qty of the item at net 100, tax 15, cost 60, one cash
  // tender of 115.
  sales::SalesInvoiceNorm cashSale(double qty = 2, int64_t itemID = 0) const {
    // The money does not follow the quantity: cashSale(101) still totals 115, so a case can vary
    // the stock without unbalancing the entry.
    sales::SalesInvoiceNorm n;
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    n.branchID = branch;
    n.currencyID = currency;
    n.warehouseID = wh;
    n.taxTotal = D(15);
    n.netTotal = n.paidTotal = D(115);
    // Item 0 means the fixture's own item, which starts with 100 on hand.
    n.lines = {itemLine(itemID ? itemID : item, qty, 100, 15, 60, vatTax, wh)};
    n.payLines = {payLine(115, cash)};
    return n;
  }
  int64_t draft(const sales::SalesInvoiceNorm& n) { return m->insert(n).id; }
  static std::string path(int64_t id, const char* action) {
    return "/api/v1/sales-invoices/" + std::to_string(id) + "/" + action;
  }
  Reply post(int64_t id, const nlohmann::json& body = nullptr) {
    // A null body sends a plain POST; only the supervisor cases pass JSON.
    return body.is_null() ? call("POST", path(id, "post")) : send("POST", path(id, "post"), body);
  }
  Reply cancel(int64_t id) { return call("POST", path(id, "cancel")); }
  // Read from the store, so it shows what was committed whatever the reply said.
  std::string status(int64_t id) { return m->load(id).status; }
  int64_t deliveries(int64_t id) {
    return m->count("SELECT COUNT(*) FROM \"salesDelivery\" WHERE \"salesDeliverySalesInvoiceId\" = ?", {id});
  }

  std::unique_ptr<PostMasters> m;
  int64_t cash = 0, ar = 0, rev = 0, cogs = 0, inv = 0, vat = 0, branch = 0, currency = 0, wh = 0, vatTax = 0, item = 0;
};

}  // namespace qorvan::testsupport
