/*
 * Sets up the database rows a sales invoice refers to, then offers helpers that build and post
 * invoices against them. SetUp runs first and stores the new row ids in the members, which the
 * body builders read, so a body built earlier would name id 0. A test takes the JSON from sale or
 * itemLine, changes what it needs and sends it through create or created. The SQL helpers work on
 * the same installation directly, past the HTTP interface.
 */
#pragma once
// A signed-in installation with the masters an invoice names, and the body
// of a small cash sale to vary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class SalesWrites : public SignedInHttp {
 public:
  void SetUp() override {
    // The base must be set up first, as the request and the inserts below use its session and
    // database. A failed ASSERT here leaves only this function: a derived SetUp that called it
    // goes on with ids still 0.
    SignedInHttp::SetUp();
    // A write ensures every table an invoice names before it checks the body.
    ASSERT_EQ(refusal(send("POST", "/api/v1/sales-invoices", nlohmann::json::object())), "400 branchRequired");
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    currency =
        id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    tax15 = id("INSERT INTO \"tax\" (\"taxTxt\", \"taxPercent\") VALUES ('VAT 15', 15) RETURNING \"taxId\"");
    warehouse = id("INSERT INTO \"warehouse\" (\"warehouseTxt\") VALUES ('Store') RETURNING \"warehouseId\"");
    item =
        id("INSERT INTO \"item\" (\"itemCode\", \"itemTxt\", \"itemAverageCost\") VALUES ('IT-1', 'Tea', 4.5) "
           "RETURNING \"itemId\"");
    cashBox =
        id("INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountStatus\", \"bankAccountAccountCardGLId\") "
           "VALUES ('Till box', 'نشط', 41) RETURNING \"bankAccountId\"");
    cardType =
        id("INSERT INTO \"bankCardType\" (\"bankCardTypeTxt\", \"bankCardTypeCommPercent\", "
           "\"bankCardTypeFixedComm\", \"bankCardTypeTaxPercent\") VALUES ('Mada', 2, 1, 15) "
           "RETURNING \"bankCardTypeId\"");
    // The payment methods come last because they store the ids of the till box and the card type.
    cash = method("Cash", "نقدي (Cash)", cashBox, 0);
    credit = method("On account", "آجل (Credit)", 0, 0);
    card = method("Card", "شبكة / مدى (Point of Sale)", cashBox, cardType);
    giftCard = method("Gift", "بطاقة هدية (Gift Card)", 0, 0);
  }

  int64_t id(const std::string& sql, db::Params p = {}) { return inst.insertID(sql, p); }
  void exec(const std::string& sql, db::Params p = {}) { inst.db()->exec(inst.ctx(), sql, p); }
  // Reads the first column of the first row with no check for a missing one, so pass a query that
  // yields a row, such as a COUNT.
  int64_t count(const std::string& sql, db::Params p = {}) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }
  // An id of 0 or less is stored as NULL: credit passes 0, 0 and so has neither a bank account nor
  // a card type.
  int64_t method(const std::string& txt, const std::string& type, int64_t bankAccount, int64_t cardTypeID) {
    return id(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodCardTypeId\", \"payMethodAccountCardId\", \"payMethodIsActive\", \"payMethodShowInSales\") "
        "VALUES (?, ?, ?, ?, 51, TRUE, TRUE) RETURNING \"payMethodId\"",
        {txt, type, bankAccount > 0 ? db::Value(bankAccount) : db::Value(),
         cardTypeID > 0 ? db::Value(cardTypeID) : db::Value()});
  }
  int64_t party(int type, const std::string& name, const std::string& phone = "") {
    return id(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountPhone1\", \"accountAddress\") "
        "VALUES (?, ?, ?, 'Street 1') RETURNING \"accountId\"",
        {name, type, phone});
  }

  nlohmann::json itemLine(double qty = 3, double price = 10) const {
    return {{"lineKind", "Item"}, {"sourceId", item}, {"qty", qty}, {"unitPrice", price}, {"warehouseId", warehouse}};
  }
  // 3 × 10 less 10 %, taxed at the 15 % master's rate: 31.05, paid in cash.
  nlohmann::json sale() const {
    nlohmann::json line = itemLine();
    line["discountPercent"] = 10;
    line["taxId"] = tax15;
    // The sent rate disagrees with the tax row on purpose of the total: 30 less 3 is 27, and 15 %
    // of that is 4.05, giving 31.05, while a rate of 0 would give 27. A test that changes
    // quantity, price or discount has to change the paid amount too if the two are to match.
    line["taxPercent"] = 0;
    return {{"branchId", branch},
            {"currencyId", currency},
            {"lines", nlohmann::json::array({line})},
            {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", 31.05}}})}};
  }
  Reply create(const nlohmann::json& body) { return send("POST", "/api/v1/sales-invoices", body); }
  // Creates and answers the new invoice's id.
  int64_t created(const nlohmann::json& body) {
    auto r = create(body);
    // EXPECT, since ASSERT can't be used in a function that returns a value; the caller goes on
    // after a wrong status.
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }

  int64_t branch = 0, currency = 0, tax15 = 0, warehouse = 0, item = 0, cashBox = 0, cardType = 0;
  int64_t cash = 0, credit = 0, card = 0, giftCard = 0;
};

}  // namespace qorvan::testsupport
