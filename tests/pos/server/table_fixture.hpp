#pragma once
// The point-of-sale installation with a restaurant: a waiter of the branch
// holding the service, floor and settle tokens, and direct writes of the
// dining tables, visits, checks, invoices and kitchen rows the table and
// check routes read.
#include <string>

#include "pos_fixture.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::testsupport {

class TableHttp : public PosHttp {
 public:
  void SetUp() override {
    PosHttp::SetUp();
    restaurant::ensureRestaurantOpsSchema(inst.ctx(), inst.db());
    sales::ensureSalesInvoiceSchema(inst.ctx(), inst.db());
    waiter = user("waiter", branch, {"ops.service", "restaurant.floor", "restaurant.settle"}, &waiterID);
  }

  struct TableSpec {
    std::string name, number;
    db::Value branch;  // the fixture's branch when left null by branchless
    db::Value mergeable = true;
    bool active = true;
    bool branchless = false;
  };
  int64_t table(const TableSpec& t) {
    return id(
        "INSERT INTO \"diningTable\" (\"diningTableTxt\", \"diningTableNumber\", \"diningTableBranchId\", "
        "\"diningTableIsMergeable\", \"diningTableIsActive\") VALUES (?, ?, ?, ?, ?) RETURNING \"diningTableId\"",
        {t.name, t.number,
         t.branchless         ? db::Value()
         : t.branch.is_null() ? db::Value(branch)
                              : t.branch,
         t.mergeable, t.active});
  }
  int64_t table(const std::string& name) { return table(TableSpec{.name = name}); }

  // An Open visit of the branch at the table (opened 30 minutes ago).
  int64_t visit(int64_t tableID, int64_t branchID = 0, const std::string& status = "Open") {
    return id(
        "INSERT INTO \"diningTableVisit\" (\"diningTableVisitBranchId\", \"diningTableVisitDiningTableId\", "
        "\"diningTableVisitSessionId\", \"diningTableVisitTableLabel\", \"diningTableVisitStatus\", "
        "\"diningTableVisitOpenedAt\", \"diningTableVisitNextCheckNo\") VALUES (?, ?, 11, 'Seat', ?, "
        "DATEADD(-30 MINUTE TO CURRENT_TIMESTAMP), 0) RETURNING \"diningTableVisitId\"",
        {branchID > 0 ? branchID : branch, tableID, status});
  }

  struct OrderSpec {
    db::Value visit, table, invoice;
    std::string kitchen = "Sent";
    int64_t session = 11, guests = 2, checkNo = 0;
    db::Value branch;  // the fixture's branch when null
  };
  int64_t order(const OrderSpec& o) {
    return id(
        "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
        "\"posActiveOrderVisitId\", \"posActiveOrderDiningTableId\", \"posActiveOrderSalesInvoiceId\", "
        "\"posActiveOrderKitchenStatus\", \"posActiveOrderGuests\", \"posActiveOrderCheckNo\", "
        "\"posActiveOrderTableLabel\", \"posActiveOrderUserId\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'Seat', 1) "
        "RETURNING \"posActiveOrderId\"",
        {o.branch.is_null() ? db::Value(branch) : o.branch, o.session, o.visit, o.table, o.invoice, o.kitchen, o.guests,
         o.checkNo});
  }

  // An invoice of the status with one line per net amount (tax a tenth,
  // sort orders 1, 2, ...).
  int64_t invoice(const std::string& status, db::Value tableID, const std::vector<double>& nets = {}) {
    const int64_t inv =
        id("INSERT INTO \"salesInvoice\" (\"salesInvoiceStatus\", \"salesInvoiceBranchId\", "
           "\"salesInvoiceDiningTableId\") VALUES (?, ?, ?) RETURNING \"salesInvoiceId\"",
           {status, branch, tableID});
    int sort = 0;
    for (double net : nets) {
      const core::Decimal n = core::Decimal::from_double(net);
      const core::Decimal tax = core::Decimal::from_double(net / 10);
      exec(
          "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineTxt\", \"salesInvoiceLineNet\", "
          "\"salesInvoiceLineDiscountAmount\", \"salesInvoiceLineTax\", \"salesInvoiceLineTotal\", "
          "\"salesInvoiceLineSortOrder\") VALUES (?, 'Dish', ?, 1, ?, ?, ?)",
          {inv, n, tax, n + tax, ++sort});
    }
    return inv;
  }
  int64_t batch(int64_t orderID, db::Value tableID) {
    return id(
        "INSERT INTO \"productionBatch\" (\"productionBatchActiveOrderId\", \"productionBatchDiningTableId\") "
        "VALUES (?, ?) RETURNING \"productionBatchId\"",
        {orderID, tableID});
  }
  int64_t ticket(int64_t orderID, db::Value tableID) {
    return id(
        "INSERT INTO \"productionTicket\" (\"productionTicketActiveOrderId\", \"productionTicketDiningTableId\") "
        "VALUES (?, ?) RETURNING \"productionTicketId\"",
        {orderID, tableID});
  }

  // One column of one row as text ("<null>" for NULL, "<none>" without a row).
  std::string col(const std::string& table, const std::string& column, int64_t rowID) {
    return text("SELECT CAST(\"" + column + "\" AS VARCHAR(300)) FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?",
                {rowID});
  }

  std::string waiter;
  int64_t waiterID = 0;
};

}  // namespace qorvan::testsupport
