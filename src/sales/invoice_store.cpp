#include "sales/invoice_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <functional>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "db/refused_insert.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/kept_counts.hpp"
#include "handler/kept_search_counts.hpp"
#include "handler/request_input.hpp"
#include "http/lists/list_skip.hpp"
#include "masters/records.hpp"
#include "purchases/documents.hpp"
#include "sales/installment_parts/collect_pay_lines.hpp"
#include "sales/till/fulfillment.hpp"
#include "sales/installments.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_total_page.hpp"
#include "sales/row_read.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;
namespace text = core::text;

constexpr std::string_view kCreditType = "آجل (Credit)";

[[noreturn]] void notFound() { throw core::Error::coded(codes::kNotFound); }

// An id no INTEGER column can hold matches no row.
bool storable(int64_t id) { return id > 0 && id <= INT32_MAX; }

db::Value opt(const OptID& v) { return v ? db::Value(*v) : db::Value(); }
db::Value userValue(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }
db::Value timeValue(const core::Time& t) { return db::Value(core::LocalCivil(t)); }

// The header fields that the insert and the update both write, after the
// number and before the client command key.
constexpr const char* kHeaderFields[] = {"salesInvoiceExternalRef",
                                         "salesInvoiceDate",
                                         "salesInvoiceDueDate",
                                         "salesInvoiceInvoiceClassification",
                                         "salesInvoiceProfileCode",
                                         "salesInvoiceSalesChannel",
                                         "salesInvoiceFulfillmentMode",
                                         "salesInvoiceCustomerId",
                                         "salesInvoiceCustomerTxt",
                                         "salesInvoiceCustomerPhone1",
                                         "salesInvoiceCustomerPhone2",
                                         "salesInvoiceCustomerAddress",
                                         "salesInvoiceCustomerAccountCardId",
                                         "salesInvoiceBranchId",
                                         "salesInvoicePosCashSessionId",
                                         "salesInvoiceWarehouseId",
                                         "salesInvoiceCurrencyId",
                                         "salesInvoiceExchangeRate",
                                         "salesInvoiceTaxInclusive",
                                         "salesInvoiceCostCenterId",
                                         "salesInvoiceBuildingId",
                                         "salesInvoiceDepartmentId",
                                         "salesInvoiceDiningTableId",
                                         "salesInvoiceGuests",
                                         "salesInvoiceWorkShiftId",
                                         "salesInvoiceNotes",
                                         "salesInvoicePosMeta",
                                         "salesInvoiceSubtotal",
                                         "salesInvoiceDiscountTotal",
                                         "salesInvoiceTaxTotal",
                                         "salesInvoiceNetTotal",
                                         "salesInvoicePaidTotal",
                                         "salesInvoiceCreditTotal",
                                         "salesInvoiceChangeTotal",
                                         "salesInvoiceStatus"};

std::vector<db::Value> headerValues(const SalesInvoiceNorm& n) {
  return {n.externalRef,
          timeValue(n.docDate),
          n.dueDate ? timeValue(*n.dueDate) : db::Value(),
          n.invoiceClassification,
          n.profileCode,
          n.salesChannel,
          n.fulfillmentMode,
          opt(n.customerID),
          n.customerTxt,
          n.customerPhone1,
          n.customerPhone2,
          n.customerAddress,
          opt(n.customerAccountCardID),
          opt(n.branchID),
          opt(n.posCashSessionID),
          opt(n.warehouseID),
          opt(n.currencyID),
          n.exchangeRate,
          n.taxInclusive,
          opt(n.costCenterID),
          opt(n.buildingID),
          opt(n.departmentID),
          opt(n.diningTableID),
          opt(n.guests),
          opt(n.workShiftID),
          n.notes,
          n.posMeta,
          n.subtotal,
          n.discountTotal,
          n.taxTotal,
          n.netTotal,
          n.paidTotal,
          n.creditTotal,
          n.changeTotal,
          n.status};
}

const std::string& insertSql() {
  static const std::string sql = [] {
    std::string cols = "\"salesInvoiceDocumentNo\"", vals = "?";
    for (const char* f : kHeaderFields) {
      cols += ", " + db::quote_ident(f);
      vals += ", ?";
    }
    return "INSERT INTO \"salesInvoice\" (" + cols +
           ", \"salesInvoiceClientCommandKey\", \"salesInvoiceIsDeleted\", \"salesInvoiceUserId\", "
           "\"salesInvoiceDateTime\") VALUES (" +
           vals + ", ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"salesInvoiceId\" AS \"id\"";
  }();
  return sql;
}

const std::string& updateSql() {
  static const std::string sql = [] {
    std::string set = "\"salesInvoiceDocumentNo\" = ?";
    for (const char* f : kHeaderFields) set += ", " + db::quote_ident(f) + " = ?";
    return "UPDATE \"salesInvoice\" SET " + set +
           ", \"salesInvoiceUserId\" = ?, \"salesInvoiceDateTime\" = CURRENT_TIMESTAMP "
           "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
           "AND COALESCE(\"salesInvoiceStatus\", 'Draft') IN ('Draft', 'Held')";
  }();
  return sql;
}

// The clash names the client command key's index (in full or in the short
// form the database knows it by).
bool clashOnClientCommandKey(const std::exception& e) {
  const std::string_view t = e.what();
  return t.find(kClientCommandKeyIndex) != std::string_view::npos ||
         t.find(db::shortName(kClientCommandKeyIndex)) != std::string_view::npos;
}

// The next automatic number: past the highest committed number, the last
// one this writer tried (held by a writer not yet committed, or kept by a
// deleted invoice) and the ones this process's other writers are trying.
std::string nextNumber(const core::Context& ctx, db::Tx& tx, int64_t& last) {
  last = db::nextUntriedNumber(tx, "salesInvoice", 0, std::max(salesInvoiceMaxDocNumber(ctx, tx), last));
  return formatSalesInvoiceDocNo(last);
}

bool retryable(const std::exception& e, bool stepping, int attempt) {
  return db::isUniqueConstraintErr(&e) && !clashOnClientCommandKey(e) && stepping && attempt + 1 < kDocNoAttempts;
}

// ---- reading ----

struct MasterJoin {
  const char* table;
  const char* alias;
  const char* invoiceColumn;
  const char* textColumn;
  const char* textKey;
};

constexpr MasterJoin kJoins[] = {
    {"branch", "b", "salesInvoiceBranchId", "branchTxt", "branchTxt"},
    {"warehouse", "w", "salesInvoiceWarehouseId", "warehouseTxt", "warehouseTxt"},
    {"currency", "c", "salesInvoiceCurrencyId", "currencyTxt", "currencyTxt"},
    {"costCenter", "cc", "salesInvoiceCostCenterId", "costCenterTxt", "costCenterTxt"},
    {"building", "bd", "salesInvoiceBuildingId", "buildingTxt", "buildingTxt"},
    {"department", "dp", "salesInvoiceDepartmentId", "departmentTxt", "departmentTxt"},
    {"diningTable", "dt", "salesInvoiceDiningTableId", "diningTableTxt", "diningTableTxt"},
    {"workShift", "ws", "salesInvoiceWorkShiftId", "workShiftTxt", "workShiftTxt"},
    {"salesOrder", "so", "salesInvoiceSalesOrderId", "salesOrderDocumentNo", "salesOrderDocumentNo"},
};

using TableProbe = std::function<bool(std::string_view)>;

// The header columns and their FROM clause; the joins of masters whose
// tables do not exist (yet) are left out and read as empty texts.
std::string headerColumnsFrom(const TableProbe& exists) {
  std::string cols =
      "si.\"salesInvoiceId\", si.\"salesInvoiceDocumentNo\", si.\"salesInvoiceExternalRef\", "
      "si.\"salesInvoiceDate\", si.\"salesInvoiceDueDate\", si.\"salesInvoiceInvoiceClassification\", "
      "si.\"salesInvoiceProfileCode\", si.\"salesInvoiceSalesChannel\", si.\"salesInvoiceFulfillmentMode\", "
      "si.\"salesInvoiceCustomerId\", si.\"salesInvoiceCustomerTxt\", si.\"salesInvoiceCustomerPhone1\", "
      "si.\"salesInvoiceCustomerPhone2\", si.\"salesInvoiceCustomerAddress\", "
      "si.\"salesInvoiceCustomerAccountCardId\", si.\"salesInvoiceBranchId\", si.\"salesInvoicePosCashSessionId\", "
      "si.\"salesInvoiceWarehouseId\", si.\"salesInvoiceCurrencyId\", si.\"salesInvoiceExchangeRate\", "
      "si.\"salesInvoiceTaxInclusive\", si.\"salesInvoiceCostCenterId\", si.\"salesInvoiceBuildingId\", "
      "si.\"salesInvoiceDepartmentId\", si.\"salesInvoiceDiningTableId\", si.\"salesInvoiceGuests\", "
      "si.\"salesInvoiceWorkShiftId\", si.\"salesInvoiceNotes\", si.\"salesInvoicePosMeta\", "
      "si.\"salesInvoiceSubtotal\", si.\"salesInvoiceDiscountTotal\", si.\"salesInvoiceTaxTotal\", "
      "si.\"salesInvoiceNetTotal\", si.\"salesInvoicePaidTotal\", si.\"salesInvoiceCreditTotal\", "
      "si.\"salesInvoiceChangeTotal\", si.\"salesInvoiceStatus\", si.\"salesInvoiceApprovedByUserId\", "
      "si.\"salesInvoiceApprovedAt\", si.\"salesInvoiceEInvoiceStatus\", si.\"salesInvoiceEInvoiceUuid\", "
      "si.\"salesInvoiceEInvoiceQr\", si.\"salesInvoiceEInvoiceError\", si.\"salesInvoiceSalesOrderId\", " +
      salesInvoiceRevisionSql("si") +
      " AS \"revision\", "
      "(SELECT COUNT(*) FROM \"salesInvoiceLine\" l WHERE l.\"salesInvoiceId\" = si.\"salesInvoiceId\" "
      "AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE) AS \"linesCount\", "
      "(SELECT COUNT(*) FROM \"salesInvoicePayLine\" p WHERE p.\"salesInvoiceId\" = si.\"salesInvoiceId\" "
      "AND p.\"salesInvoicePayLineIsDeleted\" IS DISTINCT FROM TRUE) AS \"payLinesCount\"";
  std::string joins;
  for (const auto& j : kJoins) {
    if (exists(j.table)) {
      cols += fmt::format(", {}.\"{}\" AS \"{}\"", j.alias, j.textColumn, j.textKey);
      joins += fmt::format(
          " LEFT JOIN \"{0}\" {1} ON {1}.\"{0}Id\" = si.\"{2}\" AND {1}.\"{0}IsDeleted\" IS DISTINCT FROM TRUE",
          j.table, j.alias, j.invoiceColumn);
    } else {
      cols += fmt::format(", CAST(NULL AS VARCHAR(222)) AS \"{}\"", j.textKey);
    }
  }
  return cols + " FROM \"salesInvoice\" si" + joins;
}

std::string headerSql(const TableProbe& exists) {
  return "SELECT " + headerColumnsFrom(exists) +
         " WHERE si.\"salesInvoiceId\" = ? AND si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";
}

using rowread::decimal;
using rowread::positiveID;
using rowread::timeText;
std::string str(const db::Row& r, const char* c) { return rowread::text(r, c); }

