/*
 * Fills a workshop database with demo rows: maintenance requests in several stages, their devices,
 * tickets, lines, a material request, a deposit invoice and device warranties. Each wave seed
 * looks for its receipt number first and does nothing when an undeleted request carries it.
 * Otherwise it resolves the cash customer, a device type and a device, then inserts the request
 * and what hangs on it. Inserts that need an id back go through seedInsertReturningID, which joins
 * the caller's transaction or commits one of its own. The deposit seed differs: it takes the
 * database itself, prepares schemas and then opens its own transaction. Missing base data ends a
 * wave seed with an error, while the warranty seeds pass over some gaps in silence.
 */
#include "workshop/server/demo_seeds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "banking/payment_method_types.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/number_claims.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/invoice_schema.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/workbench.hpp"

namespace qorvan::workshop {
namespace {

// Looked up through lookupSeedAccountIDByCode, so an account code differing only in case or outer
// spaces still matches.
constexpr std::string_view kCashCustomer = "CASH-CUST";
constexpr std::string_view kDemoProblem = "عطل تجريبي — جاهز للإسناد (موجة 2).";
// Counts tries, not retries: the clash on the 64th insert is thrown to the caller.
constexpr int kSeqAttempts = 64;

// A type of its own lets a caller tell a database without the needed base data from a statement
// that failed.
[[noreturn]] void fail(std::string text) { throw DemoSeedPrerequisiteMissing(std::move(text)); }

// Zero and negative ids mean branch 1: 0 and -3 give 1, 7 stays 7.
int64_t branchOr1(int64_t branchID) { return branchID > 0 ? branchID : 1; }

// A soft-deleted request does not count, so its demo is seeded again on the next run. IS DISTINCT
// FROM TRUE also takes a NULL flag as not deleted, here and in the other lookups. The stored
// receipt is trimmed but the argument is not, so pass it without outer spaces.
bool demoRequestExists(const core::Context& ctx, const db::Querier& ex, std::string_view receipt) {
  return ex
      .query_row(ctx,
                 "SELECT FIRST 1 1 FROM \"maintenanceRequest\" WHERE TRIM(\"maintenanceRequestReceiptNo\") = ? AND "
                 "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                 {std::string(receipt)})
      .has_value();
}

// The seed customer; the prefix names the seed in its errors.
int64_t seedCustomer(const core::Context& ctx, const db::Querier& ex, std::string_view prefix,
                     std::string_view missingHint = "") {
  int64_t id = 0;
  try {
    id = lookupSeedAccountIDByCode(ctx, ex, 2, kCashCustomer);
  } catch (const core::Error& e) {
    // Only a failed lookup is wrapped here; a lookup that finds nothing returns 0 and is handled
    // below, outside the try, so its message gets the prefix once.
    throw core::Error(std::string(prefix) + ": ", e);
  }
  // The hint is appended as it stands and must bring its own leading space. Wave 2 thus reads
  // "maintenanceWave2SeedCustomer: cash customer missing (run activity extras seed)".
  if (id <= 0) fail(std::string(prefix) + ": cash customer missing" + std::string(missingHint));
  return id;
}

// Holds views, not copies, so the texts must outlive the call; the seeds pass literals.
// insertDemoRequest does not read the serial: it serves the device, which has to exist before the
// request. Amounts left out are stored as 0, and a payment method of 0 as NULL.
struct DemoRequest {
  std::string_view receipt, serial, status, problem;
  double estimate = 0, deposit = 0;
  int64_t paymentMethodID = 0;
};

// The request under the branch's next number; a clash on the number steps
// past the greatest one, as intake does.
int64_t insertDemoRequest(const core::Context& ctx, const db::Querier& ex, int64_t branchID, int64_t customerID,
                          int64_t deviceID, const DemoRequest& d) {
  int64_t seq = nextSeedMaintenanceRequestSeq(ctx, ex, branchID);
  // No loop condition: it ends by the return of the new id or by the throw below.
  for (int attempt = 1;; ++attempt) {
    try {
      // Outside a transaction each try runs in a new one from seedInsertReturningID, so a clash
      // does not carry over into the next try.
      return seedInsertReturningID(
          ctx, ex,
          "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestReceiptNo\", "
          "\"maintenanceRequestCustomerId\", \"maintenanceRequestCustomerDeviceId\", "
          "\"maintenanceRequestProblemDescription\", \"maintenanceRequestEstimatedCost\", "
          "\"maintenanceRequestDepositAmount\", \"maintenanceRequestPaymentMethodId\", \"maintenanceRequestReceivedAt\", "
          "\"maintenanceRequestStatus\", \"maintenanceRequestBranchId\", \"maintenanceRequestServiceLocationKind\", "
          "\"maintenanceRequestIsDeleted\", \"maintenanceRequestUserId\", \"maintenanceRequestDateTime\") VALUES (?, ?, ?, "
          "?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, 'Shop', FALSE, 1, CURRENT_TIMESTAMP) RETURNING "
          "\"maintenanceRequestId\"",
          {seq, std::string(d.receipt), customerID, deviceID, std::string(d.problem),
           core::Decimal::from_double(d.estimate), core::Decimal::from_double(d.deposit),
           d.paymentMethodID > 0 ? db::Value(d.paymentMethodID) : db::Value(), std::string(d.status), branchID});
    } catch (const core::Error& e) {
      // Errors other than a unique clash are not retried, since a new number would not cure them.
      if (attempt >= kSeqAttempts || !db::isUniqueConstraintErr(&e)) throw;
    }
    // The fresh read alone may return the number that just clashed, for example when the other row
    // is not visible yet. If 8 clashed and the read gives 8 again, 9 is tried; if it gives 12, 12
    // is tried. The number therefore grows with each attempt.
    seq = std::max(nextSeedMaintenanceRequestSeq(ctx, ex, branchID), seq + 1);
  }
}

// Customer, device type, device and request of a request seed.
int64_t seedRequest(const core::Context& ctx, const db::Querier& ex, int64_t branchID, std::string_view prefix,
                    const DemoRequest& d, std::string_view hint = "") {
  // The order follows the ids: the device needs customer and type, the request needs customer and
  // device. If a later step fails after the device was committed, the next run finds that device
  // by its serial and uses it again.
  const int64_t customer = seedCustomer(ctx, ex, prefix, hint);
  const int64_t type = lookupFirstDeviceTypeID(ctx, ex);
  const int64_t device = insertSeedCustomerDevice(ctx, ex, customer, type, 0, d.serial);
  return insertDemoRequest(ctx, ex, branchOr1(branchID), customer, device, d);
}

// Both extra texts are pasted into the SQL, so they must start with a comma, list columns and
// values in the same order and come from code, not from input. The values in extra bind after the
// request id and the status: with ", ?, CURRENT_TIMESTAMP" the single extra value is the third
// parameter. The technician and the writing user are fixed to user 1.
int64_t insertDemoTicket(const core::Context& ctx, const db::Querier& ex, int64_t requestID, std::string_view status,
                         const std::string& extraCols, const std::string& extraVals, std::vector<db::Value> extra) {
  std::vector<db::Value> params{requestID, std::string(status)};
  for (auto& v : extra) params.push_back(std::move(v));
  return seedInsertReturningID(
      ctx, ex,
      "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
      "\"maintenanceTicketTechnicianUserId\", \"maintenanceTicketStatus\", "
      "\"maintenanceTicketAssignedAt\", \"maintenanceTicketStartedAt\", \"maintenanceTicketIsDeleted\", "
      "\"maintenanceTicketUserId\", \"maintenanceTicketDateTime\"" +
          extraCols + ") VALUES (?, 1, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, FALSE, 1, CURRENT_TIMESTAMP" +
          extraVals + ") RETURNING \"maintenanceTicketId\"",
      params);
}

}  // namespace

// The statement must have a RETURNING clause with the id as its first column, as only column 0 is
// read.
int64_t seedInsertReturningID(const core::Context& ctx, const db::Querier& ex, std::string_view sql, db::Params params) {
  std::optional<db::Row> r;
  // Within a caller's transaction the row stays uncommitted and its fate is the caller's; without
  // one, the insert is committed here before the id is handed out.
  if (ex.in_tx()) {
    r = ex.query_row(ctx, sql, params);
  } else {
    db::Tx tx = ex.db()->begin(ctx, db::TxOptions::read_write());
    // The row is kept in r, declared outside this block, because the id is read after the
    // transaction object is gone.
    r = tx.query_row(ctx, sql, params);
    tx.commit();
  }
  if (!r) handler::failNoRows();
  return r->get_int64(0);
}

// Both sides are trimmed and put in upper case, so " cash-cust " finds "CASH-CUST". The CAST gives
// the parameter a type, which it lacks as a bare argument of UPPER. Of several matches the lowest
// id wins. Nothing found gives 0, and the caller decides whether that is an error.
int64_t lookupSeedAccountIDByCode(const core::Context& ctx, const db::Querier& ex, int accountType,
                                  std::string_view code) {
  auto r = ex.query_row(ctx,
                        "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = ? AND "
                        "UPPER(TRIM(\"accountCode\")) = UPPER(CAST(? AS VARCHAR(222))) AND \"accountIsDeleted\" IS "
                        "DISTINCT FROM TRUE ORDER BY \"accountId\"",
                        {accountType, core::text::trimmed(code)});
  return r ? r->get_int64(0) : 0;
}

int64_t lookupFirstDeviceTypeID(const core::Context& ctx, const db::Querier& ex) {
  auto r = ex.query_row(ctx,
                        "SELECT FIRST 1 \"deviceTypeId\" FROM \"deviceType\" WHERE \"deviceTypeIsDeleted\" IS DISTINCT "
                        "FROM TRUE ORDER BY \"deviceTypeId\"");
  // Throws instead of returning 0, so callers use the id unchecked. The text names wave 2
  // whichever seed asked.
  if (!r) fail("maintenanceWave2SeedDeviceType: no device types");
  return r->get_int64(0);
}

// Customer and serial together identify the device, which makes repeated seeding harmless to the
// device list. The model and the 'None' warranty are written on insert; the warranty seeds change
// the kind afterwards.
int64_t insertSeedCustomerDevice(const core::Context& ctx, const db::Querier& ex, int64_t customerID,
                                 int64_t deviceTypeID, int64_t companyID, std::string_view serial) {
  const std::string s = core::text::trimmed(serial);
  auto found =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"customerDeviceId\" FROM \"customerDevice\" WHERE \"customerDeviceCustomerId\" "
                   "= ? AND UPPER(TRIM(\"customerDeviceSerial\")) = UPPER(CAST(? AS VARCHAR(222))) AND "
                   "\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"customerDeviceId\"",
                   {customerID, s});
  // A device already there is returned as it is: the type and company passed in are not written to
  // it.
  if (found) return found->get_int64(0);
  return seedInsertReturningID(
      ctx, ex,
      "INSERT INTO \"customerDevice\" (\"customerDeviceCustomerId\", \"customerDeviceTypeTxtId\", "
      "\"customerDeviceCompanyId\", \"customerDeviceModel\", \"customerDeviceSerial\", "
      "\"customerDeviceWarrantyKind\", \"customerDeviceIsDeleted\", \"customerDeviceUserId\", "
      "\"customerDeviceDateTime\") VALUES (?, ?, ?, 'W2', ?, 'None', FALSE, 1, CURRENT_TIMESTAMP) "
      "RETURNING \"customerDeviceId\"",
      {customerID, deviceTypeID > 0 ? db::Value(deviceTypeID) : db::Value(),
       companyID > 0 ? db::Value(companyID) : db::Value(), s});
}

// Reads without reserving: two callers can get the same number, which is why insertDemoRequest
// retries on a clash.
int64_t nextSeedMaintenanceRequestSeq(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  return greatestMaintenanceRequestSeq(ctx, ex, branchID) + 1;
}

// The newest posted invoice by id, or 0 when there is none or the customer id is not positive.
// Drafts and other states are passed over by the 'Posted' test.
int64_t lookupSeedPostedSalesInvoiceForCustomer(const core::Context& ctx, const db::Querier& ex, int64_t customerID) {
  if (customerID <= 0) return 0;
  auto r =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceCustomerId\" = ? AND "
                   "\"salesInvoiceStatus\" = 'Posted' AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                   "\"salesInvoiceId\" DESC",
                   {customerID});
  return r ? r->get_int64(0) : 0;
}

