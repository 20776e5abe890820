/*
 * Inserts accounts, items and their reference rows straight through SQL, then gives tests short
 * ways to build purchase orders and invoices as JSON and send them over HTTP. SetUp keeps the id
 * of each row in a member, and the body builders read those members, so they are of use only after
 * it has run. A document goes from line() into orderBody() or invoiceBody(), then through
 * created(), which posts it and hands back the item of the reply.
 */
#pragma once
// A signed-in installation with what purchase documents refer to: a vendor
// and a customer, a branch, a warehouse, a currency, a 15 % tax, a cost
// centre, and items that may be bought, may not, are blocked or carry
// expiry dates, one with a unit of 12 pieces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "purchases/purchase_invoices.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::purchases::testing {

using nlohmann::json;
namespace ts = qorvan::testsupport;

class PurchaseHttp : public ts::SignedInHttp {
 protected:
  void SetUp() override {
    ts::SignedInHttp::SetUp();
    ensurePurchaseInvoiceSchema(inst.ctx(), inst.db());
    // The account names are test data too: the order list tests search for "noor" and "delta" and
    // expect these two vendors' orders.
    vendor =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Al Noor Trading', 1) "
           "RETURNING \"accountId\"");
    otherVendor =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Delta Supply', 3) "
           "RETURNING \"accountId\"");
    customer =
        id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('A customer', 2) "
           "RETURNING \"accountId\"");
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store A') RETURNING \"warehouseId\"");
    currency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\", \"currencyType\") "
           "VALUES ('Riyal', 1, 0) RETURNING \"currencyId\"");
    tax = id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('VAT', 15) RETURNING \"taxId\"");
    costCenter = id("INSERT INTO \"costCenter\" (\"costCenterTxt\") VALUES ('Ops') RETURNING \"costCenterId\"");
    piece = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('Piece') RETURNING \"iUnitId\"");
    box = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('Box') RETURNING \"iUnitId\"");
    item = newItem("Rice", true, false, false);
    notBuyable = newItem("Sample", false, false, false);
    // Accepts buying like Rice and differs from it in the block flag alone, so a test can tell the
    // block from plain non-acceptance.
    blocked = newItem("Recalled", true, true, false);
    dated = newItem("Milk", true, false, true);
    // Comes after the item and the box, whose ids it ties together.
    boxUnit =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\") "
           "VALUES (?, ?, 12) RETURNING \"itemUnitId\"",
           {item, box});
  }

  int64_t newItem(const std::string& name, bool accept, bool block, bool expiry) {
    return id(
        "INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemIsAcceptBuy\", \"itemIsBlockBuy\", "
        "\"itemHasExpireDate\") VALUES (?, ?, ?, ?, ?) RETURNING \"itemId\"",
        {"C-" + name, name, accept, block, expiry});
  }
  int64_t id(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, p); }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }
  int64_t count(const std::string& sql, db::Params p = {}) {
    // The row is read without a check, so the query must give one, as a COUNT(*) without GROUP BY
    // does even when nothing matches.
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }

  // A line of qty pieces at price.
  json line(double qty = 3, double price = 10, json extra = json::object()) const {
    json l{{"itemId", item}, {"qty", qty}, {"unitPrice", price}};
    // Keys in extra replace the defaults and new ones are added: {"qty", 5} gives 5 pieces, still
    // at price 10.
    l.update(extra);
    return l;
  }
  json orderBody(json extra = json::object()) const {
    json b{{"vendorId", vendor}, {"warehouseId", warehouse}, {"lines", json::array({line()})}};
    // The merge is shallow: "lines" in extra replaces the whole default array instead of adding to
    // it.
    b.update(extra);
    return b;
  }
  json invoiceBody(json extra = json::object()) const {
    json b{{"vendorId", vendor}, {"warehouseId", warehouse}, {"lines", json::array({line()})}};
    b.update(extra);
    return b;
  }

  static std::string path(const std::string& base, int64_t id) { return base + "/" + std::to_string(id); }
  // The item of a 200/201 reply; a refusal fails the test.
  json created(const std::string& target, const json& body, int want = 201) {
    auto r = send("POST", target, body);
    EXPECT_EQ(r.status, want) << r.res.body;
    return r.json().value("item", json::object());
  }
  json order(json extra = json::object()) { return created("/api/v1/purchase-orders", orderBody(extra)); }
  // A new order moved to Confirmed.
  json confirmedOrder(json extra = json::object()) {
    json o = order(extra);
    // The PUT carries the full body with the same extra, so a branch given at creation is sent
    // again. The status is set after the merge and wins over one in extra.
    json b = orderBody(extra);
    b["status"] = "Confirmed";
    auto r = send("PUT", path("/api/v1/purchase-orders", o["id"]), b);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("item", json::object());
  }
  json invoice(json extra = json::object()) { return created("/api/v1/purchase-invoices", invoiceBody(extra)); }

  // Zero until SetUp fills them; GoogleTest makes a new fixture object for each test, so no id
  // carries over.
  int64_t vendor = 0, otherVendor = 0, customer = 0, branch = 0, warehouse = 0, currency = 0, tax = 0, costCenter = 0,
          piece = 0, box = 0, item = 0, notBuyable = 0, blocked = 0, dated = 0, boxUnit = 0;
};

}  // namespace qorvan::purchases::testing