SalesInvoiceRow scanSalesInvoiceHeader(const db::Row& r) {
  SalesInvoiceRow s;
  s.id = r.get_int64("salesInvoiceId");
  s.documentNo = str(r, "salesInvoiceDocumentNo");
  s.externalRef = str(r, "salesInvoiceExternalRef");
  if (auto d = r.opt_time("salesInvoiceDate")) {
    s.docDate = core::formatDBTimeRFC3339(core::TimeFromLocal(*d));
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    s.docDate =
        core::formatDBTimeRFC3339(core::Time::from_unix(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  }
  s.dueDate = timeText(r, "salesInvoiceDueDate");
  s.invoiceClassification = r.opt_string("salesInvoiceInvoiceClassification").value_or("Simplified");
  s.profileCode = str(r, "salesInvoiceProfileCode");
  s.salesChannel = str(r, "salesInvoiceSalesChannel");
  s.fulfillmentMode = pos::coerceStoredFulfillment(str(r, "salesInvoiceFulfillmentMode"));
  s.customerId = positiveID(r, "salesInvoiceCustomerId");
  s.customerTxt = str(r, "salesInvoiceCustomerTxt");
  s.customerPhone1 = str(r, "salesInvoiceCustomerPhone1");
  s.customerPhone2 = str(r, "salesInvoiceCustomerPhone2");
  s.customerAddress = str(r, "salesInvoiceCustomerAddress");
  s.customerAccountCardId = positiveID(r, "salesInvoiceCustomerAccountCardId");
  s.branchId = positiveID(r, "salesInvoiceBranchId");
  s.branchTxt = str(r, "branchTxt");
  s.posCashSessionId = positiveID(r, "salesInvoicePosCashSessionId");
  s.warehouseId = positiveID(r, "salesInvoiceWarehouseId");
  s.warehouseTxt = str(r, "warehouseTxt");
  s.currencyId = positiveID(r, "salesInvoiceCurrencyId");
  s.currencyTxt = str(r, "currencyTxt");
  s.exchangeRate = decimal(r, "salesInvoiceExchangeRate", Decimal::from_int(1));
  s.taxInclusive = r.opt_bool("salesInvoiceTaxInclusive").value_or(false);
  s.costCenterId = positiveID(r, "salesInvoiceCostCenterId");
  s.costCenterTxt = str(r, "costCenterTxt");
  s.buildingId = positiveID(r, "salesInvoiceBuildingId");
  s.buildingTxt = str(r, "buildingTxt");
  s.departmentId = positiveID(r, "salesInvoiceDepartmentId");
  s.departmentTxt = str(r, "departmentTxt");
  s.diningTableId = positiveID(r, "salesInvoiceDiningTableId");
  s.diningTableTxt = str(r, "diningTableTxt");
  s.guests = positiveID(r, "salesInvoiceGuests");
  s.workShiftId = positiveID(r, "salesInvoiceWorkShiftId");
  s.workShiftTxt = str(r, "workShiftTxt");
  s.notes = str(r, "salesInvoiceNotes");
  s.posMeta = str(r, "salesInvoicePosMeta");
  s.subtotal = decimal(r, "salesInvoiceSubtotal");
  s.discountTotal = decimal(r, "salesInvoiceDiscountTotal");
  s.taxTotal = decimal(r, "salesInvoiceTaxTotal");
  s.netTotal = decimal(r, "salesInvoiceNetTotal");
  s.paidTotal = decimal(r, "salesInvoicePaidTotal");
  s.creditTotal = decimal(r, "salesInvoiceCreditTotal");
  s.changeTotal = decimal(r, "salesInvoiceChangeTotal");
  s.status = r.opt_string("salesInvoiceStatus").value_or("Draft");
  s.approvedByUserId = positiveID(r, "salesInvoiceApprovedByUserId");
  s.approvedAt = timeText(r, "salesInvoiceApprovedAt");
  s.eInvoiceStatus = r.opt_string("salesInvoiceEInvoiceStatus").value_or("None");
  s.eInvoiceUuid = str(r, "salesInvoiceEInvoiceUuid");
  s.eInvoiceQr = str(r, "salesInvoiceEInvoiceQr");
  s.eInvoiceError = str(r, "salesInvoiceEInvoiceError");
  s.salesOrderId = positiveID(r, "salesInvoiceSalesOrderId");
  s.salesOrderDocumentNo = std::string(text::trim_space(str(r, "salesOrderDocumentNo")));
  s.linesCount = r.get_int64("linesCount");
  s.payLinesCount = r.get_int64("payLinesCount");
  s.revision = std::string(text::trim_space(str(r, "revision")));
  return s;
}

template <typename Q>
SalesInvoiceRow readHeader(const core::Context& ctx, Q& q, int64_t id, const TableProbe& exists) {
  if (!storable(id)) notFound();
  auto row = q.query_row(ctx, headerSql(exists), {id});
  if (!row) notFound();
  return scanSalesInvoiceHeader(*row);
}

template <typename Q>
void readLines(const core::Context& ctx, Q& q, SalesInvoiceRow& s, bool warehouses) {
  const std::string whTxt = warehouses ? "w.\"warehouseTxt\"" : "CAST(NULL AS VARCHAR(222))";
  const std::string whJoin =
      warehouses ? " LEFT JOIN \"warehouse\" w ON w.\"warehouseId\" = l.\"salesInvoiceLineWarehouseId\" "
                   "AND w.\"warehouseIsDeleted\" IS DISTINCT FROM TRUE"
                 : "";
  db::Rows rows =
      q.query(ctx,
              "SELECT l.*, " + whTxt + " AS \"warehouseTxt\" FROM \"salesInvoiceLine\" l" + whJoin +
                  " WHERE l.\"salesInvoiceId\" = ? AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE "
                  "ORDER BY l.\"salesInvoiceLineSortOrder\", l.\"salesInvoiceLineId\"",
              {s.id});
  s.lines.clear();
  while (rows.next()) {
    SalesInvoiceLineRow l;
    l.id = rows.get_int64("salesInvoiceLineId");
    l.lineKind = str(rows, "salesInvoiceLineKind");
    l.sourceId = positiveID(rows, "salesInvoiceLineSourceId");
    l.code = str(rows, "salesInvoiceLineCode");
    l.txt = str(rows, "salesInvoiceLineTxt");
    l.unitTxt = str(rows, "salesInvoiceLineUnitTxt");
    l.conversionRate = decimal(rows, "salesInvoiceLineConversionRate", Decimal::from_int(1));
    l.qty = decimal(rows, "salesInvoiceLineQty");
    l.qtyBase = decimal(rows, "salesInvoiceLineQtyBase");
    l.unitPrice = decimal(rows, "salesInvoiceLineUnitPrice");
    l.discountPercent = decimal(rows, "salesInvoiceLineDiscountPercent");
    l.discountAmount = decimal(rows, "salesInvoiceLineDiscountAmount");
    l.taxId = positiveID(rows, "salesInvoiceLineTaxId");
    l.taxTxt = str(rows, "salesInvoiceLineTaxTxt");
    l.taxPercent = decimal(rows, "salesInvoiceLineTaxPercent");
    l.lineNet = decimal(rows, "salesInvoiceLineNet");
    l.lineTax = decimal(rows, "salesInvoiceLineTax");
    l.lineTotal = decimal(rows, "salesInvoiceLineTotal");
    l.cost = decimal(rows, "salesInvoiceLineCost");
    l.warehouseId = positiveID(rows, "salesInvoiceLineWarehouseId");
    l.warehouseTxt = str(rows, "warehouseTxt");
    l.notes = str(rows, "salesInvoiceLineNotes");
    l.posMeta = str(rows, "salesInvoiceLinePosMeta");
    l.sortOrder = rows.opt_int64("salesInvoiceLineSortOrder").value_or(0);
    s.lines.push_back(std::move(l));
  }
  s.linesCount = static_cast<int64_t>(s.lines.size());
}

template <typename Q>
void readPayLines(const core::Context& ctx, Q& q, SalesInvoiceRow& s) {
  db::Rows rows = q.query(
      ctx,
      "SELECT \"salesInvoicePayLineId\", \"salesInvoicePayLinePaymentMethodId\", \"salesInvoicePayLinePaymentMethodTxt\", \"salesInvoicePayLinePaymentMethodType\", \"salesInvoicePayLineAmount\", \"salesInvoicePayLineBankAccountId\", \"salesInvoicePayLineBankAccountName\", \"salesInvoicePayLineCardTypeId\", \"salesInvoicePayLineCardTypeTxt\", \"salesInvoicePayLineCommPercent\", \"salesInvoicePayLineFixedFee\", \"salesInvoicePayLineTaxPercent\", \"salesInvoicePayLineCommissionAmount\", \"salesInvoicePayLineCommissionTaxAmount\", \"salesInvoicePayLineGlAccountCardId\", \"salesInvoicePayLineInstrumentRef\", \"salesInvoicePayLineNotes\", \"salesInvoicePayLineSortOrder\" FROM \"salesInvoicePayLine\" WHERE \"salesInvoiceId\" = ? "
      "AND \"salesInvoicePayLineIsDeleted\" IS DISTINCT FROM TRUE "
      "ORDER BY \"salesInvoicePayLineSortOrder\", \"salesInvoicePayLineId\"",
      {s.id});
  s.payLines.clear();
  while (rows.next()) {
    SalesInvoicePayLineRow p;
    p.id = rows.get_int64("salesInvoicePayLineId");
    p.paymentMethodId = rows.opt_int64("salesInvoicePayLinePaymentMethodId").value_or(0);
    p.paymentMethodTxt = str(rows, "salesInvoicePayLinePaymentMethodTxt");
    p.paymentMethodType = str(rows, "salesInvoicePayLinePaymentMethodType");
    p.isCredit = text::trim_space(p.paymentMethodType) == kCreditType;
    p.amount = decimal(rows, "salesInvoicePayLineAmount");
    p.bankAccountId = positiveID(rows, "salesInvoicePayLineBankAccountId");
    p.bankAccountName = str(rows, "salesInvoicePayLineBankAccountName");
    p.cardTypeId = positiveID(rows, "salesInvoicePayLineCardTypeId");
    p.cardTypeTxt = str(rows, "salesInvoicePayLineCardTypeTxt");
    p.commPercent = decimal(rows, "salesInvoicePayLineCommPercent");
    p.fixedFee = decimal(rows, "salesInvoicePayLineFixedFee");
    p.taxPercent = decimal(rows, "salesInvoicePayLineTaxPercent");
    p.commissionAmount = decimal(rows, "salesInvoicePayLineCommissionAmount");
    p.commissionTaxAmount = decimal(rows, "salesInvoicePayLineCommissionTaxAmount");
    p.glAccountCardId = positiveID(rows, "salesInvoicePayLineGlAccountCardId");
    p.instrumentRef = str(rows, "salesInvoicePayLineInstrumentRef");
    p.notes = str(rows, "salesInvoicePayLineNotes");
    p.sortOrder = rows.opt_int64("salesInvoicePayLineSortOrder").value_or(0);
    s.payLines.push_back(std::move(p));
  }
  s.payLinesCount = static_cast<int64_t>(s.payLines.size());
}

SalesInvoicePayLineRow fromCollect(const reception::CollectPayLine& c) {
  SalesInvoicePayLineRow p;
  p.id = c.id;
  p.paymentMethodId = c.paymentMethodId;
  p.paymentMethodTxt = c.paymentMethodTxt;
  p.paymentMethodType = c.paymentMethodType;
  p.amount = c.amount;
  p.bankAccountId = c.bankAccountId;
  p.bankAccountName = c.bankAccountName;
  p.cardTypeId = c.cardTypeId;
  p.cardTypeTxt = c.cardTypeTxt;
  p.commPercent = c.commPercent;
  p.fixedFee = c.fixedFee;
  p.taxPercent = c.taxPercent;
  p.commissionAmount = c.commissionAmount;
  p.commissionTaxAmount = c.commissionTaxAmount;
  p.glAccountCardId = c.glAccountCardId;
  p.instrumentRef = c.instrumentRef;
  p.notes = c.notes;
  p.sortOrder = c.sortOrder;
  return p;
}

// Soft-deletes the live rows of the invoice in table (salesInvoiceLine or
// salesInvoicePayLine, whose columns are named after it) that a save did not
// keep, in one statement.
void softDeleteNotKept(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t invoiceID,
                       const std::vector<int64_t>& kept, int64_t userID) {
  const std::string t(table);
  std::vector<db::Value> p = {userValue(userID), invoiceID};
  for (int64_t id : kept) p.emplace_back(id);
  const std::string notKept = db::not_in_clause(db::quote_ident(t + "Id"), kept.size());
  tx.exec(ctx,
          "UPDATE " + db::quote_ident(t) + " SET " + db::quote_ident(t + "IsDeleted") + " = TRUE, " +
              db::quote_ident(t + "UserId") + " = ?, " + db::quote_ident(t + "DateTime") +
              " = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? AND " + db::quote_ident(t + "IsDeleted") +
              " IS DISTINCT FROM TRUE" + (notKept.empty() ? std::string() : " AND " + notKept),
          p);
}

nlohmann::ordered_json optJSON(const OptID& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); }
// Every digit stored, as the reply writes it.
nlohmann::json num(Decimal d) { return core::exactNumberJson(d); }

}  // namespace