// Picks the first active cash method by id, or failing that the first one that is neither credit
// nor wallet. With 1 credit, 2 some other type and 3 cash the result is 3; without method 3 it is
// 2. A NULL active flag counts as active.
int64_t lookupFirstSeedSalesPaymentMethodID(const core::Context& ctx, const db::Querier& ex) {
  db::Rows rs = ex.query(ctx,
                         "SELECT \"payMethodId\", COALESCE(\"payMethodType\", '') FROM \"paymentMethod\" WHERE "
                         "\"payMethodIsDeleted\" IS DISTINCT FROM TRUE AND \"payMethodIsActive\" IS DISTINCT FROM FALSE "
                         "ORDER BY \"payMethodId\"");
  int64_t fallback = 0;
  while (rs.next()) {
    const std::string type = core::text::trimmed(rs.get_string(1));
    if (banking::isPaymentMethodCreditType(type) || banking::isPaymentMethodWalletType(type)) continue;
    if (banking::isPaymentMethodCashType(type)) return rs.get_int64(0);
    // Kept once and not overwritten, so the lowest id stays the fallback while the loop goes on
    // looking for cash.
    if (fallback == 0) fallback = rs.get_int64(0);
  }
  if (fallback == 0) handler::failNoRows();
  return fallback;
}

