#pragma once
// A signed-in installation with a dispatcher of branch "Main" (the three
// delivery tokens), a clerk without them, a user without a branch, and invoices written straight into the table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "auth/permission_store.hpp"
#include "db/querier.hpp"
#include "invoice_writes_fixture.hpp"
#include "org/delivery_zones.hpp"
#include "sales/delivery_schema.hpp"

namespace qorvan::testsupport {

class DeliveryHttp : public SalesWrites {
 public:
  void SetUp() override {
    SalesWrites::SetUp();
    prepareOwnersRole(inst);
    sales::ensureSalesInvoiceDeliveryColumns(inst.ctx(), inst.db());
    org::ensureDeliveryZoneSchema(inst.ctx(), inst.db());
    otherBranch = id("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
    const std::vector<std::string> all{"delivery.view", "delivery.assign", "delivery.transition"};
    dispatcher = user("dispatch", branch, all);
    // Every delivery token stands for the others: a clerk of the branch
    // without any of them.
    viewer = user("clerk", branch, {"ops.service"});
    noBranch = user("roamer", 0, all);
    otherDispatcher = user("north", otherBranch, all);
  }

  // Signs in a user of the branch (0: none) with a profile of the tokens.
  std::string user(const std::string& name, int64_t branchID, const std::vector<std::string>& tokens) {
    const int64_t profile =
        id("INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES (?) "
           "RETURNING \"userPermissionId\"",
           {name});
    auth::syncPermissionTokenRowsFromTokens(inst.ctx(), db::Querier(inst.db()), profile, tokens, std::nullopt);
    NewUser u{.username = name,
              .password = name + "-pw-1",
              .roleID = addEveryMenuRole(inst, name + " desk"),
              .permissionID = profile};
    if (branchID > 0) u.branchID = branchID;
    inst.addUser(u);
    return signInThrough(*router, inst, name, name + "-pw-1");
  }

  Reply as(const std::string& tok, const std::string& method, const std::string& target,
           const nlohmann::json& body = nullptr) {
    return serve(*router, method, "/api/v1" + target, tok, body.is_null() ? std::string() : body.dump());
  }

  // An invoice of the branch, "Delivery" unless told otherwise.
  int64_t invoice(const std::string& mode = "Delivery", const std::string& status = "Draft", int64_t branchID = 0,
                  double net = 150, double paid = 100, int64_t customerCard = 0) {
    ++invoices;
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceFulfillmentMode\", \"salesInvoiceStatus\", \"salesInvoiceNetTotal\", "
        "\"salesInvoicePaidTotal\", \"salesInvoiceCreditTotal\", \"salesInvoiceCustomerTxt\", "
        "\"salesInvoiceCustomerAddress\", \"salesInvoiceCustomerPhone1\", \"salesInvoiceCustomerAccountCardId\") "
        "VALUES (?, ?, ?, ?, ?, ?, 0, 'Nadia', 'Palm street 4', '0500', ?) RETURNING \"salesInvoiceId\"",
        {fmt::format("SI-{:05}", invoices), branchID > 0 ? branchID : branch, mode, status, D(net), D(paid),
         customerCard > 0 ? db::Value(customerCard) : db::Value()});
  }
  // A delivery made through the route; its id.
  int64_t delivery(int64_t invoiceID, nlohmann::json body = nlohmann::json::object(), const std::string* tok = nullptr) {
    body["salesInvoiceId"] = invoiceID;
    auto r = as(tok ? *tok : dispatcher, "POST", "/sales-deliveries", body);
    EXPECT_TRUE(r.status == 201 || r.status == 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  std::string status(int64_t deliveryID) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"salesDeliveryStatus\" FROM \"salesDelivery\" WHERE \"salesDeliveryId\" = ?",
                    {deliveryID})
        ->get_string(0);
  }
  int64_t historyRows(int64_t deliveryID) {
    return count("SELECT COUNT(*) FROM \"salesDeliveryStatusHistory\" WHERE \"salesDeliveryId\" = ?", {deliveryID});
  }
  static core::Decimal D(double v) { return core::Decimal::from_double(v); }

  int64_t otherBranch = 0;
  int invoices = 0;
  std::string dispatcher, viewer, noBranch, otherDispatcher;
};

}  // namespace qorvan::testsupport
