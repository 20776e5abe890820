/*
 * Builds the data and request bodies that the quote and order tests share. SetUp adds its rows
 * after those of the base fixture, so the ids are filled before a test body runs. The body
 * builders read those ids, and the request helpers take the root path of quotes or of orders, so
 * one test can loop over both kinds.
 */
#pragma once
// The invoice masters with two customers, a second item with a unit row,
// and short ways to write and read quotes and orders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "catalog/lookup_masters.hpp"
#include "invoice_writes_fixture.hpp"

namespace qorvan::testsupport {

class SalesCommHttp : public SalesWrites {
 public:
  void SetUp() override {
    SalesWrites::SetUp();
    catalog::ensureIUnitSchema(inst.ctx(), inst.db());
    acme = party(2, "Acme Trading");
    beta = party(2, "Beta Stores");
    // The name is stored with its outer spaces, so a test that reads back "Box" shows that answers
    // trim it.
    box = id("INSERT INTO \"iUnit\" (\"iUnitTxt\") VALUES ('  Box ') RETURNING \"iUnitId\"");
    item2 = id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\") VALUES ('IT-2', 'Sugar') RETURNING \"itemId\"");
    item2Box =
        id("INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\") "
           "VALUES (?, ?, 12) RETURNING \"itemUnitId\"",
           {item2, box});
  }

  static nlohmann::json line(int64_t itemID, double qty, double price) {
    return {{"itemId", itemID}, {"qty", qty}, {"unitPrice", price}};
  }
  nlohmann::json doc(nlohmann::json lines) const {
    return {{"customerId", acme}, {"branchId", branch}, {"warehouseId", warehouse}, {"lines", std::move(lines)}};
  }
  // Totals 17.5 (2 x 5 + 1 x 7.5), a figure some tests compare with.
  nlohmann::json twoLines() const { return doc({line(item, 2, 5), line(item2, 1, 7.5)}); }

  // "/api/v1/sales-quotes" or "/api/v1/sales-orders".
  Reply save(const std::string& root, const nlohmann::json& body, int64_t id = 0) {
    return id ? send("PUT", root + "/" + std::to_string(id), body) : send("POST", root, body);
  }
  // Saves and answers the stored item.
  nlohmann::json saved(const std::string& root, const nlohmann::json& body, int64_t id = 0) {
    auto r = save(root, body, id);
    // EXPECT, as the ASSERT macros need a function that returns void; after a failed save the next
    // line still runs.
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"];
  }
  Reply step(const std::string& root, int64_t id, const std::string& action) {
    return call("POST", root + "/" + std::to_string(id) + "/" + action);
  }
  Reply read(const std::string& root, int64_t id) { return get(root + "/" + std::to_string(id)); }

  static inline const std::string kQuotes = "/api/v1/sales-quotes";
  static inline const std::string kOrders = "/api/v1/sales-orders";
  int64_t acme = 0, beta = 0, box = 0, item2 = 0, item2Box = 0;
};

}  // namespace qorvan::testsupport