int64_t lookupFirstSeedItemID(const core::Context& ctx, const db::Querier& ex) {
  auto r = ex.query_row(ctx,
                        "SELECT FIRST 1 \"itemId\" FROM \"item\" WHERE \"itemIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                        "\"itemId\"");
  // Like the device type lookup, an empty table is an error here and not a 0.
  if (!r) fail("maintenanceWave5SeedItem: no items");
  return r->get_int64(0);
}

// Two steps: the warehouse set on the branch, then the undeleted warehouse with the lowest id. A
// missing or deleted branch, or one with no warehouse set, takes the second step, so a positive
// result need not be the branch's own setting. It is 0 only when no undeleted warehouse exists
// either.
int64_t lookupBranchDefaultWarehouseID(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  auto b = ex.query_row(ctx,
                        "SELECT COALESCE(\"branchDefaultWarehouseId\", 0) FROM \"branch\" WHERE \"branchId\" = ? AND "
                        "\"branchIsDeleted\" IS DISTINCT FROM TRUE",
                        {branchID});
  if (b && b->get_int64(0) > 0) return b->get_int64(0);
  auto w =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT FROM "
                   "TRUE ORDER BY \"warehouseId\"");
  return w ? w->get_int64(0) : 0;
}

// Unlike the branch lookup this one also wants an active warehouse. The result differs from
// excludeID or is 0, which callers must check before they use it.
int64_t lookupSecondActiveWarehouseIDForExclude(const core::Context& ctx, const db::Querier& ex, int64_t excludeID) {
  auto w =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"warehouseId\" FROM \"warehouse\" WHERE \"warehouseIsDeleted\" IS DISTINCT FROM "
                   "TRUE AND \"warehouseIsActive\" IS DISTINCT FROM FALSE AND \"warehouseId\" <> ? ORDER BY "
                   "\"warehouseId\"",
                   {excludeID});
  return w ? w->get_int64(0) : 0;
}

