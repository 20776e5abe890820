/*
 * Signs in to a test installation, builds the schemas and master rows that a cash sale needs, and
 * gives tests short helpers to make branches and customers, post a sale and read it back. SetUp
 * fills the ids that sale() puts into each document, so the helpers work only after it has run. A
 * branch or customer id goes through sale() and draft() into the database, post() sends the id to
 * the route, and row() then reads the stored columns from the table rather than from the reply.
 */
#pragma once
// Sales invoices posted through the real routes of a signed-in
// installation, on branches with an e-invoice provider, and the reads of
// what the stage, the remote submission and the pending routes stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/env.hpp"
#include "einvoice/zatca_constants.hpp"
#include "ledger/party_record.hpp"
#include "org/branches.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_post.hpp"
#include "sales/post_fixture.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

// The five e-invoice columns of a row, NULL as "<null>".
struct EInvoiceRow {
  // row() fills these by position, so their order must match its SELECT.
  std::string status, uuid, qr, error, payload;
};

class EInvoiceHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    // Set before the base fixture starts, because the process-wide field cipher is built once; a
    // different key set later in the same process would have no effect.
    core::env::set("QORVAN_FIELD_SECRET_KEY", "einvoice-test-field-key");
    einvoice::initZatcaConstants();
    SignedInHttp::SetUp();
    auto& c = inst.ctx();
    // The schemas come before the index drop and the inserts, which name their tables and columns.
    ensurePostSchemas(c, inst.db());
    sales::ensureSalesInvoiceDeliveryColumns(c, inst.db());
    sales::ensureSalesDeliverySchema(c, inst.db());
    sales::ensureSalesInstallmentSchema(c, inst.db());
    org::ensureBranchSchema(c, inst.db());
    ledger::ensureAccountSchema(c, inst.db());
    // Every branch here is the one seller and every customer the one buyer,
    // by name: e-invoicing reads names, it never writes them.
    for (const char* index : {"IX_branch_liveTxt", "IX_account_liveTxt"}) {
      // etaBranch() and zatcaBranch() give no name, so two calls in one test both store "Seller
      // Co".
      inst.db()->exec(c, "DROP INDEX \"" + std::string(index) + "\"");
    }
    // The accounts come first: the tax, the warehouse and then the item are each built from ids
    // made above them.
    m = std::make_unique<PostMasters>(inst.db());
    cash = m->card("cash");
    const int64_t rev = m->card("revenue"), cogs = m->card("COGS"), inv = m->card("inventory");
    vatTax = m->tax(m->card("VAT"));
    currency = inst.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    wh = m->warehouse(rev, cogs, inv);
    item = m->item(wh, 1000);
  }
  // Drained while the installation's members still exist, since work started by a post may still
  // use them.
  void TearDown() override { app.background.drain(); }

  // A branch with these columns set (texts; "" stores NULL).
  int64_t branch(const std::map<std::string, std::string>& cols) {
    // Names, marks and values grow together so that each mark meets its value: {"branchVatNumber",
    // "3"} gives the marks "?, ?" and the values "Seller Co", "3".
    std::string names = "\"branchTxt\"", marks = "?";
    std::vector<db::Value> p{cols.count("branchTxt") ? db::Value(cols.at("branchTxt")) : db::Value("Seller Co")};
    for (const auto& [k, v] : cols) {
      // Already bound as the first value; a second mention would name the column twice in the
      // INSERT.
      if (k == "branchTxt") continue;
      names += ", \"" + k + "\"";
      marks += ", ?";
      p.push_back(v.empty() ? db::Value() : db::Value(v));
    }
    return inst.insertID("INSERT INTO \"branch\" (" + names + ") VALUES (" + marks + ") RETURNING \"branchId\"", p);
  }
  int64_t etaBranch(bool withSecret = true) {
    return branch({{"branchEInvoiceProvider", "ETA"},
                   {"branchClientId", "cid"},
                   {"branchClientSecret", withSecret ? "secret" : ""},
                   {"branchVatNumber", "100200300"}});
  }
  int64_t zatcaBranch() {
    return branch({{"branchEInvoiceProvider", "ZATCA"}, {"branchVatNumber", "300000000000003"}});
  }
  int64_t customer(const std::string& taxNumber) {
    return inst.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountCompanyTaxNumber\") VALUES ('Buyer', ?) "
        "RETURNING \"accountId\"",
        {taxNumber.empty() ? db::Value() : db::Value(taxNumber)});
  }

  // A cash sale of net 100 and tax 15 (115 in all) on the branch.
  sales::SalesInvoiceNorm sale(int64_t branchID, std::optional<int64_t> customerID = std::nullopt) const {
    sales::SalesInvoiceNorm n;
    n.docDate = core::Time::from_unix(1'700'000'000);
    n.fulfillmentMode = "Immediate";
    // Zero or less leaves the branch unset instead of storing an id that cannot exist.
    if (branchID > 0) n.branchID = branchID;
    n.customerID = customerID;
    n.customerTxt = "Buyer";
    n.currencyID = currency;
    n.warehouseID = wh;
    // The header has to agree with the one line and the one payment: 100 + 15 = 115, all of it
    // paid.
    n.subtotal = D(100);
    n.taxTotal = D(15);
    n.netTotal = n.paidTotal = D(115);
    n.lines = {itemLine(item, 1, 100, 15, 60, vatTax, wh)};
    n.lines[0].write.unitPrice = D(100);
    n.payLines = {payLine(115, cash)};
    return n;
  }
  // Stored through PostMasters and not over HTTP, so a test's post is the first request the
  // invoice sees.
  int64_t draft(int64_t branchID, std::optional<int64_t> customerID = std::nullopt) {
    return m->insert(sale(branchID, customerID)).id;
  }
  Reply post(int64_t id) { return call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/post"); }
  // EXPECT, because ASSERT cannot be used in a function that returns a value; after a refused post
  // the id still comes back.
  int64_t posted(int64_t branchID, std::optional<int64_t> customerID = std::nullopt) {
    const int64_t id = draft(branchID, customerID);
    auto r = post(id);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return id;
  }

  // The table name is also the column prefix: "salesInvoice" gives salesInvoiceEInvoiceStatus and
  // salesInvoiceId. The id must be that of a stored row.
  EInvoiceRow row(const std::string& table, int64_t id) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT \"" + table + "EInvoiceStatus\" AS s, \"" + table + "EInvoiceUuid\" AS u, \"" +
                                      table + "EInvoiceQr\" AS q, \"" + table + "EInvoiceError\" AS e, \"" + table +
                                      "EInvoicePayload\" AS p FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?",
                                  {id});
    auto v = [&](int c) { return r->opt_string(c).value_or("<null>"); };
    return {v(0), v(1), v(2), v(3), v(4)};
  }
  EInvoiceRow invoice(int64_t id) { return row("salesInvoice", id); }
  void setInvoice(int64_t id, const std::string& sql, std::vector<db::Value> p = {}) {
    // The id goes last because its mark stands last, after those in the SET list.
    p.push_back(id);
    m->exec("UPDATE \"salesInvoice\" SET " + sql + " WHERE \"salesInvoiceId\" = ?", p);
  }

  std::unique_ptr<PostMasters> m;
  int64_t cash = 0, vatTax = 0, currency = 0, wh = 0, item = 0;
};

}  // namespace qorvan::testsupport
