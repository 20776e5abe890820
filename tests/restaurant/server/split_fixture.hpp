/*
 * Builds the rows a check split works on, sends the split request and reads back what it left in
 * the database. A test usually inserts an invoice, adds lines to it, ties an active order to it
 * with check(), and posts a body made by groups() and move(). The rows are written by direct SQL,
 * so a test can also set up states such as another branch or an order without an invoice. Reads
 * come back as plain texts and counts, which a test can take before and after a split and compare.
 */
#pragma once
// Checks to split: a draft invoice with its lines, the active order that
// carries it, a settler who may split, and reads of what a split left.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kitchen_fixture.hpp"

namespace qorvan::testsupport {

class SplitHttp : public KitchenHttp {
 public:
  void SetUp() override {
    KitchenHttp::SetUp();
    // The settler is the default caller of split(); pass another token there to test what a user
    // with other permissions gets.
    settler = user("settler", branch, {"restaurant.settle", "restaurant.floor"}, &settlerID);
  }
  // A live invoice of the branch at the fixture's table; numbered FX-1
  // onwards (outside the automatic numbers) unless given.
  int64_t invoice(const std::string& status = "Draft", std::string number = "") {
    // The counter moves on only for generated numbers, so a test that passes its own does not
    // shift the FX sequence.
    if (number.empty()) number = "FX-" + std::to_string(++numbered);
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", "
        "\"salesInvoiceBranchId\", \"salesInvoiceCustomerTxt\", \"salesInvoiceDiningTableId\", "
        "\"salesInvoiceGuests\", \"salesInvoiceStatus\", \"salesInvoiceIsDeleted\") "
        "VALUES (?, CURRENT_DATE, ?, 'Walk-in', ?, 4, ?, FALSE) RETURNING \"salesInvoiceId\"",
        {number, branch, diningTable, status});
  }
  // Quantity and total are decimal texts cast in SQL, so they never pass through a double. The
  // base quantity equals the quantity at rate 1, and net equals total because the tax is 0. The
  // unit price is fixed at 10 and not checked against the total: for a consistent line pass "2"
  // with "20".
  int64_t line(int64_t inv, const std::string& qty, const std::string& total, const std::string& txt = "Soup") {
    return id(
        "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", "
        "\"salesInvoiceLineTxt\", \"salesInvoiceLineQty\", \"salesInvoiceLineQtyBase\", "
        "\"salesInvoiceLineConversionRate\", \"salesInvoiceLineUnitPrice\", \"salesInvoiceLineNet\", "
        "\"salesInvoiceLineTax\", \"salesInvoiceLineTotal\", \"salesInvoiceLineDiscountAmount\", "
        "\"salesInvoiceLineIsDeleted\") VALUES (?, 'Item', ?, CAST(? AS DECIMAL(18,6)), "
        "CAST(? AS DECIMAL(18,6)), 1, 10, CAST(? AS DECIMAL(18,6)), 0, CAST(? AS DECIMAL(18,6)), 0, FALSE) "
        "RETURNING \"salesInvoiceLineId\"",
        {inv, txt, qty, qty, total, total});
  }
  // Fields left empty are stored as NULL, except branchID, which falls back to the fixture's
  // branch.
  struct CheckOpts {
    std::optional<int64_t> table, visit, checkNo;
    std::string fulfillment = "Pickup", kitchen = "Sent", commercial = "Fired";
    std::optional<int64_t> branchID;
  };
  int64_t check(std::optional<int64_t> inv, CheckOpts o) {
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderDiningTableId\", "
        "\"posActiveOrderTableLabel\", \"posActiveOrderSalesInvoiceId\", \"posActiveOrderGuests\", "
        "\"posActiveOrderVisitId\", \"posActiveOrderCheckNo\", \"posActiveOrderFulfillment\", "
        "\"posActiveOrderKitchenStatus\", \"posActiveOrderCommercialStatus\", \"posActiveOrderIsDeleted\") "
        "VALUES (?, ?, 'Window', ?, 4, ?, ?, ?, ?, ?, FALSE) RETURNING \"posActiveOrderId\"",
        {o.branchID.value_or(branch), o.table, inv, o.visit, o.checkNo, o.fulfillment, o.kitchen, o.commercial});
  }
  Reply split(const nlohmann::json& body, const std::string& tok = "") {
    return as(tok.empty() ? settler : tok, "POST", "/pos/active-orders/split-check", body);
  }
  static nlohmann::json move(int64_t lineID, double qty) { return {{"salesInvoiceDetailId", lineID}, {"qty", qty}}; }
  static nlohmann::json groups(int64_t order, nlohmann::json gs) {
    return {{"sourceActiveOrderId", order}, {"groups", std::move(gs)}};
  }
  // The live lines of an invoice as "qty/total" texts, in id order.
  std::vector<std::string> lines(int64_t inv) {
    // IS DISTINCT FROM TRUE also keeps lines whose deleted flag is NULL, which a plain "= FALSE"
    // would drop.
    std::vector<std::string> out;
    db::Rows r = inst.db()->query(inst.ctx(),
                                  "SELECT CAST(\"salesInvoiceLineQty\" AS VARCHAR(40)) || '/' || "
                                  "CAST(\"salesInvoiceLineTotal\" AS VARCHAR(40)) FROM \"salesInvoiceLine\" "
                                  "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE "
                                  "ORDER BY \"salesInvoiceLineId\"",
                                  {inv});
    while (r.next()) out.push_back(r.get_string(0));
    return out;
  }
  std::string netTotal(int64_t inv) {
    return text(
        "SELECT CAST(\"salesInvoiceNetTotal\" AS VARCHAR(40)) FROM \"salesInvoice\" "
        "WHERE \"salesInvoiceId\" = ?",
        {inv});
  }
  int64_t invoiceOf(int64_t order) {
    return count("SELECT \"posActiveOrderSalesInvoiceId\" FROM \"posActiveOrder\" WHERE \"posActiveOrderId\" = ?",
                 {order});
  }
  // Every column of the order row that a split must leave, as one text.
  std::string orderRowText(int64_t order) {
    return text(
        "SELECT COALESCE(\"posActiveOrderGuests\", -1) || '/' || COALESCE(\"posActiveOrderVisitId\", -1) || "
        "'/' || COALESCE(\"posActiveOrderKitchenStatus\", '-') || '/' || "
        "COALESCE(\"posActiveOrderCommercialStatus\", '-') || '/' || "
        "COALESCE(CAST(\"posActiveOrderDateTime\" AS VARCHAR(30)), '-') FROM \"posActiveOrder\" "
        "WHERE \"posActiveOrderId\" = ?",
        {order});
  }
  // Deleted rows count too, so a difference between two calls shows rows inserted, not rows that
  // were merely flagged.
  int64_t invoices() { return count("SELECT COUNT(*) FROM \"salesInvoice\""); }
  int64_t orders() { return count("SELECT COUNT(*) FROM \"posActiveOrder\""); }

  std::string settler;
  int64_t settlerID = 0;
  int numbered = 0;
};

}  // namespace qorvan::testsupport