// Raises the stock to a floor and never lowers it: with qty 50, a row holding 12 becomes 50 and
// one holding 80 is left alone. A missing row is created with the full quantity, a NULL quantity
// counts as 0, and of several rows for the pair the one with the lowest id is used.
void ensureSeedItemWarehouseMinQty(const core::Context& ctx, const db::Querier& ex, int64_t itemID, int64_t warehouseID,
                                   int64_t qty) {
  auto r =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"itemWarehouseId\", COALESCE(\"itemWarehouseQuantity\", 0) FROM \"itemWarehouse\" "
                   "WHERE \"itemWarehouseItemId\" = ? AND \"itemWarehouseWarehouseId\" = ? ORDER BY "
                   "\"itemWarehouseId\"",
                   {itemID, warehouseID});
  const core::Decimal want = core::Decimal::from_int(qty);
  if (!r) {
    ex.exec(ctx,
            "INSERT INTO \"itemWarehouse\" (\"itemWarehouseItemId\", \"itemWarehouseWarehouseId\", "
            "\"itemWarehouseQuantity\", \"itemWarehousePlace\") VALUES (?, ?, ?, '')",
            {itemID, warehouseID, want});
    return;
  }
  if (r->get_decimal(1) < want)
    ex.exec(ctx, "UPDATE \"itemWarehouse\" SET \"itemWarehouseQuantity\" = ? WHERE \"itemWarehouseId\" = ?",
            {want, r->get_int64(0)});
}

void ensureSeedItemAverageCostForUAT(const core::Context& ctx, const db::Querier& ex, int64_t itemID) {
  ex.exec(ctx,
          "UPDATE \"item\" SET \"itemAverageCost\" = 10 WHERE \"itemId\" = ? AND COALESCE(\"itemAverageCost\", 0) < 0.01",
          {itemID});
}

void ensureSeedItemDefaultSaleUnit(const core::Context& ctx, const db::Querier& ex, int64_t itemID) {
  if (!ex.in_tx()) {
    try {
      // A snapshot with a unit shows that the item can already be sold, and nothing is written.
      if (loadMaintenanceItemSaleSnapshot(ctx, ex, itemID, 0).unitID > 0) return;
    } catch (const core::Error& e) {
      // invalidItem is read as "no usable unit yet" and leads on to the insert; other errors are
      // real failures.
      if (!e.is("invalidItem")) throw;
    }
  }
  auto u =
      ex.query_row(ctx,
                   "SELECT FIRST 1 \"iUnitId\" FROM \"iUnit\" WHERE \"iUnitIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                   "\"iUnitId\"");
  if (!u) handler::failNoRows();
  const int64_t unit = u->get_int64(0);
  if (unit == 0) fail("maintenanceWave5SeedUnit: no iUnit");
  // Conversion rate 1 makes one sale unit equal one base unit, so quantities need no conversion.
  // The buy price of 10 agrees with the cost that ensureSeedItemAverageCostForUAT sets, and the
  // sale price is 20.
  ex.exec(ctx,
          "INSERT INTO \"itemUnit\" (\"itemUnitItemId\", \"itemUnitUnitId\", \"itemUnitConvertionRate\", "
          "\"itemUnitIsDefaultBuy\", \"itemUnitIsDefaultSale\", \"itemUnitBuyPrice\", \"itemUnitSalePrice1\", "
          "\"itemUnitSalePrice2\", \"itemUnitSalePrice3\", \"itemUnitSalePrice4\", \"itemUnitSalePrice5\", "
          "\"itemUnitSalePrice6\", \"itemUnitSalePrice7\", \"itemUnitSalePrice8\", \"itemUnitSalePrice9\") VALUES (?, ?, "
          "1, TRUE, TRUE, 10, 20, 0, 0, 0, 0, 0, 0, 0, 0)",
          {itemID, unit});
  // The price on the item row itself is raised to the same 20, but only where it is below 0.01 or
  // NULL.
  ex.exec(ctx,
          "UPDATE \"item\" SET \"itemUnitSalePrice1\" = 20 WHERE \"itemId\" = ? AND COALESCE(\"itemUnitSalePrice1\", 0) < "
          "0.01",
          {itemID});
}

// Ids below 1 are ignored without an error. Otherwise the user's current technician warehouse is
// overwritten, whatever it was.
void ensureSeedUserTechnicianWarehouse(const core::Context& ctx, const db::Querier& ex, int64_t technicianUserID,
                                       int64_t warehouseID) {
  if (technicianUserID < 1 || warehouseID < 1) return;
  ex.exec(ctx,
          "UPDATE \"user\" SET \"userTechnicianWarehouseId\" = ? WHERE \"userId\" = ? AND \"userIsDeleted\" IS DISTINCT "
          "FROM TRUE",
          {warehouseID, technicianUserID});
}