int64_t findSalesInvoiceIDByClientCommandKey(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             std::string_view key) {
  const std::string k(text::trim_space(key));
  if (k.empty()) notFound();
  auto row =
      db->query_row(ctx,
                    "SELECT FIRST 1 \"salesInvoiceId\" AS \"id\" FROM \"salesInvoice\" "
                    "WHERE \"salesInvoiceClientCommandKey\" = ? AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
                    "ORDER BY \"salesInvoiceId\" DESC",
                    {k});
  if (!row) notFound();
  return row->get_int64("id");
}

InsertedSalesInvoice insertSalesInvoice(const core::Context& ctx, db::Tx& tx, const SalesInvoiceNorm& n,
                                        int64_t userID) {
  const std::string typed(text::trim_space(n.documentNo));
  const bool autoLooking = isAutoSalesInvoiceDocNo(typed);
  const std::string key(text::trim_space(n.clientCommandKey));
  std::vector<db::Value> params = headerValues(n);
  params.insert(params.begin(), db::Value());
  params.emplace_back(key.empty() ? db::Value() : db::Value(key));
  params.push_back(userValue(userID));
  int64_t last = 0;
  for (int attempt = 0;; ++attempt) {
    const bool generated = attempt > 0 || typed.empty();
    const std::string number = generated ? nextNumber(ctx, tx, last) : typed;
    params[0] = number;
    try {
      auto row = tx.query_row(ctx, insertSql(), params);
      return {row->get_int64("id"), number};
    } catch (const std::exception& e) {
      if (!retryable(e, generated || autoLooking, attempt)) throw;
      db::dropRefusedInsert(ctx, tx, "salesInvoice", "salesInvoiceDocumentNo", number);
    }
  }
}

void updateSalesInvoiceHeader(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, const SalesInvoiceNorm& n,
                              int64_t userID) {
  if (!storable(invoiceID)) throw core::Error::coded(codes::kConcurrentModification);
  std::string typed(text::trim_space(n.documentNo));
  std::optional<std::string> stored;
  std::vector<db::Value> params = headerValues(n);
  params.insert(params.begin(), db::Value());
  params.push_back(userValue(userID));
  params.emplace_back(invoiceID);
  int64_t last = 0;
  for (int attempt = 0;; ++attempt) {
    std::string base = typed;
    if (base.empty()) {
      if (!stored) {
        auto row =
            tx.query_row(ctx,
                         "SELECT \"salesInvoiceDocumentNo\" AS \"n\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                         {invoiceID});
        stored = row ? std::string(text::trim_space(row->opt_string("n").value_or(""))) : std::string();
      }
      base = *stored;
    }
    const bool autoLooking = isAutoSalesInvoiceDocNo(base);
    const bool generated = base.empty() || (attempt > 0 && autoLooking);
    params[0] = generated ? nextNumber(ctx, tx, last) : base;
    try {
      if (tx.exec(ctx, updateSql(), params) != 1) throw core::Error::coded(codes::kConcurrentModification);
      return;
    } catch (const core::Error& e) {
      if (e.is(ErrConcurrentModification) || !retryable(e, generated || autoLooking, attempt)) throw;
      typed.clear();  // the next attempt falls back to the stored number
    }
  }
}

void saveSalesInvoiceLines(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                           const std::vector<SalesInvoiceLineComputed>& lines, int64_t userID, bool isCreate) {
  static const std::string cols =
      "\"salesInvoiceLineKind\" = ?, \"salesInvoiceLineSourceId\" = ?, \"salesInvoiceLineCode\" = ?, "
      "\"salesInvoiceLineTxt\" = ?, \"salesInvoiceLineUnitTxt\" = ?, \"salesInvoiceLineConversionRate\" = ?, "
      "\"salesInvoiceLineQty\" = ?, \"salesInvoiceLineQtyBase\" = ?, \"salesInvoiceLineUnitPrice\" = ?, "
      "\"salesInvoiceLineDiscountPercent\" = ?, \"salesInvoiceLineDiscountAmount\" = ?, \"salesInvoiceLineTaxId\" = ?, "
      "\"salesInvoiceLineTaxTxt\" = ?, \"salesInvoiceLineTaxPercent\" = ?, \"salesInvoiceLineNet\" = ?, "
      "\"salesInvoiceLineTax\" = ?, \"salesInvoiceLineTotal\" = ?, \"salesInvoiceLineCost\" = ?, "
      "\"salesInvoiceLineWarehouseId\" = ?, \"salesInvoiceLineNotes\" = ?, \"salesInvoiceLinePosMeta\" = ?, "
      "\"salesInvoiceLineSortOrder\" = ?, \"salesInvoiceLineIsDeleted\" = FALSE, \"salesInvoiceLineUserId\" = ?, "
      "\"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP";
  std::vector<int64_t> kept;
  for (const auto& l : lines) {
    std::vector<db::Value> v = {l.write.lineKind,
                                db::nullableId(l.write.sourceId),
                                l.code,
                                l.txt,
                                l.unitTxt,
                                l.conversionRate,
                                l.write.qty,
                                l.qtyBase,
                                l.write.unitPrice.rounded(),
                                l.discountPercent,
                                l.discountAmount,
                                opt(l.taxID),
                                l.taxTxt,
                                l.taxPercent,
                                l.lineNet,
                                l.lineTax,
                                l.lineTotal,
                                l.cost,
                                opt(l.warehouseID),
                                std::string(text::trim_space(l.write.notes)),
                                std::string(text::trim_space(l.write.posMeta)),
                                l.sortOrder,
                                userValue(userID)};
    if (isCreate || !l.write.id || *l.write.id < 1) {
      v.emplace(v.begin(), invoiceID);
      auto row =
          tx.query_row(ctx,
                       "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", "
                       "\"salesInvoiceLineSourceId\", \"salesInvoiceLineCode\", \"salesInvoiceLineTxt\", "
                       "\"salesInvoiceLineUnitTxt\", \"salesInvoiceLineConversionRate\", \"salesInvoiceLineQty\", "
                       "\"salesInvoiceLineQtyBase\", \"salesInvoiceLineUnitPrice\", "
                       "\"salesInvoiceLineDiscountPercent\", \"salesInvoiceLineDiscountAmount\", "
                       "\"salesInvoiceLineTaxId\", \"salesInvoiceLineTaxTxt\", \"salesInvoiceLineTaxPercent\", "
                       "\"salesInvoiceLineNet\", \"salesInvoiceLineTax\", \"salesInvoiceLineTotal\", "
                       "\"salesInvoiceLineCost\", \"salesInvoiceLineWarehouseId\", \"salesInvoiceLineNotes\", "
                       "\"salesInvoiceLinePosMeta\", \"salesInvoiceLineSortOrder\", \"salesInvoiceLineIsDeleted\", "
                       "\"salesInvoiceLineUserId\", \"salesInvoiceLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) "
                       "RETURNING \"salesInvoiceLineId\" AS \"id\"",
                       v);
      kept.push_back(row->get_int64("id"));
      continue;
    }
    const int64_t id = *l.write.id;
    if (!storable(id)) throw core::Error::coded(codes::kInvalidLine);
    v.emplace_back(id);
    v.emplace_back(invoiceID);
    if (tx.exec(ctx,
                "UPDATE \"salesInvoiceLine\" SET " + cols +
                    " WHERE \"salesInvoiceLineId\" = ? AND \"salesInvoiceId\" = ?",
                v) == 0) {
      throw core::Error::coded(codes::kInvalidLine);
    }
    kept.push_back(id);
  }
  if (!isCreate) softDeleteNotKept(ctx, tx, "salesInvoiceLine", invoiceID, kept, userID);
}

void saveSalesInvoicePayLines(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                              const std::vector<SalesInvoicePayLineComputed>& payLines, int64_t userID, bool isCreate) {
  static const std::string cols =
      "\"salesInvoicePayLinePaymentMethodId\" = ?, \"salesInvoicePayLineAmount\" = ?, "
      "\"salesInvoicePayLinePaymentMethodTxt\" = ?, \"salesInvoicePayLinePaymentMethodType\" = ?, "
      "\"salesInvoicePayLineBankAccountId\" = ?, \"salesInvoicePayLineBankAccountName\" = ?, "
      "\"salesInvoicePayLineCardTypeId\" = ?, \"salesInvoicePayLineCardTypeTxt\" = ?, "
      "\"salesInvoicePayLineCommPercent\" = ?, \"salesInvoicePayLineFixedFee\" = ?, "
      "\"salesInvoicePayLineTaxPercent\" = ?, \"salesInvoicePayLineCommissionAmount\" = ?, "
      "\"salesInvoicePayLineCommissionTaxAmount\" = ?, \"salesInvoicePayLineGlAccountCardId\" = ?, "
      "\"salesInvoicePayLineInstrumentRef\" = ?, \"salesInvoicePayLineNotes\" = ?, "
      "\"salesInvoicePayLineSortOrder\" = ?, \"salesInvoicePayLineIsDeleted\" = FALSE, "
      "\"salesInvoicePayLineUserId\" = ?, \"salesInvoicePayLineDateTime\" = CURRENT_TIMESTAMP";
  std::vector<int64_t> kept;
  for (const auto& l : payLines) {
    std::vector<db::Value> v = {l.write.paymentMethodId,
                                l.write.amount,
                                l.paymentMethodTxt,
                                l.paymentMethodType,
                                opt(l.bankAccountID),
                                l.bankAccountName,
                                opt(l.cardTypeID),
                                l.cardTypeTxt,
                                l.commPercent,
                                l.fixedFee,
                                l.taxPercent,
                                l.commissionAmount,
                                l.commissionTax,
                                opt(l.glAccountCardID),
                                std::string(text::trim_space(l.write.instrumentRef)),
                                std::string(text::trim_space(l.write.notes)),
                                l.sortOrder,
                                userValue(userID)};
    if (isCreate || !l.write.id || *l.write.id < 1) {
      v.emplace(v.begin(), invoiceID);
      auto row = tx.query_row(
          ctx,
          "INSERT INTO \"salesInvoicePayLine\" (\"salesInvoiceId\", \"salesInvoicePayLinePaymentMethodId\", "
          "\"salesInvoicePayLineAmount\", \"salesInvoicePayLinePaymentMethodTxt\", "
          "\"salesInvoicePayLinePaymentMethodType\", \"salesInvoicePayLineBankAccountId\", "
          "\"salesInvoicePayLineBankAccountName\", \"salesInvoicePayLineCardTypeId\", \"salesInvoicePayLineCardTypeTxt\", "
          "\"salesInvoicePayLineCommPercent\", \"salesInvoicePayLineFixedFee\", \"salesInvoicePayLineTaxPercent\", "
          "\"salesInvoicePayLineCommissionAmount\", \"salesInvoicePayLineCommissionTaxAmount\", "
          "\"salesInvoicePayLineGlAccountCardId\", \"salesInvoicePayLineInstrumentRef\", \"salesInvoicePayLineNotes\", "
          "\"salesInvoicePayLineSortOrder\", \"salesInvoicePayLineIsDeleted\", \"salesInvoicePayLineUserId\", "
          "\"salesInvoicePayLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, "
          "CURRENT_TIMESTAMP) RETURNING \"salesInvoicePayLineId\" AS \"id\"",
          v);
      kept.push_back(row->get_int64("id"));
      continue;
    }
    const int64_t id = *l.write.id;
    if (!storable(id)) throw core::Error::coded(codes::kInvalidPayLine);
    v.emplace_back(id);
    v.emplace_back(invoiceID);
    if (tx.exec(ctx,
                "UPDATE \"salesInvoicePayLine\" SET " + cols +
                    " WHERE \"salesInvoicePayLineId\" = ? AND \"salesInvoiceId\" = ?",
                v) == 0) {
      throw core::Error::coded(codes::kInvalidPayLine);
    }
    kept.push_back(id);
  }
  if (!isCreate) softDeleteNotKept(ctx, tx, "salesInvoicePayLine", invoiceID, kept, userID);
}

void setSalesInvoiceSalesOrderLinkTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                                     std::optional<int64_t> salesOrderID) {
  tx.exec(ctx,
          "UPDATE \"salesInvoice\" SET \"salesInvoiceSalesOrderId\" = ? WHERE \"salesInvoiceId\" = ? "
          "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
          {db::nullableId(salesOrderID), invoiceID});
}

