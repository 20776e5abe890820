#pragma once
// The workshop routes on a signed-in installation of the workshop activity:
// a counter clerk holding "maintenance.request.create", a viewer without it,
// two customers, a vendor and an item company, made after a first device list
// has brought the workshop's tables up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "banking/bank_accounts.hpp"
#include "banking/payment_method_schema.hpp"
#include "ledger/journal_schema.hpp"
#include "org/currencies.hpp"
#include "db/querier.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::testsupport {

class WorkshopHttp : public SignedInHttp {
 protected:
  void SetUp() override {
    SignedInHttp::SetUp();
    createUserJoinTables(inst.ctx(), inst.db());
    inst.addUser({.username = "owner", .password = "owner-pw-1", .roleID = prepareOwnersRole(inst)});
    owner = signInThrough(*router, inst, "owner", "owner-pw-1");
    auto a = serve(*router, "PUT", "/api/v1/install/system-activity", owner, R"({"systemActivity":"salesMaintenance"})");
    ASSERT_EQ(a.status, 200) << a.res.body;
    branch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    clerk = user("clerk", branch, {"maintenance.request.create"});
    viewer = user("viewer", branch, {"maintenance.ticket.view"});
    auto r = as(clerk, "GET", "/customer-devices");
    ASSERT_EQ(r.status, 200) << r.res.body;
    customer = party("Hala", 2);
    customer2 = party("Omar", 2);
    vendor = party("Parts Co", 5);
    company = id("INSERT INTO \"iCompany\" (\"iCompanyTxt\") VALUES ('ACME') RETURNING \"iCompanyId\"");
  }

  int64_t id(const std::string& sql, db::Params params = {}) { return inst.insertID(sql, std::move(params)); }
  void exec(const std::string& sql, db::Params params = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    tx.exec(inst.ctx(), sql, std::move(params));
    tx.commit();
  }
  int64_t count(const std::string& sql, db::Params params = {}) {
    return inst.db()->query_row(inst.ctx(), sql, std::move(params))->get_int64(0);
  }
  std::string text(const std::string& sql, db::Params params = {}) {
    auto r = inst.db()->query_row(inst.ctx(), sql, std::move(params));
    return r ? r->opt_string(0).value_or("<null>") : "<none>";
  }
  int64_t party(const std::string& name, int type) {
    return id("INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES (?, ?) RETURNING \"accountId\"",
              {name, type});
  }

  // Signs in a user of the branch (0: none) whose profile holds the tokens.
  std::string user(const std::string& name, int64_t branchID, const std::vector<std::string>& tokens) {
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) "
           "RETURNING \"userPermissionId\"",
           {name + " desk"});
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    NewUser u{.username = name,
              .password = name + "-pw-1",
              .roleID = addEveryMenuRole(inst, name + " role"),
              .permissionID = profile};
    if (branchID > 0) u.branchID = branchID;
    inst.addUser(u);
    return signInThrough(*router, inst, name, name + "-pw-1");
  }

  Reply as(const std::string& tok, const std::string& method, const std::string& target,
           const nlohmann::json& body = nullptr) {
    return serve(*router, method, "/api/v1" + target, tok, body.is_null() ? std::string() : body.dump());
  }
  // The body as raw text, for numbers a double cannot hold.
  Reply asText(const std::string& tok, const std::string& method, const std::string& target, const std::string& body) {
    return serve(*router, method, "/api/v1" + target, tok, body);
  }
  Reply asClerk(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr) {
    return as(clerk, method, target, body);
  }

  // A device body of the customer with the serial, with the keys given over it.
  nlohmann::json device(const std::string& serial, const nlohmann::json& more = nlohmann::json::object()) const {
    nlohmann::json b = {{"customerId", customer}, {"serial", serial}, {"model", "X1"}};
    b.update(more);
    return b;
  }
  // Registers the device; its id.
  int64_t create(const nlohmann::json& body) {
    auto r = asClerk("POST", "/customer-devices", body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  // A repair request row of the device in the status.
  int64_t request(int64_t deviceID, const std::string& status, int64_t seq, int64_t customerID = 0) {
    return id(
        "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestBranchId\", "
        "\"maintenanceRequestCustomerId\", \"maintenanceRequestCustomerDeviceId\", \"maintenanceRequestStatus\") "
        "VALUES (?, ?, ?, ?, ?) RETURNING \"maintenanceRequestId\"",
        {seq, branch, customerID > 0 ? customerID : customer, deviceID, status});
  }
  // A sales invoice of the customer in the status; its id.
  int64_t invoice(int64_t customerID, const std::string& status) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerId\", "
        "\"salesInvoiceStatus\") VALUES (?, ?, ?) RETURNING \"salesInvoiceId\"",
        {"SI-" + std::to_string(++invoices), customerID, status});
  }
  // A cash box with its card, a cash method paying into it, revenue by the
  // seed code "41", a currency, and customers with their receivable card.
  void setUpMoney() {
    auto& c = inst.ctx();
    banking::ensurePaymentMethodSchema(c, inst.db());
    banking::ensureBankAccountSchema(c, inst.db());
    ledger::ensureJournalSchema(c, inst.db());
    org::ensureCurrencySchema(c, inst.db());
    card("41", "Revenue");
    cashCard = card("111", "Cash");
    receivable = card("121", "Receivables");
    id("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('SAR', 0) RETURNING \"currencyId\"");
    box = id(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", \"bankAccountAccountCardGLId\", "
        "\"bankAccountStatus\", \"bankAccountIsDeleted\") VALUES ('Till', ?, ?, 'نشط', FALSE) RETURNING \"bankAccountId\"",
        {std::string(banking::kFormCashBox), cashCard});
    cash =
        id("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodIsActive\", "
           "\"payMethodShowInSales\", \"payMethodBankAccountId\", \"payMethodAccountCardId\") VALUES ('Cash', "
           "'نقدي (Cash)', TRUE, TRUE, ?, ?) RETURNING \"payMethodId\"",
           {box, cashCard});
    exec("UPDATE \"account\" SET \"accountAccountCardId\" = ?", {receivable});
  }
  int64_t card(const std::string& code, const std::string& name, const std::string& type = "detail") {
    return id(
        "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", \"accountCardType\") VALUES (?, ?, "
        "?) RETURNING \"accountCardId\"",
        {code, name, type});
  }

  static std::string path(int64_t deviceID) { return "/customer-devices/" + std::to_string(deviceID); }

  int64_t branch = 0, customer = 0, customer2 = 0, vendor = 0, company = 0, invoices = 0;
  int64_t cashCard = 0, receivable = 0, box = 0, cash = 0;
  std::string owner, clerk, viewer;
};

}  // namespace qorvan::testsupport