void seedMaintenanceWave2DemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  if (!demoRequestExists(ctx, ex, "MR-W2-DEMO"))
    seedRequest(ctx, ex, branchID, "maintenanceWave2SeedCustomer",
                {.receipt = "MR-W2-DEMO", .serial = "DEV-W2-DEMO", .status = "Received", .problem = kDemoProblem},
                " (run activity extras seed)");
  // Stands outside the condition, so the warranties are tried even when the request is already
  // there. It must come after the seeding, which creates the DEV-W2-DEMO device that the agent
  // warranty is put on.
  seedMaintenanceWarrantyReportDemoIfEmpty(ctx, ex);
}

void seedMaintenanceWarrantyReportDemoIfEmpty(const core::Context& ctx, const db::Querier& ex) {
  seedMaintenanceAgentWarrantyOnW2IfEmpty(ctx, ex);
  seedMaintenanceShopWarrantyDemoIfEmpty(ctx, ex);
}

namespace {

// Looks across the devices of all customers: one undeleted device with this kind, demo or not, is
// enough to turn the matching seed off.
bool someDeviceOfKind(const core::Context& ctx, const db::Querier& ex, std::string_view kind) {
  return ex
      .query_row(ctx,
                 "SELECT FIRST 1 1 FROM \"customerDevice\" WHERE TRIM(\"customerDeviceWarrantyKind\") = ? AND "
                 "\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
                 {std::string(kind)})
      .has_value();
}

}  // namespace

// Creates no device. If DEV-W2-DEMO is missing, the update touches no row and the function ends
// without an error.
void seedMaintenanceAgentWarrantyOnW2IfEmpty(const core::Context& ctx, const db::Querier& ex) {
  if (someDeviceOfKind(ctx, ex, "AgentWarranty")) return;
  ex.exec(ctx,
          "UPDATE \"customerDevice\" SET \"customerDeviceWarrantyKind\" = 'AgentWarranty', "
          "\"customerDeviceAgentWarrantyStartsAt\" = TIMESTAMP '2026-01-01 00:00:00', "
          "\"customerDeviceAgentWarrantyEndsAt\" = TIMESTAMP '2027-06-01 00:00:00', "
          "\"customerDeviceAgentWarrantySource\" = ?, \"customerDeviceDateTime\" = CURRENT_TIMESTAMP WHERE "
          "UPPER(TRIM(\"customerDeviceSerial\")) = 'DEV-W2-DEMO' AND \"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE",
          {std::string("UAT — ضمان وكيل تجريبي")});
}

void seedMaintenanceShopWarrantyDemoIfEmpty(const core::Context& ctx, const db::Querier& ex) {
  if (someDeviceOfKind(ctx, ex, "ShopWarranty")) return;
  const int64_t customer = lookupSeedAccountIDByCode(ctx, ex, 2, kCashCustomer);
  // Leaves quietly where seedCustomer would throw: without the cash customer this warranty is
  // skipped.
  if (customer <= 0) return;
  int64_t invoice = lookupSeedPostedSalesInvoiceForCustomer(ctx, ex, customer);
  // The deposit seed changes schemas and opens its own transaction, so it is called only when the
  // caller has none open and a database is at hand. It is wanted for its posted invoice to the
  // same cash customer, hence the second lookup. Its errors are not caught here and reach the
  // caller.
  if (invoice == 0 && !ex.in_tx() && ex.db()) {
    // Ensured here as well because the deposit seed returns before its own schema step when its
    // request already exists.
    ensureMaintenanceWave4Schema(ctx, ex.db());
    sales::ensureSalesInvoiceSchema(ctx, ex.db());
    seedMaintenanceWave4DepositDemoIfEmpty(ctx, ex.db(), 1);
    invoice = lookupSeedPostedSalesInvoiceForCustomer(ctx, ex, customer);
  }
  const int64_t type = lookupFirstDeviceTypeID(ctx, ex);
  const int64_t device = insertSeedCustomerDevice(ctx, ex, customer, type, 0, "DEV-WARRANTY-SHOP-DEMO");
  // Still without an invoice, the warranty is written with a NULL link. The device may be an older
  // one found by its serial, so kind and dates are set by update and not on insert.
  ex.exec(ctx,
          "UPDATE \"customerDevice\" SET \"customerDeviceWarrantyKind\" = 'ShopWarranty', "
          "\"customerDeviceShopWarrantyStartsAt\" = TIMESTAMP '2026-02-01 00:00:00', "
          "\"customerDeviceShopWarrantyEndsAt\" = TIMESTAMP '2027-12-01 00:00:00', \"customerDeviceShopWarrantySource\" = "
          "?, \"customerDeviceShopWarrantySalesInvoiceId\" = ?, \"customerDeviceDateTime\" = CURRENT_TIMESTAMP WHERE "
          "\"customerDeviceId\" = ?",
          {std::string("UAT — ضمان محل تجريبي"), invoice > 0 ? db::Value(invoice) : db::Value(), device});
}