SalesInvoiceRow loadSalesInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return readHeader(ctx, tx, id, [&](std::string_view t) { return db::tableExistsQuick(ctx, tx, t); });
}

SalesInvoiceRow loadSalesInvoiceFullTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  SalesInvoiceRow s = loadSalesInvoiceTx(ctx, tx, id);
  readLines(ctx, tx, s, db::tableExistsQuick(ctx, tx, "warehouse"));
  readPayLines(ctx, tx, s);
  return s;
}

void attachSalesInvoiceSalesOrder(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  SalesInvoiceRow& row) {
  if (row.id < 1) return;
  // The header read names the live order; only a link to one deleted since
  // is read again, for its number.
  if (!row.salesOrderId || !row.salesOrderDocumentNo.empty()) return;
  try {
    if (!db::tableExists(ctx, db, "salesOrder")) return;
    auto r = db->query_row(ctx,
                           "SELECT si.\"salesInvoiceSalesOrderId\" AS \"id\", so.\"salesOrderDocumentNo\" AS \"no\" "
                           "FROM \"salesInvoice\" si LEFT JOIN \"salesOrder\" so ON so.\"salesOrderId\" = "
                           "si.\"salesInvoiceSalesOrderId\" WHERE si.\"salesInvoiceId\" = ?",
                           {row.id});
    if (!r) return;
    auto id = r->opt_int64("id");
    if (!id || *id < 1) return;
    row.salesOrderId = id;
    row.salesOrderDocumentNo = std::string(text::trim_space(r->opt_string("no").value_or("")));
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("salesInvoice {}: order link not read, the invoice is answered without it: {}", row.id, e.what());
  }
}

SalesInvoiceRow loadSalesInvoiceDocument(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  SalesInvoiceRow s = readHeader(ctx, *db, id, [&](std::string_view t) { return db::tableExists(ctx, db, t); });
  readLines(ctx, *db, s, db::tableExists(ctx, db, "warehouse"));
  readPayLines(ctx, *db, s);
  return s;
}

namespace {
// What the whole invoice adds to its document.
void completeSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, SalesInvoiceRow& s) {
  if (text::equal_fold(text::trim_space(s.salesChannel), "Reception")) {
    try {
      std::vector<SalesInvoicePayLineRow> collected;
      for (const auto& c : reception::loadSalesInvoiceCollectPayLines(ctx, db, s.id))
        collected.push_back(fromCollect(c));
      s.collectPayLines = std::move(collected);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("salesInvoice {}: collected receipt lines not read, answered without them: {}", s.id, e.what());
    }
  }
  s.delivery = loadSalesInvoiceDelivery(ctx, db, s.id);
  try {
    ensureSalesInstallmentSchema(ctx, db);
    s.openInstallmentCount = s.creditTotal.micros() > 0 ? countOpenSalesInstallments(ctx, db, s.id) : 0;
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("salesInvoice {}: open installments not counted, answered 0: {}", s.id, e.what());
    s.openInstallmentCount = 0;
  }
  attachSalesInvoiceSalesOrder(ctx, db, s);
}
}  // namespace

SalesInvoiceRow loadSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  SalesInvoiceRow s = loadSalesInvoiceDocument(ctx, db, id);
  completeSalesInvoice(ctx, db, s);
  return s;
}

SalesInvoiceRow loadPostedSalesInvoice(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       const SalesInvoiceRow& posted) {
  SalesInvoiceRow s = readHeader(ctx, *db, posted.id, [&](std::string_view t) { return db::tableExists(ctx, db, t); });
  s.lines = posted.lines;
  s.linesCount = static_cast<int64_t>(s.lines.size());
  s.payLines = posted.payLines;
  completeSalesInvoice(ctx, db, s);
  return s;
}

nlohmann::ordered_json SalesInvoiceLineRow::toJSON() const {
  return {{"id", id},
          {"lineKind", lineKind},
          {"sourceId", optJSON(sourceId)},
          {"code", code},
          {"txt", txt},
          {"unitTxt", unitTxt},
          {"conversionRate", num(conversionRate)},
          {"qty", num(qty)},
          {"qtyBase", num(qtyBase)},
          {"unitPrice", num(unitPrice)},
          {"discountPercent", num(discountPercent)},
          {"discountAmount", num(discountAmount)},
          {"taxId", optJSON(taxId)},
          {"taxTxt", taxTxt},
          {"taxPercent", num(taxPercent)},
          {"lineNet", num(lineNet)},
          {"lineTax", num(lineTax)},
          {"lineTotal", num(lineTotal)},
          {"cost", num(cost)},
          {"warehouseId", optJSON(warehouseId)},
          {"warehouseTxt", warehouseTxt},
          {"notes", notes},
          {"posMeta", posMeta},
          {"sortOrder", sortOrder}};
}

nlohmann::ordered_json SalesInvoicePayLineRow::toJSON() const {
  return {{"id", id},
          {"paymentMethodId", paymentMethodId},
          {"paymentMethodTxt", paymentMethodTxt},
          {"paymentMethodType", paymentMethodType},
          {"amount", num(amount)},
          {"isCredit", isCredit},
          {"bankAccountId", optJSON(bankAccountId)},
          {"bankAccountName", bankAccountName},
          {"cardTypeId", optJSON(cardTypeId)},
          {"cardTypeTxt", cardTypeTxt},
          {"commPercent", num(commPercent)},
          {"fixedFee", num(fixedFee)},
          {"taxPercent", num(taxPercent)},
          {"commissionAmount", num(commissionAmount)},
          {"commissionTaxAmount", num(commissionTaxAmount)},
          {"glAccountCardId", optJSON(glAccountCardId)},
          {"instrumentRef", instrumentRef},
          {"notes", notes},
          {"sortOrder", sortOrder}};
}

nlohmann::ordered_json SalesInvoiceRow::toJSON() const {
  nlohmann::ordered_json j = {{"id", id},
                              {"documentNo", documentNo},
                              {"externalRef", externalRef},
                              {"docDate", docDate},
                              {"dueDate", dueDate},
                              {"profileCode", profileCode},
                              {"salesChannel", salesChannel},
                              {"fulfillmentMode", fulfillmentMode},
                              {"invoiceClassification", invoiceClassification},
                              {"customerId", optJSON(customerId)},
                              {"customerTxt", customerTxt},
                              {"customerPhone1", customerPhone1},
                              {"customerPhone2", customerPhone2},
                              {"customerAddress", customerAddress},
                              {"customerAccountCardId", optJSON(customerAccountCardId)},
                              {"branchId", optJSON(branchId)},
                              {"branchTxt", branchTxt},
                              {"warehouseId", optJSON(warehouseId)},
                              {"warehouseTxt", warehouseTxt},
                              {"currencyId", optJSON(currencyId)},
                              {"currencyTxt", currencyTxt},
                              {"exchangeRate", num(exchangeRate)},
                              {"taxInclusive", taxInclusive},
                              {"costCenterId", optJSON(costCenterId)},
                              {"costCenterTxt", costCenterTxt},
                              {"buildingId", optJSON(buildingId)},
                              {"buildingTxt", buildingTxt},
                              {"departmentId", optJSON(departmentId)},
                              {"departmentTxt", departmentTxt},
                              {"diningTableId", optJSON(diningTableId)},
                              {"diningTableTxt", diningTableTxt},
                              {"guests", optJSON(guests)},
                              {"workShiftId", optJSON(workShiftId)},
                              {"workShiftTxt", workShiftTxt},
                              {"notes", notes},
                              {"posMeta", posMeta},
                              {"subtotal", num(subtotal)},
                              {"discountTotal", num(discountTotal)},
                              {"taxTotal", num(taxTotal)},
                              {"netTotal", num(netTotal)},
                              {"paidTotal", num(paidTotal)},
                              {"creditTotal", num(creditTotal)},
                              {"changeTotal", num(changeTotal)},
                              {"status", status},
                              {"approvedByUserId", optJSON(approvedByUserId)},
                              {"approvedAt", approvedAt},
                              {"eInvoiceStatus", eInvoiceStatus},
                              {"eInvoiceUuid", eInvoiceUuid},
                              {"eInvoiceQr", eInvoiceQr},
                              {"eInvoiceError", eInvoiceError},
                              {"posCashSessionId", optJSON(posCashSessionId)},
                              {"linesCount", linesCount},
                              {"payLinesCount", payLinesCount},
                              {"openInstallmentCount", openInstallmentCount}};
  auto lj = nlohmann::ordered_json::array();
  for (const auto& l : lines) lj.push_back(l.toJSON());
  j["lines"] = std::move(lj);
  auto pj = nlohmann::ordered_json::array();
  for (const auto& p : payLines) pj.push_back(p.toJSON());
  j["payLines"] = std::move(pj);
  if (collectPayLines) {
    auto cj = nlohmann::ordered_json::array();
    for (const auto& p : *collectPayLines) cj.push_back(p.toJSON());
    j["collectPayLines"] = std::move(cj);
  } else {
    j["collectPayLines"] = nullptr;
  }
  j["delivery"] = delivery ? delivery->toJSON() : nlohmann::ordered_json();
  j["salesOrderId"] = optJSON(salesOrderId);
  j["salesOrderDocumentNo"] = salesOrderDocumentNo;
  j["revision"] = revision;
  return j;
}