void seedMaintenanceWave3DemoSubmittedIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  if (demoRequestExists(ctx, ex, "MR-W3-DEMO")) return;
  const int64_t r = seedRequest(ctx, ex, branchID, "maintenanceWave3SeedCustomer",
                                {.receipt = "MR-W3-DEMO",
                                 .serial = "DEV-W3-DEMO",
                                 .status = "Submitted",
                                 .problem = kDemoProblem,
                                 .estimate = 150});
  // Request and ticket both carry 'Submitted', so the two agree on the stage shown. The work note
  // is the one bound extra value; the submit time comes from the database clock.
  insertDemoTicket(ctx, ex, r, "Submitted", ", \"maintenanceTicketWorkNotes\", \"maintenanceTicketSubmittedAt\"",
                   ", ?, CURRENT_TIMESTAMP", {std::string("إصلاح تجريبي — جاهز لاعتماد الفاتورة (موجة 3).")});
}

void seedMaintenanceWave10DemoSubmittedIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  if (demoRequestExists(ctx, ex, "MR-W10-DEMO")) return;
  // The insert makes no existence check of its own, so this guard is what keeps repeated runs from
  // adding a second demo.
  insertMaintenanceWave10DemoSubmitted(ctx, ex, branchID);
}

// The request starts as InRepair and the ticket as InWork; both move to Submitted at the end. The
// estimate of 100 equals the sum of the lines added below: one part at 40 plus one labour charge
// at 60.
void insertMaintenanceWave10DemoSubmitted(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  const int64_t r = seedRequest(ctx, ex, branchID, "maintenanceWave10SeedCustomer",
                                {.receipt = "MR-W10-DEMO",
                                 .serial = "DEV-W10-DEMO",
                                 .status = "InRepair",
                                 .problem = kDemoProblem,
                                 .estimate = 100});
  const int64_t t = insertDemoTicket(
      ctx, ex, r, "InWork",
      ", \"maintenanceTicketDiagnosedFault\", \"maintenanceTicketActionsTaken\", \"maintenanceTicketTestResult\", "
      "\"maintenanceTicketWarrantySource\", \"maintenanceTicketWarrantyScope\", \"maintenanceTicketWorkNotes\"",
      ", ?, ?, 'Passed', 'None', 'None', ?",
      {std::string("UAT — عطل تجريبي موجة 10"), std::string("UAT — استبدال قطعة + اختبار"),
       std::string("UAT موجة 10 — workbench itemized")});
  // Lines come before the status updates, so a failure while they are written does not leave a
  // submitted ticket without them. The branch goes through branchOr1 to match the one seedRequest
  // stored.
  insertMaintenanceWave10DemoTicketLines(ctx, ex, t, branchOr1(branchID));
  ex.exec(ctx,
          "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted', \"maintenanceTicketSubmittedAt\" = "
          "CURRENT_TIMESTAMP, \"maintenanceTicketUserId\" = 1, \"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE "
          "\"maintenanceTicketId\" = ?",
          {t});
  ex.exec(ctx,
          "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Submitted', \"maintenanceRequestUserId\" = 1, "
          "\"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" = ?",
          {r});
}

void insertMaintenanceWave10DemoTicketLines(const core::Context& ctx, const db::Querier& ex, int64_t ticketID,
                                            int64_t branchID) {
  const int64_t item = lookupFirstSeedItemID(ctx, ex);
  // The default sale unit sorts first, then the lowest row id, so an item without a default still
  // gets a unit. No unit is created here: an item with no unit rows ends in an error.
  auto u = ex.query_row(ctx,
                        "SELECT FIRST 1 COALESCE(\"itemUnitUnitId\", 0) FROM \"itemUnit\" WHERE \"itemUnitItemId\" = ? "
                        "ORDER BY CASE WHEN \"itemUnitIsDefaultSale\" = TRUE THEN 0 ELSE 1 END, \"itemUnitId\"",
                        {item});
  if (!u) handler::failNoRows();
  const int64_t unit = u->get_int64(0);
  if (unit == 0) fail("maintenanceWave10SeedItem: unit missing");
  int64_t warehouse = lookupBranchDefaultWarehouseID(ctx, ex, branchID);
  // Falls back to id 1 when no warehouse was found, where the wave 5 seed would throw.
  if (warehouse <= 0) warehouse = 1;
  core::Decimal cost;
  // The cost is not essential to the demo: a failed read is logged and the line goes in with a
  // cost of 0.
  try {
    auto c = ex.query_row(ctx, "SELECT COALESCE(\"itemAverageCost\", 0) FROM \"item\" WHERE \"itemId\" = ?", {item});
    if (c) cost = c->get_decimal(0);
  } catch (const std::exception& e) {
    core::log_warn("workshop seed: average cost of item {} not read, taken as 0: {}", item, e.what());
  }
  // Quantity and base quantity are both 1, priced at 40 without discount. The unit cost is the
  // item's average read above, independent of the price.
  ex.exec(ctx,
          "INSERT INTO \"maintenanceTicketMaterialLine\" (\"maintenanceTicketMaterialLineMaintenanceTicketId\", "
          "\"maintenanceTicketMaterialLineItemId\", \"maintenanceTicketMaterialLineUnitId\", "
          "\"maintenanceTicketMaterialLineQty\", \"maintenanceTicketMaterialLineQtyBase\", "
          "\"maintenanceTicketMaterialLineUnitPrice\", \"maintenanceTicketMaterialLineUnitCost\", "
          "\"maintenanceTicketMaterialLineDiscountAmount\", \"maintenanceTicketMaterialLineCostWarehouseId\", "
          "\"maintenanceTicketMaterialLineTechnicianUserId\", \"maintenanceTicketMaterialLineOrigin\", "
          "\"maintenanceTicketMaterialLineIsDeleted\", \"maintenanceTicketMaterialLineUserId\", "
          "\"maintenanceTicketMaterialLineDateTime\") VALUES (?, ?, ?, 1, 1, 40, ?, 0, ?, 1, 'Manual', FALSE, 1, "
          "CURRENT_TIMESTAMP)",
          {ticketID, item, unit, cost, warehouse});
  ex.exec(ctx,
          "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
          "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineTxt\", \"maintenanceTicketChargeLineQty\", "
          "\"maintenanceTicketChargeLineUnitPrice\", \"maintenanceTicketChargeLineDiscountAmount\", "
          "\"maintenanceTicketChargeLineIsDeleted\", \"maintenanceTicketChargeLineUserId\", "
          "\"maintenanceTicketChargeLineDateTime\") VALUES (?, 'Labor', 'UAT labor', 1, 60, 0, FALSE, 1, "
          "CURRENT_TIMESTAMP)",
          {ticketID});
}

void seedMaintenanceWave4QuoteDemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  // This demo stops at the request: no ticket is made, and the estimate of 220 is the quote still
  // to be confirmed.
  if (demoRequestExists(ctx, ex, "MR-W4-QUOTE")) return;
  seedRequest(ctx, ex, branchID, "maintenanceWave4QuoteSeedCustomer",
              {.receipt = "MR-W4-QUOTE",
               .serial = "DEV-W4-QUOTE",
               .status = "Received",
               .problem = "عرض سعر تجريبي — موجة 4 (تأكيد العرض).",
               .estimate = 220});
}

// Takes the database and not a querier, because schema work and the invoice number turn have to
// come before the transaction it opens. The receipt is checked first, so a repeated run skips all
// of that.
void seedMaintenanceWave4DepositDemoIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  const db::Querier ex(db);
  if (demoRequestExists(ctx, ex, "MR-W4-DEPOSIT")) return;
  ensureMaintenanceWave4Schema(ctx, db);
  ensureMaintenanceDepositInvoiceSchemas(ctx, db);
  int64_t method = 0;
  // A failed lookup is turned into 0, so no method and an unreadable table end in the same message
  // below.
  try {
    method = lookupFirstSeedSalesPaymentMethodID(ctx, ex);
  } catch (const std::exception&) {
    method = 0;
  }
  if (method <= 0) fail("maintenanceWave4DepositSeed: payment method missing");
  const int64_t customer = seedCustomer(ctx, ex, "maintenanceWave4DepositSeedCustomer");
  const int64_t type = lookupFirstDeviceTypeID(ctx, ex);
  // Made before the transaction and committed on its own. If the invoice fails later the device
  // remains, and the next run finds it by serial.
  const int64_t device = insertSeedCustomerDevice(ctx, ex, customer, type, 0, "DEV-W4-DEPOSIT");
  const int64_t branch = branchOr1(branchID);
  // Declared before the transaction and so destroyed after it: the turn on invoice numbers lasts
  // until the commit or the rollback is over.
  const db::NumberTurn invoices(ctx, db, {"salesInvoice"});
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  // A querier on the open transaction makes seedInsertReturningID join it instead of committing
  // the request alone.
  const db::Querier in(tx);
  const int64_t r = insertDemoRequest(ctx, in, branch, customer, device,
                                      {.receipt = "MR-W4-DEPOSIT",
                                       .serial = "DEV-W4-DEPOSIT",
                                       .status = "Received",
                                       .problem = "عربون تجريبي — موجة 4 (رد العربون).",
                                       .estimate = 300,
                                       .deposit = 75,
                                       .paymentMethodID = method});
  int64_t invoice = 0;
  try {
    const banking::operationalPayCollectDetails none;
    // The 75 must equal the deposit stored on the request above, and the receipt text ties the
    // invoice to it; both are repeated as literals, so change them together.
    invoice = createPostedMaintenanceDepositSalesInvoiceTx(ctx, db, tx, branch, customer, core::Decimal::from_int(75),
                                                           method, "MR-W4-DEPOSIT", &none, 1);
  } catch (const core::Error& e) {
    // Two handlers, so that a core::Error is passed on as an error object, while other exceptions
    // can give only their text.
    throw core::Error("maintenanceWave4DepositSI: ", e);
  } catch (const std::exception& e) {
    throw core::Error(std::string("maintenanceWave4DepositSI: ") + e.what());
  }
  // The link is set last because the invoice id does not exist when the request is inserted.
  // Request, invoice and link become visible together at the commit.
  tx.exec(ctx,
          "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestDepositSalesInvoiceId\" = ? WHERE "
          "\"maintenanceRequestId\" = ?",
          {invoice, r});
  tx.commit();
}