namespace {

// The members of one object as nlohmann's dump writes them in a reply (no
// indent, UTF-8 kept, invalid UTF-8 replaced): plain ASCII texts and the
// numbers are written here, any other text by the library itself.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  void text(std::string_view k, const std::string& v) {
    key(k);
    if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
      out_.push_back('"');
      out_.append(v);
      out_.push_back('"');
    } else {
      out_.append(nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  void integer(std::string_view k, int64_t v) {
    key(k);
    fmt::format_to(std::back_inserter(out_), "{}", v);
  }
  void id(std::string_view k, const OptID& v) {
    if (v) return integer(k, *v);
    key(k);
    out_.append("null");
  }
  void flag(std::string_view k, bool v) {
    key(k);
    out_.append(v ? "true" : "false");
  }
  void number(std::string_view k, Decimal d) {
    const nlohmann::json n = num(d);
    if (!n.is_number_float() || !std::isfinite(n.get<double>())) return value(k, n);
    key(k);
    std::array<char, 64> digits{};
    const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), n.get<double>());
    out_.append(digits.data(), static_cast<size_t>(end - digits.data()));
  }
  template <typename J>
  void value(std::string_view k, const J& v) {
    key(k);
    out_.append(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void close() { out_.push_back('}'); }

 private:
  void key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(k);
    out_.append("\":");
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void SalesInvoiceRow::appendJSON(std::string& out) const {
  ObjectText o(out);
  o.integer("id", id);
  o.text("documentNo", documentNo);
  o.text("externalRef", externalRef);
  o.text("docDate", docDate);
  o.text("dueDate", dueDate);
  o.text("profileCode", profileCode);
  o.text("salesChannel", salesChannel);
  o.text("fulfillmentMode", fulfillmentMode);
  o.text("invoiceClassification", invoiceClassification);
  o.id("customerId", customerId);
  o.text("customerTxt", customerTxt);
  o.text("customerPhone1", customerPhone1);
  o.text("customerPhone2", customerPhone2);
  o.text("customerAddress", customerAddress);
  o.id("customerAccountCardId", customerAccountCardId);
  o.id("branchId", branchId);
  o.text("branchTxt", branchTxt);
  o.id("warehouseId", warehouseId);
  o.text("warehouseTxt", warehouseTxt);
  o.id("currencyId", currencyId);
  o.text("currencyTxt", currencyTxt);
  o.number("exchangeRate", exchangeRate);
  o.flag("taxInclusive", taxInclusive);
  o.id("costCenterId", costCenterId);
  o.text("costCenterTxt", costCenterTxt);
  o.id("buildingId", buildingId);
  o.text("buildingTxt", buildingTxt);
  o.id("departmentId", departmentId);
  o.text("departmentTxt", departmentTxt);
  o.id("diningTableId", diningTableId);
  o.text("diningTableTxt", diningTableTxt);
  o.id("guests", guests);
  o.id("workShiftId", workShiftId);
  o.text("workShiftTxt", workShiftTxt);
  o.text("notes", notes);
  o.text("posMeta", posMeta);
  o.number("subtotal", subtotal);
  o.number("discountTotal", discountTotal);
  o.number("taxTotal", taxTotal);
  o.number("netTotal", netTotal);
  o.number("paidTotal", paidTotal);
  o.number("creditTotal", creditTotal);
  o.number("changeTotal", changeTotal);
  o.text("status", status);
  o.id("approvedByUserId", approvedByUserId);
  o.text("approvedAt", approvedAt);
  o.text("eInvoiceStatus", eInvoiceStatus);
  o.text("eInvoiceUuid", eInvoiceUuid);
  o.text("eInvoiceQr", eInvoiceQr);
  o.text("eInvoiceError", eInvoiceError);
  o.id("posCashSessionId", posCashSessionId);
  o.integer("linesCount", linesCount);
  o.integer("payLinesCount", payLinesCount);
  o.integer("openInstallmentCount", openInstallmentCount);
  auto lj = nlohmann::ordered_json::array();
  for (const auto& l : lines) lj.push_back(l.toJSON());
  o.value("lines", lj);
  auto pj = nlohmann::ordered_json::array();
  for (const auto& p : payLines) pj.push_back(p.toJSON());
  o.value("payLines", pj);
  if (collectPayLines) {
    auto cj = nlohmann::ordered_json::array();
    for (const auto& p : *collectPayLines) cj.push_back(p.toJSON());
    o.value("collectPayLines", cj);
  } else {
    o.value("collectPayLines", nlohmann::ordered_json());
  }
  o.value("delivery", delivery ? delivery->toJSON() : nlohmann::ordered_json());
  o.id("salesOrderId", salesOrderId);
  o.text("salesOrderDocumentNo", salesOrderDocumentNo);
  o.text("revision", revision);
  o.close();
}

namespace {

std::optional<core::Time> listDate(std::string_view text, const char* code) {
  try {
    return core::parseOptionalTimestamp(text);
  } catch (const core::Error&) {
    throw core::Error::coded(code);
  }
}

std::string dayKey(const core::CivilTime& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

core::CivilTime midnight(const core::CivilTime& c, int days = 0) {
  namespace chr = std::chrono;
  const chr::year_month_day d{
      chr::sys_days(chr::year_month_day{chr::year(c.year), chr::month(static_cast<unsigned>(c.month)),
                                        chr::day(static_cast<unsigned>(c.day))}) +
      chr::days(days)};
  return core::CivilTime{.year = static_cast<int>(d.year()),
                         .month = static_cast<int>(static_cast<unsigned>(d.month())),
                         .day = static_cast<int>(static_cast<unsigned>(d.day()))};
}

// The live invoices of a date range (in a branch, with a status) from the kept count per
// day: the whole days between its ends summed, the two days at its ends
// counted (a day's invoices at most each). nullopt before the count's base
// stands, or where a key was too long to keep (its day unknown).
std::optional<int64_t> dayRangeCountTx(const core::Context& ctx, db::Tx& tx, const std::optional<core::Time>& from,
                                       const std::optional<core::Time>& to, const std::optional<std::string>& status,
                                       const std::optional<int64_t>& branch, bool* due) {
  const auto days = handler::keptCountsByTextTx(ctx, db::Querier(tx), salesInvoiceDayKeptCount(), due, branch);
  if (!days) return std::nullopt;
  const std::optional<core::CivilTime> f = from ? std::optional(core::LocalCivil(*from)) : std::nullopt,
                                       t = to ? std::optional(core::LocalCivil(*to)) : std::nullopt;
  const std::string fromDay = f ? dayKey(*f) : "", toDay = t ? dayKey(*t) : "";
  const auto counted = [&](std::string_view cond, std::vector<db::Value> args) {
    std::string sql =
        "SELECT COUNT(*) AS \"n\" FROM \"salesInvoice\" si WHERE si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND " +
        std::string(cond);
    if (status) {
      sql += " AND si.\"salesInvoiceStatus\" = CAST(? AS VARCHAR(222))";
      args.emplace_back(*status);
    }
    if (branch) {
      sql += " AND si.\"salesInvoiceBranchId\" = CAST(? AS BIGINT)";
      args.emplace_back(*branch);
    }
    return tx.query_row(ctx, sql, args)->get_int64("n");
  };
  constexpr std::string_view within = "si.\"salesInvoiceDate\" >= ? AND si.\"salesInvoiceDate\" <= ?";
  // Both ends on one day (or the wrong way round): counted.
  if (f && t && fromDay >= toDay) return counted(within, {*f, *t});
  int64_t n = 0;
  for (const auto& [key, rows] : *days) {
    if (!key) return std::nullopt;
    // "YYYY-MM-DD|..."; an invoice of no date is in no range.
    if (key->size() < 11 || (*key)[10] != '|') continue;
    const std::string_view k(*key), day = k.substr(0, 10);
    if ((f && day <= fromDay) || (t && day >= toDay)) continue;
    if (status) {
      // As the database compares texts: trailing blanks aside.
      std::string_view st = k.substr(11);
      if (st.empty() || st.front() != '=') continue;
      st.remove_prefix(1);
      while (!st.empty() && st.back() == ' ') st.remove_suffix(1);
      if (st != *status) continue;
    }
    n += rows;
  }
  if (f) n += counted("si.\"salesInvoiceDate\" >= ? AND si.\"salesInvoiceDate\" < ?", {*f, midnight(*f, 1)});
  if (t) n += counted(within, {midnight(*t), *t});
  return n;
}

// A search's page by id whose matches lie together far from the end the
// walk starts at (numbers of one run: "SI-09" past 90,000 earlier
// invoices) would pass nearly every invoice. A short walk of the first rows
// answers where the matches are spread; else the invoices the text index
// names are tested in the order asked, in chunks, until the page is full.
// nullopt where the index names too many (the walk is then short anyway).
std::optional<std::vector<int64_t>> searchPageIdsByIndex(const core::Context& ctx, db::Tx& tx, std::string_view search,
                                                         const std::string& where, const std::vector<db::Value>& params,
                                                         bool desc, int64_t skip, int64_t take, int64_t walkRows) {
  // An IN list is tested value by value for each row: short chunks.
  constexpr int64_t kNamedTexts = 40000;
  constexpr size_t kChunk = 200;
  const int64_t front = skip + take;
  const char* dir = desc ? "DESC" : "ASC";
  const auto slice = [&](std::vector<int64_t> ids) {
    ids.erase(ids.begin(), ids.begin() + std::min<int64_t>(skip, static_cast<int64_t>(ids.size())));
    if (static_cast<int64_t>(ids.size()) > take) ids.resize(static_cast<size_t>(take));
    return ids;
  };
  std::vector<int64_t> found;
  {
    std::vector<db::Value> args{front, walkRows};
    args.insert(args.end(), params.begin(), params.end());
    for (db::Rows r = tx.query(ctx,
                               fmt::format("SELECT FIRST ? si.\"salesInvoiceId\" FROM (SELECT FIRST ? p.* FROM "
                                           "\"salesInvoice\" p ORDER BY p.\"salesInvoiceId\" {}) si{}",
                                           dir, where),
                               args);
         r.next();)
      found.push_back(r.get_int64(0));
  }
  const auto inOrder = [desc](std::vector<int64_t>& ids) {
    if (desc) {
      std::sort(ids.begin(), ids.end(), std::greater<>());
    } else {
      std::sort(ids.begin(), ids.end());
    }
  };
  if (static_cast<int64_t>(found.size()) >= front) {
    inOrder(found);
    return slice(std::move(found));
  }
  const db::TextSearchIndex& x = salesInvoiceSearchIndex();
  std::vector<int64_t> named;
  for (db::Rows r = tx.query(ctx,
                             fmt::format("SELECT FIRST ? s.{} FROM {} s WHERE s.{} STARTING WITH "
                                         "UPPER(CAST(? AS VARCHAR({})))",
                                         db::quote_ident(x.table + "OwnerId"), db::quote_ident(x.table),
                                         db::quote_ident(x.table + "Text"), db::kTextSearchKeyChars),
                             {kNamedTexts + 1, db::textSearchKey(search)});
       r.next();) {
    if (auto id = r.opt_int64(0)) named.push_back(*id);
  }
  if (static_cast<int64_t>(named.size()) > kNamedTexts) return std::nullopt;
  inOrder(named);
  named.erase(std::unique(named.begin(), named.end()), named.end());
  found.clear();
  // The chunk's rows by their key, the filter tested on them alone (not
  // read down the index of another condition: a date range's).
  const std::string test =
      "SELECT si.\"salesInvoiceId\" FROM (SELECT FIRST ? p.* FROM \"salesInvoice\" p WHERE p.\"salesInvoiceId\" IN "
      "({ids})) si" +
      where;
  for (size_t at = 0; at < named.size() && static_cast<int64_t>(found.size()) < front; at += kChunk) {
    const std::span<const int64_t> chunk(named.data() + at, std::min(kChunk, named.size() - at));
    std::vector<int64_t> matched;
    for (db::Rows r = db::query_id_list(tx, ctx, test, chunk, {static_cast<int64_t>(chunk.size())}, params); r.next();)
      matched.push_back(r.get_int64(0));
    inOrder(matched);
    found.insert(found.end(), matched.begin(), matched.end());
  }
  return slice(std::move(found));
}

// The least and the greatest invoice the text index names for the search:
// every match lies between them, so a walk down the order's index passes
// over the others by their index entries alone, without reading them.
// None where it names none, or more than reading them is worth.
std::optional<std::pair<int64_t, int64_t>> namedIdSpan(const core::Context& ctx, db::Tx& tx, std::string_view search) {
  constexpr int64_t kSpanTexts = 20000;
  const db::TextSearchIndex& x = salesInvoiceSearchIndex();
  auto r = tx.query_row(ctx,
                        fmt::format("SELECT COUNT(*) AS \"n\", MIN(t.\"owner\") AS \"lo\", MAX(t.\"owner\") AS \"hi\" "
                                    "FROM (SELECT FIRST ? s.{} AS \"owner\" FROM {} s WHERE s.{} STARTING WITH "
                                    "UPPER(CAST(? AS VARCHAR({})))) t",
                                    db::quote_ident(x.table + "OwnerId"), db::quote_ident(x.table),
                                    db::quote_ident(x.table + "Text"), db::kTextSearchKeyChars),
                        {kSpanTexts + 1, db::textSearchKey(search)});
  if (!r || r->get_int64("n") > kSpanTexts) return std::nullopt;
  const std::optional<int64_t> lo = r->opt_int64("lo"), hi = r->opt_int64("hi");
  if (!lo || !hi) return std::nullopt;
  return std::pair(*lo, *hi);
}

constexpr std::string_view kLiveInvoices = " WHERE si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE";

std::string idCondition(std::string_view column) { return fmt::format(" AND si.\"{}\" = CAST(? AS BIGINT)", column); }

// A branch that holds fewer than half the invoices is read down the
// (branch, id) index, which passes the other branches' invoices by their
// index entries; one that holds most (a shop of one branch) is tested on
// each row its list's walk reads, as a test of every row costs less there
// than the index's entries of nearly all invoices.
std::string branchCondition(const std::optional<int64_t>& rows, const std::optional<int64_t>& all) {
  return rows && all && 2 * *rows < *all ? idCondition("salesInvoiceBranchId")
                                         : std::string(" AND si.\"salesInvoiceBranchId\" + 0 = CAST(? AS BIGINT)");
}

// The list by id under its conditions, as its page marks know it.
handler::RunMarkedList idMarkedList(std::string_view where, const std::vector<db::Value>& params, bool desc) {
  constexpr std::string_view id = "si.\"salesInvoiceId\"";
  return {.list = fmt::format("salesInvoice\x1fid\x1f{}\x1f{}{}", desc ? "desc" : "asc", where,
                              handler::pageMarkKeyText(params)),
          .changes = {&salesInvoiceOrderChanges()},
          .select = fmt::format("SELECT FIRST ? SKIP ? {0}, {0} FROM \"salesInvoice\" si{1}", id, where),
          .key = std::string(id),
          // Down the (branch, id) index the engine takes a bound on the id
          // alone for its start only when the order names the branch too.
          .order = where.find(idCondition("salesInvoiceBranchId")) != std::string_view::npos
                       ? fmt::format(" ORDER BY si.\"salesInvoiceBranchId\" {0}, {1} {0}", desc ? "DESC" : "ASC", id)
                       : fmt::format(" ORDER BY {} {}", id, desc ? "DESC" : "ASC"),
          .desc = desc,
          .params = params};
}

// The sort keys whose deep pages read from page marks.
constexpr std::string_view kDateKey = "si.\"salesInvoiceDate\"", kNetKey = kTotalKey,
                           kNumberKey = "si.\"salesInvoiceDocumentNo\"";

constexpr std::string_view kPlainFrom = " FROM \"salesInvoice\" si";

// What orders one date's invoices: the id, the sort's way, down the (date,
// id) index each way; every page of the list by date (walked, from a mark,
// or named by the text index) so holds each invoice once.
std::string dateTies(bool desc) { return desc ? ", si.\"salesInvoiceId\" DESC" : ", si.\"salesInvoiceId\""; }

// The list in another sort under its conditions, as its page marks know
// it. ties: what orders a key's rows after it ("" for the index's order).
// A search's rows also change with the texts it looks in.
handler::RunMarkedList sortMarkedList(std::string_view orderBy, bool desc, std::string_view ties,
                                      std::string_view where, const std::vector<db::Value>& params, bool searched) {
  const char* dir = desc ? "DESC" : "ASC";
  handler::RunMarkedList l{.list = fmt::format("salesInvoice\x1f{}\x1f{}{}\x1f{}{}", orderBy, desc ? "desc" : "asc",
                                               ties, where, handler::pageMarkKeyText(params)),
                           .changes = {&salesInvoiceOrderChanges(), &salesInvoiceSortChanges()},
                           .select = fmt::format("SELECT FIRST ? SKIP ? {}, si.\"salesInvoiceId\"{}{}", orderBy,
                                                 kPlainFrom, where),
                           .key = std::string(orderBy),
                           .order = fmt::format(" ORDER BY {} {}{}", orderBy, dir, ties),
                           .desc = desc,
                           .params = params};
  if (searched) l.changes.push_back(&salesInvoiceTextChanges());
  return l;
}

// A list few invoices are in passes many more invoices than its own rows to
// a page near its start, which the marks leave to a read from its first row:
// a list with no mark yet is walked once in the background, so its later
// pages read from a mark. Not where the walk could keep none (ascending, the
// rows of no key come first).
void askWalkOfSparseList(const core::Context& ctx, db::Tx& tx, const handler::RunMarkedList& l, int64_t skip,
                         int64_t total, const std::optional<int64_t>& all, bool keyAlwaysSet,
                         handler::RunMarksAsk& ask) {
  if (ask.walk || !all || total <= handler::kPageMarkEvery || (!l.desc && !keyAlwaysSet)) return;
  // The invoices a read from the first row passes, against a walk from a mark.
  if (static_cast<double>(skip) * static_cast<double>(*all) <=
      4.0 * static_cast<double>(handler::kPageMarkEvery) * static_cast<double>(total))
    return;
  int64_t changes = 0;
  for (const handler::KeptCount* k : l.changes) {
    bool due = false;
    const std::optional<int64_t> n = handler::keptCountTx(ctx, db::Querier(tx), *k, {}, &due);
    if (!n) return;
    changes += *n;
  }
  if (!handler::nearestPageMark(tx, l.list, changes, INT64_MAX)) ask.walk = l;
}

// The lists a start reads marks of ahead, at most this many per order and
// way: a database handle keeps the marks of a few hundred lists, and more
// push out every list's marks (those of the first asks too).
constexpr size_t kIdListsAhead = 24, kSortListsAhead = 8;

// A list the read-ahead keeps marks of: its status (among the walk's), its
// branch, and its conditions as the list writes them.
struct ListAhead {
  std::optional<size_t> status;
  std::optional<int64_t> branch;
  int64_t rows = -1;  // its kept invoices (-1: not known yet)
  std::string where;
  std::vector<db::Value> params;
};

struct ListsAhead {
  std::vector<std::string> statuses;
  std::vector<ListAhead> lists;
};

// The whole list and each branch's list as a user of that branch lists it;
// with byStatus also, whole and per branch, the list of each status the kept
// count holds more than a few pages of. Of these the lists the kept counts
// give a mark at all (a short list spread over many invoices has far pages
// too), the whole first and then the biggest, at most `most`; the others
// are marked when a page far down asks.
ListsAhead listsReadAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool byStatus,
                          size_t most) {
  constexpr int64_t kFewPages = 4 * handler::kPageMarkEvery;
  std::vector<std::optional<int64_t>> branches;
  if (db::tableExists(ctx, db, "branch")) {
    constexpr int64_t kBranches = 50;
    for (db::Rows r = db->query(ctx, "SELECT FIRST ? \"branchId\" FROM \"branch\" ORDER BY \"branchId\"", {kBranches});
         r.next();)
      branches.emplace_back(r.get_int64(0));
  }
  branches.emplace_back(std::nullopt);
  ListsAhead out;
  // Per status (none: every status), the kept invoices per branch.
  std::vector<std::optional<std::map<std::optional<int64_t>, int64_t>>> counts;
  {
    db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    const db::Querier q(tx);
    bool due = false;
    counts.push_back(handler::keptCountsByIdTx(ctx, q, salesInvoiceKeptCount(), &due));
    const auto texts =
        byStatus && counts.front() ? handler::keptCountsByTextTx(ctx, q, salesInvoiceKeptCount(), &due) : std::nullopt;
    constexpr size_t kStatuses = 8;
    for (const auto& [status, n] : texts.value_or(std::vector<std::pair<std::optional<std::string>, int64_t>>{})) {
      const std::string t = status ? std::string(text::trim_space(*status)) : std::string();
      if (t.empty() || n <= kFewPages) continue;
      auto known = std::find(out.statuses.begin(), out.statuses.end(), t);
      if (known == out.statuses.end()) {
        if (out.statuses.size() >= kStatuses) continue;
        out.statuses.push_back(t);
        counts.emplace_back(std::map<std::optional<int64_t>, int64_t>{});
        known = std::prev(out.statuses.end());
      }
      auto& in = counts[static_cast<size_t>(known - out.statuses.begin()) + 1];
      if (auto byBranch = handler::keptCountsByIdTx(ctx, q, salesInvoiceKeptCount(), &due, *status); in && byBranch) {
        for (const auto& [b, rows] : *byBranch) (*in)[b] += rows;
      } else {
        in.reset();
      }
    }
    tx.commit();
  }
  std::optional<int64_t> invoices;
  if (counts.front()) {
    invoices = 0;
    for (const auto& [b, rows] : *counts.front()) *invoices += rows;
  }
  for (size_t s = 0; s < counts.size(); ++s) {
    for (const auto& branch : branches) {
      ListAhead l{.status = s ? std::optional<size_t>(s - 1) : std::nullopt, .branch = branch};
      if (const auto& c = counts[s]) {
        l.rows = 0;
        for (const auto& [b, rows] : *c) {
          if (!branch || b == branch) l.rows += rows;
        }
      }
      const bool whole = !l.status && !branch;
      if (!whole && l.rows >= 0 && l.rows <= handler::kPageMarkEvery) continue;
      // As the list writes its conditions: the status, then the branch.
      l.where = kLiveInvoices;
      if (l.status) {
        l.where += " AND si.\"salesInvoiceStatus\" = CAST(? AS VARCHAR(222))";
        l.params.emplace_back(out.statuses[*l.status]);
      }
      if (branch) {
        std::optional<int64_t> inBranch;
        if (counts.front()) {
          const auto it = counts.front()->find(branch);
          inBranch = it == counts.front()->end() ? 0 : it->second;
        }
        l.where += branchCondition(inBranch, invoices);
        l.params.emplace_back(*branch);
      }
      out.lists.push_back(std::move(l));
    }
  }
  std::stable_sort(out.lists.begin(), out.lists.end(), [](const ListAhead& a, const ListAhead& b) {
    const bool wa = !a.status && !a.branch, wb = !b.status && !b.branch;
    return wa != wb ? wa : a.rows > b.rows;
  });
  if (out.lists.size() > most) out.lists.resize(most);
  return out;
}

// Walks the whole list in the key's order once, in a snapshot of its own,
// keeping the marks of each list as a walk of its own would keep them: a
// branch's or a status's walk passes every invoice anyway (no index leads
// with them), so each invoice is read once for all of them.
// tiesById: the lists' marks in the order of the key and then the id (each
// key's rows put in id order), as the total's pages read them.
void walkListsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const ListsAhead& ahead,
                    std::string_view key, bool desc,
                    const std::function<handler::RunMarkedList(const ListAhead&)>& named, bool tiesById = false,
                    std::string_view ties = "") {
  if (ahead.lists.empty()) return;
  std::vector<handler::RunMarkedList> lists;
  for (const ListAhead& l : ahead.lists) lists.push_back(named(l));
  db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  // Every list of one walk reads the same counts of changes.
  int64_t changes = 0;
  for (const handler::KeptCount* k : lists.front().changes) {
    bool due = false;
    const std::optional<int64_t> n = handler::keptCountTx(ctx, db::Querier(tx), *k, {}, &due);
    if (!n) {
      tx.commit();
      return;
    }
    changes += *n;
  }
  // Which of the walk's status lists each invoice falls in, as the lists compare its status.
  std::string listIndex = "-1";
  std::vector<db::Value> args;
  if (!ahead.statuses.empty()) {
    listIndex = "CASE";
    for (size_t i = 0; i < ahead.statuses.size(); ++i) {
      listIndex += fmt::format(" WHEN si.\"salesInvoiceStatus\" = CAST(? AS VARCHAR(222)) THEN {}", i);
      args.emplace_back(ahead.statuses[i]);
    }
    listIndex += " ELSE -1 END";
  }
  struct Run {
    int64_t at = 0, start = 0;
    std::optional<db::Value> key;
    std::vector<handler::PageMark> passed;
  };
  std::vector<Run> runs(lists.size());
  std::vector<TotalTiedMarks> tied;
  if (tiesById) {
    for (const handler::RunMarkedList& l : lists) tied.emplace_back(l.list);
  }
  for (db::Rows r = tx.query(ctx,
                             fmt::format("SELECT {0}, si.\"salesInvoiceId\", si.\"salesInvoiceBranchId\", {1}{2}{3} "
                                         "ORDER BY {0} {4}{5}",
                                         key, listIndex, kPlainFrom, kLiveInvoices, desc ? "DESC" : "ASC", ties),
                             args);
       r.next();) {
    const db::Value k = r.get(0);
    const int64_t id = r.get_int64(1);
    const std::optional<int64_t> branch = r.opt_int64(2);
    const int64_t statusAt = r.get_int64(3);
    for (size_t i = 0; i < runs.size(); ++i) {
      const ListAhead& l = ahead.lists[i];
      if ((l.status && static_cast<int64_t>(*l.status) != statusAt) || (l.branch && branch != l.branch)) continue;
      if (tiesById) {
        tied[i].add(k, id);
        tied[i].handOut(tx, changes);
        continue;
      }
      Run& run = runs[i];
      if (!run.key || !handler::samePageMarkKey(k, *run.key)) {
        run.key = k;
        run.start = run.at;
      }
      // Ascending, the rows of no key come first: a mark among them is none.
      if (run.at > 0 && run.at % handler::kPageMarkEvery == 0 && (desc || !k.is_null())) {
        run.passed.push_back({.at = run.at, .key = k, .id = id, .runAt = run.start});
        // Handed out as the walk goes: pages asked meanwhile read from them.
        if (run.passed.size() >= 16) handler::keepPageMarks(tx, lists[i].list, changes, std::exchange(run.passed, {}));
      }
      ++run.at;
    }
  }
  for (size_t i = 0; i < runs.size(); ++i)
    handler::keepPageMarks(tx, lists[i].list, changes, std::move(runs[i].passed));
  for (TotalTiedMarks& t : tied) t.finish(tx, changes);
  tx.commit();
}

}  // namespace

void readSalesInvoiceMarksAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool desc) {
  if (!db::tableExists(ctx, db, kSalesInvoiceTable)) return;
  walkListsAhead(ctx, db, listsReadAhead(ctx, db, true, kIdListsAhead), "si.\"salesInvoiceId\"", desc,
                 [desc](const ListAhead& l) { return idMarkedList(l.where, l.params, desc); });
}

void readSalesInvoiceSortMarksAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db, bool desc) {
  if (!db::tableExists(ctx, db, kSalesInvoiceTable)) return;
  const ListsAhead ahead = listsReadAhead(ctx, db, false, kSortListsAhead);
  for (const std::string_view key : {kDateKey, kNumberKey}) {
    const std::string ties = key == kDateKey ? dateTies(desc) : "";
    walkListsAhead(
        ctx, db, ahead, key, desc,
        [&](const ListAhead& l) { return sortMarkedList(key, desc, ties, l.where, l.params, false); }, false, ties);
  }
  walkListsAhead(
      ctx, db, ahead, kNetKey, desc,
      [&](const ListAhead& l) {
        TotalTiedList t = totalTiedList(l.where, l.params, desc, false);
        return handler::RunMarkedList{.list = std::move(t.list), .changes = std::move(t.changes)};
      },
      true);
}

std::string listSalesInvoices(const core::Context& ctx, const std::shared_ptr<db::Database>& db, db::Tx& tx,
                              http::ListQuery q, const SalesInvoiceListFilter& f, bool installments,
                              SalesInvoiceListDue* dueOut) {
  SalesInvoiceListDue ignored;
  SalesInvoiceListDue& later = dueOut ? *dueOut : ignored;
  bool* due = &later.count;
  std::string where(kLiveInvoices);
  std::vector<db::Value> params;
  // Once the text index is filled, a search reads the invoices it names;
  // the CONTAINING conditions still decide which of them match.
  const bool byIndex = !q.Search.empty() && db::textSearchNarrows(q.Search) &&
                       db::textSearchIndexReady(ctx, db, salesInvoiceSearchIndex());
  if (byIndex) params.push_back(db::textSearchKey(q.Search));
  const size_t searchAt = where.size();
  if (!q.Search.empty()) {
    const std::string_view exprs[] = {"si.\"salesInvoiceDocumentNo\"", "si.\"salesInvoiceExternalRef\"",
                                      "si.\"salesInvoiceCustomerTxt\"", "si.\"salesInvoiceCustomerPhone1\"",
                                      "si.\"salesInvoiceCustomerPhone2\""};
    where += " AND " + handler::containingSQL(exprs, q.Search, params);
  }
  const size_t searchEnd = where.size(), searchParamsEnd = params.size();
  auto equalText = [&](const std::string& v, const char* column) {
    const std::string t(text::trim_space(v));
    if (t.empty()) return;
    where += fmt::format(" AND si.\"{}\" = CAST(? AS VARCHAR(222))", column);
    params.emplace_back(t);
  };
  auto equalID = [&](const std::string& v, const char* column) {
    auto n = text::parse_int64(text::trim_space(v));
    if (!n || *n < 1) return;
    where += idCondition(column);
    params.emplace_back(*n);
  };
  // The branch and the status alone read the kept count; any other
  // condition counts.
  handler::KeptCountKeys keptKeys;
  const size_t searched = where.size();
  if (const std::string t(text::trim_space(f.status)); !t.empty()) keptKeys.text = t;
  if (auto n = text::parse_int64(text::trim_space(f.branchId)); n && *n >= 1) keptKeys.id = *n;
  equalID(f.customerId, "salesInvoiceCustomerId");
  const size_t customerEnd = where.size();
  std::optional<int64_t> customerKey;
  if (customerEnd != searched) customerKey = text::parse_int64(text::trim_space(f.customerId));
  if (const std::string ref(text::trim_space(f.externalRef)); !ref.empty()) {
    const std::string_view exprs[] = {"si.\"salesInvoiceExternalRef\""};
    where += " AND " + handler::containingSQL(exprs, ref, params);
  }
  const size_t currencyAt = where.size();
  equalID(f.currencyId, "salesInvoiceCurrencyId");
  const size_t currencyEnd = where.size();
  std::optional<int64_t> currencyKey;
  if (currencyEnd != currencyAt) currencyKey = text::parse_int64(text::trim_space(f.currencyId));
  equalText(f.salesChannel, "salesInvoiceSalesChannel");
  equalText(f.fulfillmentMode, "salesInvoiceFulfillmentMode");
  const size_t beforeDates = where.size();
  const std::optional<core::Time> dateFrom = listDate(f.dateFrom, "invalidDateFrom");
  if (dateFrom) {
    where += " AND si.\"salesInvoiceDate\" >= ?";
    params.emplace_back(timeValue(*dateFrom));
  }
  const std::optional<core::Time> dateTo = listDate(f.dateTo, "invalidDateTo");
  if (dateTo) {
    where += " AND si.\"salesInvoiceDate\" <= ?";
    params.emplace_back(timeValue(*dateTo));
  }
  // A date range with at most a branch and a status: the kept count per day.
  const bool dayKeyed = q.Search.empty() && (dateFrom || dateTo) && beforeDates == searched;
  const bool keyed = q.Search.empty() && where.size() == searched;
  // A customer with at most a branch, or a branch and a status: the
  // customer's kept count.
  const bool customerKeyed =
      q.Search.empty() && customerKey && where.size() == customerEnd && (!keptKeys.text || keptKeys.id);
  // A currency with at most a branch: the currency's kept count.
  const bool currencyKeyed =
      q.Search.empty() && currencyKey && currencyAt == searched && where.size() == currencyEnd && !keptKeys.text;
  // A search with at most a branch: its kept search count.
  const bool searchKeyed = !q.Search.empty() && where.size() == searched && !keptKeys.text;
  equalText(f.status, "salesInvoiceStatus");
  // The counts per customer and per currency keep the branch as their text.
  const std::optional<std::string> branchKey =
      keptKeys.id ? std::optional<std::string>(std::to_string(*keptKeys.id)) : std::nullopt;
  std::optional<int64_t> kept;
  if (keyed) kept = handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceKeptCount(), keptKeys, due);
  if (customerKeyed && keptKeys.text)
    kept = handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceCustomerStatusKeptCount(),
                                {.id = customerKey, .text = fmt::format("{}|={}", *keptKeys.id, *keptKeys.text)},
                                &later.customerStatusCount);
  else if (customerKeyed)
    kept = handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceCustomerKeptCount(),
                                {.id = customerKey, .text = branchKey}, &later.customerCount);
  else if (currencyKeyed)
    kept = handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceCurrencyKeptCount(),
                                {.id = currencyKey, .text = branchKey}, &later.currencyCount);
  const std::optional<int64_t> all = handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceKeptCount(), {}, due);
  if (keptKeys.id) {
    // The branch alone: its kept count is the list's.
    const std::optional<int64_t> inBranch =
        keyed && !keptKeys.text
            ? kept
            : handler::keptCountTx(ctx, db::Querier(tx), salesInvoiceKeptCount(), {.id = keptKeys.id}, due);
    // A search leads with the text index and tests the branch on the
    // invoices it names.
    where += branchCondition(q.Search.empty() ? inBranch : std::nullopt, all);
    params.emplace_back(*keptKeys.id);
  }
  const std::string plainFrom = " FROM \"salesInvoice\" si";
  const std::string from =
      byIndex ? db::textSearchFrom(salesInvoiceSearchIndex(), kSalesInvoiceTable, "si", "salesInvoiceId") : plainFrom;
  // The index's texts are the search's columns: an exact key names exactly
  // the matching invoices, so the count tests none of their texts.
  // The span of the ids counted comes with the count.
  std::optional<std::pair<int64_t, int64_t>> counted;
  const auto indexedCount = [&] {
    std::vector<db::Value> args{params.front()};
    args.insert(args.end(), params.begin() + static_cast<std::ptrdiff_t>(searchParamsEnd), params.end());
    auto r = tx.query_row(ctx,
                          "SELECT COUNT(*) AS \"n\", MIN(si.\"salesInvoiceId\") AS \"lo\", MAX(si.\"salesInvoiceId\") "
                          "AS \"hi\"" +
                              from + where.substr(0, searchAt) + where.substr(searchEnd),
                          args);
    if (auto lo = r->opt_int64("lo"), hi = r->opt_int64("hi"); lo && hi) counted = std::pair(*lo, *hi);
    return r->get_int64("n");
  };
  int64_t total = 0;
  if (kept) {
    total = *kept;
  } else if (searchKeyed && db::textSearchNarrows(q.Search) && db::textSearchKeyIsExact(q.Search)) {
    // A search most invoices match keeps its count, also one counted
    // before this process has filled the index.
    std::optional<int64_t> n =
        handler::keptSearchCountTx(ctx, tx, salesInvoiceSearchKeptCount(), q.Search, &later.search, keptKeys.id);
    if (!n) {
      n = handler::countedSearchTx(ctx, tx, salesInvoiceSearchKeptCount(), q.Search, &later.search, keptKeys.id);
      if (n && byIndex) {
        later.searchToKeep = q.Search;
        later.searchBranch = keptKeys.id;
      }
    }
    if (n) {
      total = *n;
    } else {
      total = byIndex ? indexedCount()
                      : tx.query_row(ctx, "SELECT COUNT(*) AS \"n\"" + from + where, params)->get_int64("n");
      if (handler::searchCountWorthKeeping(q.Search, total)) {
        // The key is made through the index: not before its rows stand.
        if (byIndex || db::textSearchIndexStands(ctx, tx, salesInvoiceSearchIndex())) {
          later.searchToKeep = q.Search;
          later.searchBranch = keptKeys.id;
        }
        handler::keepCountedSearchTx(ctx, tx, salesInvoiceSearchKeptCount(), q.Search, total, keptKeys.id);
      }
    }
  } else if (byIndex && db::textSearchKeyIsExact(q.Search)) {
    total = indexedCount();
  } else {
    std::optional<int64_t> days;
    if (dayKeyed) days = dayRangeCountTx(ctx, tx, dateFrom, dateTo, keptKeys.text, keptKeys.id, &later.dayCount);
    total = days ? *days : tx.query_row(ctx, "SELECT COUNT(*) AS \"n\"" + from + where, params)->get_int64("n");
  }
  http::applyListAll(q, total);
  // A search that many invoices match reads its page down the order's
  // index, each invoice tested in turn, as it did without the text index:
  // the page comes after a few rows. A search that few match reads and
  // sorts those the index names.
  constexpr std::string_view date = kDateKey, net = kNetKey, status = "si.\"salesInvoiceStatus\"",
                             customer = "si.\"salesInvoiceCustomerTxt\"", number = kNumberKey;
  const org::SortKey keys[] = {{"date", "date", date},
                               {"docdate", "date", date},
                               {"total", "total", net},
                               {"nettotal", "total", net},
                               {"status", "status", status},
                               {"customer", "customer", customer},
                               {"customertxt", "customer", customer},
                               {"documentno", "documentNo", number},
                               {"document_no", "documentNo", number}};
  const std::string sortBy = q.SortBy.empty() ? std::string("id") : q.SortBy;
  http::ListQuery sorted = q;
  const std::string orderBy(org::applySortKey(sorted, keys, "si.\"salesInvoiceId\""));
  // A later page of a search most invoices match walks fewer rows than
  // it would read and sort; by id from the nearer end (below), where most
  // invoices match: either end then passes few others, wherever the
  // matches lie.
  const bool byId = orderBy == "si.\"salesInvoiceId\"";
  const int64_t front = http::listSkip(q) + q.PageSize;
  const auto readsTheMatches = [&](const std::optional<int64_t>& rows, bool dense) {
    const int64_t upTo = byId && dense ? std::min(front, std::max<int64_t>(0, total - http::listSkip(q))) : front;
    return byIndex && !handler::pageWalkStaysShort(front, total, rows) &&
           !(rows && total > 0 &&
             static_cast<double>(upTo) * static_cast<double>(*rows) <=
                 static_cast<double>(total) * static_cast<double>(total));
  };
  // A search that few invoices match may find them together (numbers of one
  // run) far from where the walk starts, or deep down: the page then walks
  // the span of ids the text index names as if it were the whole list.
  std::optional<std::pair<int64_t, int64_t>> span;
  if (byIndex && total > 0 && all && 2 * total < *all) {
    const bool reads = readsTheMatches(all, false);
    // Where the matches are spread the walk is short: a short read of its
    // first rows tells whether they hold the page. By id the text index's
    // own path (below) already reaches matches that lie together.
    const int64_t spread =
        static_cast<int64_t>(2.0 * static_cast<double>(front) * static_cast<double>(*all) / static_cast<double>(total));
    constexpr int64_t kFirstRows = 4000;
    bool far = reads;
    if (!reads && !byId && !counted) {
      far = spread > kFirstRows;
      if (!far) {
        std::string key = orderBy;
        for (size_t at = 0; (at = key.find("si.", at)) != std::string::npos; at += 2) key.replace(at, 3, "p.");
        std::vector<db::Value> args{front, std::max<int64_t>(spread, 1000)};
        args.insert(args.end(), params.begin() + 1, params.end());
        far = tx.query_row(ctx,
                           fmt::format("SELECT COUNT(*) AS \"n\" FROM (SELECT FIRST ? si.\"salesInvoiceId\" FROM "
                                       "(SELECT FIRST ? p.* FROM \"salesInvoice\" p ORDER BY {} {}) si{})",
                                       key, q.SortDir == "desc" ? "DESC" : "ASC", where),
                           args)
                  ->get_int64("n") < front;
      }
    }
    // Bounds that leave most rows in pass as many as before.
    if (counted) {
      span = counted;
    } else if (far) {
      span = namedIdSpan(ctx, tx, q.Search);
    }
    if (span && 2 * (span->second - span->first + 1) > *all) span.reset();
  }
  if (span) {
    where += " AND si.\"salesInvoiceId\" >= ? AND si.\"salesInvoiceId\" <= ?";
    params.emplace_back(span->first);
    params.emplace_back(span->second);
  }
  const std::optional<int64_t> walked = span ? std::optional<int64_t>(span->second - span->first + 1) : all;
  const bool most = walked && total > 0 && 2 * total >= *walked;
  // A walk of a span most of whose rows match passes few others.
  const bool indexedPage = !(span && most) && readsTheMatches(walked, most);
  const std::string pageFrom = indexedPage ? from : plainFrom;
  if (byIndex && !indexedPage) params.erase(params.begin());
  const std::string columns = headerColumnsFrom([&](std::string_view t) { return db::tableExists(ctx, db, t); });
  // The page's ids first, so the joins and the counts of lines and tenders
  // run for the rows of the page only.
  std::vector<SalesInvoiceRow> page;
  // The headers of ids, in their order.
  const auto readByIds = [&](const std::vector<int64_t>& ids) {
    std::unordered_map<int64_t, SalesInvoiceRow> read;
    db::Rows rows = db::query_id_list(tx, ctx, "SELECT " + columns + " WHERE si.\"salesInvoiceId\" IN ({ids})", ids);
    while (rows.next()) {
      SalesInvoiceRow row = scanSalesInvoiceHeader(rows);
      const int64_t id = row.id;
      read.emplace(id, std::move(row));
    }
    page.reserve(ids.size());
    for (const int64_t id : ids) {
      if (auto it = read.find(id); it != read.end()) page.push_back(std::move(it->second));
    }
  };
  if (orderBy == net && !indexedPage) {
    // By total, ties by id: the page's ids in that order, far down from the
    // marks of the same list (not those of a near page: many searches push
    // out the big lists' marks).
    const int64_t skip = http::listSkip(q);
    TotalTiedList list = totalTiedList(where, params, q.SortDir == "desc", !q.Search.empty());
    if (skip < handler::kPageMarkEvery) list.list.clear();
    readByIds(totalTiedPageIds(ctx, tx, list, skip, q.PageSize, later.marks.due));
  } else if (!indexedPage && !q.Search.empty() && (orderBy == status || orderBy == customer)) {
    // Searched by status or customer, ties by id on the walked pages too,
    // as the pages the text index names sort them: else a row of a key met
    // on both kinds of page shows twice or never. (By date a far page walks
    // from the marks below.)
    readByIds(purchases::keyTiedPageIds(ctx, tx, q, orderBy, "si.\"salesInvoiceId\"", pageFrom, where, params));
  } else if (byId) {
    // By id (no ties) the rows are put in the ids' order here: a sort of
    // the wide rows by the database cost more than the rest of the read.
    std::vector<int64_t> ids;
    // Far down and unsearched, from the page marks of the same order.
    std::optional<std::vector<int64_t>> marked;
    if (q.Search.empty() && http::listSkip(q) >= handler::kPageMarkEvery) {
      const handler::RunMarkedList list = idMarkedList(where, params, q.SortDir == "desc");
      marked = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(q), q.PageSize, later.marks);
      if (!marked) askWalkOfSparseList(ctx, tx, list, http::listSkip(q), total, all, true, later.marks);
    }
    if (marked) {
      ids = std::move(*marked);
    } else {
      // The id has an index each way: a page past the middle walks from the
      // far end over the rows after it (the total is exact in this
      // snapshot), and one past the last row reads none.
      const int64_t skip = http::listSkip(q);
      const int64_t take = std::min<int64_t>(q.PageSize, std::max<int64_t>(0, total - skip)),
                    after = total - skip - take;
      http::ListQuery walk = q;
      const bool up = most && after < skip;
      if (up) walk.SortDir = q.SortDir == "desc" ? "asc" : "desc";
      std::vector<db::Value> args = org::listPageParams(q, params);
      args[0] = take;
      args[1] = up ? after : skip;
      std::optional<std::vector<int64_t>> named;
      if (take > 0 && byIndex && !indexedPage && !up && !span) {
        // Twice the rows a walk passes where the matches are spread.
        const int64_t spread = all && total > 0
                                   ? static_cast<int64_t>(2.0 * static_cast<double>(front) * static_cast<double>(*all) /
                                                          static_cast<double>(total))
                                   : 0;
        named = searchPageIdsByIndex(ctx, tx, q.Search, where, params, q.SortDir == "desc", skip, take,
                                     std::clamp<int64_t>(spread, 1000, 20000));
      }
      if (named) {
        ids = std::move(*named);
      } else if (take > 0) {
        for (db::Rows r =
                 tx.query(ctx, org::listPageSQL(walk, "si.\"salesInvoiceId\"" + pageFrom, where, orderBy), args);
             r.next();)
          ids.push_back(r.get_int64(0));
      }
      if (up) std::reverse(ids.begin(), ids.end());
    }
    readByIds(ids);
  } else {
    const char* dir = q.SortDir == "desc" ? "DESC" : "ASC";
    // Other keys repeat: the database sorts the page's rows again, as it
    // always has, and that sort decides the order of tied rows from the
    // order the page's ids come to it.
    // The rows the text index names come in no set order: the page's ties
    // in id order, as the index of the sort gives them to the sort of the
    // page below.
    // By date every page's, the sort's way (below).
    const std::string ties = orderBy == date ? dateTies(q.SortDir == "desc")
                             : indexedPage   ? ", si.\"salesInvoiceId\""
                                             : "";
    const std::string firstRowIDs =
        org::listPageSQL(q, "si.\"salesInvoiceId\" AS \"pageId\"" + pageFrom, where, orderBy) + ties;
    std::string pageIDs = firstRowIDs;
    std::vector<db::Value> pageParams = org::listPageParams(q, params);
    const auto readPage = [&] {
      std::string sql = "SELECT " + columns;
      sql.replace(sql.find(plainFrom), plainFrom.size(),
                  " FROM (" + pageIDs + ") pg JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = pg.\"pageId\"");
      // By total, ties by id as the ids came; by date as every page of it.
      sql += fmt::format(" ORDER BY {} {}{}", orderBy, dir,
                         orderBy == net    ? std::string(", si.\"salesInvoiceId\"")
                         : orderBy == date ? ties
                                           : std::string());
      // The header columns hold no parameter: the page's own lead.
      page.clear();
      for (db::Rows rows = tx.query(ctx, sql, pageParams); rows.next();) page.push_back(scanSalesInvoiceHeader(rows));
    };
    constexpr size_t kPageIdsText = 8000;  // characters a text parameter holds
    // Far down and unsearched, the page's ids from the page marks: the same
    // index walk from the nearest mark's run, so the same ids in the same
    // order, handed to the same sort. Not where a text key ties (status,
    // customer): that sort's order of those rows changes with the statement
    // around it.
    // A search's the same way, its rows in the order the page above gives
    // them: read through the text index, a key's rows by id. (By total,
    // ties by id, the pages read above.)
    const bool markedKey = orderBy == date || orderBy == number;
    if (markedKey && http::listSkip(q) >= handler::kPageMarkEvery && static_cast<size_t>(q.PageSize) <= db::kMaxInList) {
      const bool desc = q.SortDir == "desc";
      const std::vector<db::Value> conditions(params.begin() + (byIndex && indexedPage ? 1 : 0), params.end());
      const handler::RunMarkedList list = sortMarkedList(orderBy, desc, ties, where, conditions, !q.Search.empty());
      if (auto marked = handler::runMarkedPageIds(ctx, tx, list, http::listSkip(q), q.PageSize, later.marks)) {
        // The ids in the walk's order: the place of each in the list.
        std::string in, order = ",";
        for (const int64_t id : *marked) {
          in += in.empty() ? "?" : ", ?";
          order += std::to_string(id) + ",";
        }
        if (marked->empty()) {
          pageIDs.clear();
        } else if (order.size() <= kPageIdsText) {
          pageParams.assign(1, static_cast<int64_t>(marked->size()));
          pageParams.insert(pageParams.end(), marked->begin(), marked->end());
          pageParams.emplace_back(order);
          pageIDs = fmt::format(
              "SELECT FIRST ? p.\"salesInvoiceId\" AS \"pageId\" FROM \"salesInvoice\" p WHERE p.\"salesInvoiceId\" "
              "IN ({}) ORDER BY POSITION(',' || p.\"salesInvoiceId\" || ',' IN CAST(? AS VARCHAR({})))",
              in, kPageIdsText);
        }
      } else if (q.Search.empty()) {
        askWalkOfSparseList(ctx, tx, list, http::listSkip(q), total, all, false, later.marks);
      }
    }
    if (!pageIDs.empty()) readPage();
    // Invoices of no number tie, a text again: read from the first row.
    if (pageIDs != firstRowIDs && orderBy == number &&
        std::count_if(page.begin(), page.end(), [](const SalesInvoiceRow& r) { return r.documentNo.empty(); }) > 1) {
      pageIDs = firstRowIDs;
      pageParams = org::listPageParams(q, params);
      readPage();
    }
  }
  if (installments) {
    // The open parts of the page's credit invoices, in one statement.
    std::vector<int64_t> credit;
    for (const auto& row : page) {
      if (row.creditTotal.micros() > 0) credit.push_back(row.id);
    }
    if (!credit.empty()) {
      try {
        std::string marks;
        std::vector<db::Value> ids;
        for (int64_t id : credit) {
          marks += marks.empty() ? "?" : ", ?";
          ids.emplace_back(id);
        }
        db::Rows counts =
            tx.query(ctx,
                     "SELECT \"salesInstallmentSalesInvoiceId\" AS \"id\", COUNT(*) AS \"n\" FROM \"salesInstallment\" "
                     "WHERE \"salesInstallmentSalesInvoiceId\" IN (" +
                         marks +
                         ") AND \"salesInstallmentIsDeleted\" IS DISTINCT FROM TRUE "
                         "AND COALESCE(\"salesInstallmentStatus\", 'Open') IN ('Open', 'Overdue') GROUP BY 1",
                     ids);
        std::map<int64_t, int64_t> open;
        while (counts.next()) open[counts.get_int64("id")] = counts.get_int64("n");
        for (auto& row : page) {
          if (auto it = open.find(row.id); it != open.end()) row.openInstallmentCount = it->second;
        }
      } catch (const std::exception& e) {
        if (!ctx.err().empty()) throw;
        core::log_warn("sales invoice list: open installments not counted, answered 0: {}", e.what());
      }
    }
  }
  http::ListReplyText out(page.size());
  std::string text;
  for (const auto& row : page) {
    text.clear();
    row.appendJSON(text);
    out.addText(text);
  }
  q.SortBy = sortBy;
  return out.finishWithoutSearch(q.Page, q.PageSize, total, q);
}

}  // namespace qorvan::sales