void seedMaintenanceWave5MaterialDemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID) {
  if (demoRequestExists(ctx, ex, "MR-W5-STOCK")) return;
  const int64_t customer = seedCustomer(ctx, ex, "maintenanceWave5SeedCustomer");
  const int64_t type = lookupFirstDeviceTypeID(ctx, ex);
  const int64_t device = insertSeedCustomerDevice(ctx, ex, customer, type, 0, "DEV-W5-STOCK");
  const int64_t branch = branchOr1(branchID);
  // Checked before the request is inserted, since a request already written would make later runs
  // skip this demo. The function that adds the material request repeats the check for its other
  // callers.
  if (lookupBranchDefaultWarehouseID(ctx, ex, branch) <= 0)
    fail("maintenanceWave5SeedWarehouse: branch default warehouse missing");
  const int64_t r = insertDemoRequest(ctx, ex, branch, customer, device,
                                      {.receipt = "MR-W5-STOCK",
                                       .serial = "DEV-W5-STOCK",
                                       .status = "InRepair",
                                       .problem = "تجريبي — مواد فني بعد اعتماد طلب مواد (موجة 5)."});
  // Must come before the material request, which looks up the newest ticket of this request to
  // link itself to it.
  insertDemoTicket(ctx, ex, r, "InWork", ", \"maintenanceTicketWorkNotes\"", ", ?",
                   {std::string("موجة 5 — طلب مواد معلّق")});
  insertMaintenanceWave5PendingMaterialRequest(ctx, ex, r, branch);
}

void insertMaintenanceWave5PendingMaterialRequest(const core::Context& ctx, const db::Querier& ex, int64_t reqID,
                                                  int64_t branchID) {
  int64_t ticket = 0;
  // The ticket is optional: none found, or a failed read, leaves 0, which is stored as NULL. Of
  // several tickets the newest is taken.
  try {
    auto t = ex.query_row(ctx,
                          "SELECT FIRST 1 \"maintenanceTicketId\" FROM \"maintenanceTicket\" WHERE "
                          "\"maintenanceTicketMaintenanceRequestId\" = ? AND \"maintenanceTicketIsDeleted\" IS DISTINCT "
                          "FROM TRUE ORDER BY \"maintenanceTicketId\" DESC",
                          {reqID});
    if (t) ticket = t->get_int64(0);
  } catch (const std::exception&) {
    ticket = 0;
  }
  const int64_t item = lookupFirstSeedItemID(ctx, ex);
  const int64_t supply = lookupBranchDefaultWarehouseID(ctx, ex, branchID);
  if (supply <= 0) fail("maintenanceWave5SeedWarehouse: branch default warehouse missing");
  // Parts are to move from the supply to another warehouse, so two are needed. With supply 1 and
  // active warehouses 1, 3 and 4 the destination is 3; with warehouse 1 alone the seed ends in an
  // error.
  const int64_t dest = lookupSecondActiveWarehouseIDForExclude(ctx, ex, supply);
  if (dest <= 0) fail("maintenanceWave5SeedWarehouse: need distinct supply and destination warehouses");
  pos::upsertSeedPosBranchSetting(ctx, ex, branchID, "maintenance.repair.defaultCostWarehouseId",
                                  std::to_string(supply));
  // Stock, cost and sale unit are put in place before the request, so the item is ready when it is
  // taken up. The floor of 50 in the supply warehouse amply covers the 2 pieces asked for.
  ensureSeedItemWarehouseMinQty(ctx, ex, item, supply, 50);
  ensureSeedItemAverageCostForUAT(ctx, ex, item);
  ensureSeedItemDefaultSaleUnit(ctx, ex, item);
  // The destination binds before the supply warehouse, in the order of the columns; swapping them
  // would reverse the transfer. 'Pending' leaves the approval open for the demo.
  const int64_t m = seedInsertReturningID(
      ctx, ex,
      "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
      "\"maintenanceMaterialRequestMaintenanceTicketId\", \"maintenanceMaterialRequestTechnicianUserId\", "
      "\"maintenanceMaterialRequestWarehouseId\", \"maintenanceMaterialRequestSupplyWarehouseId\", "
      "\"maintenanceMaterialRequestStatus\", \"maintenanceMaterialRequestNotes\", "
      "\"maintenanceMaterialRequestIsDeleted\", \"maintenanceMaterialRequestUserId\", "
      "\"maintenanceMaterialRequestDateTime\") VALUES (?, ?, 1, ?, ?, 'Pending', ?, FALSE, 1, "
      "CURRENT_TIMESTAMP) RETURNING \"maintenanceMaterialRequestId\"",
      {reqID, ticket > 0 ? db::Value(ticket) : db::Value(), dest, supply, std::string("UAT موجة 5")});
  ex.exec(ctx,
          "INSERT INTO \"maintenanceMaterialRequestLine\" (\"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\", "
          "\"maintenanceMaterialRequestLineItemId\", \"maintenanceMaterialRequestLineQty\", "
          "\"maintenanceMaterialRequestLineIsDeleted\", \"maintenanceMaterialRequestLineUserId\", "
          "\"maintenanceMaterialRequestLineDateTime\") VALUES (?, ?, 2, FALSE, 1, CURRENT_TIMESTAMP)",
          {m, item});
  // User 1 is the technician written on the request above, so the request's destination becomes
  // that technician's own warehouse.
  ensureSeedUserTechnicianWarehouse(ctx, ex, 1, dest);
}

}  // namespace qorvan::workshop
