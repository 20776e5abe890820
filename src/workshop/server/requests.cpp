/*
 * Stores maintenance requests and reads them back, and builds the sales invoice that takes a
 * customer's deposit and the payment voucher that pays it back. A request body is parsed into a
 * write struct, inserted under a per-branch sequence number with a bounded retry on number
 * clashes, and its receipt number then goes into the texts of the deposit invoice. The functions
 * ending in Tx work inside a transaction the caller owns and report trouble by throwing, so the
 * request, its accessories and its documents can succeed or fail together. Reads treat a
 * soft-deleted request as absent. The only state kept here between calls is a counter of receipt
 * number clashes.
 */
#include "workshop/server/requests.hpp"

#include <fmt/format.h>

#include <atomic>

#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/number_claims.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "org/branches.hpp"
#include "org/currencies.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/invoice_post_by_id.hpp"
#include "sales/invoice_schema.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_precheck.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_store.hpp"
#include "session/handler_db.hpp"
#include "session/session.hpp"
#include "banking/tender/payment_method_master.hpp"
#include "vouchers/voucher_kind.hpp"
#include "vouchers/voucher_norm.hpp"
#include "vouchers/voucher_posting.hpp"
#include "vouchers/voucher_store.hpp"
#include "sales/workshop_marks/deposit_refund.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/tickets.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "pos/restaurant_ops/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

// The noreturn attribute lets callers use this as the last statement of a check without a return
// after it. The write paths here throw these coded errors, while the branch checks further down
// throw core::Error::refusal instead.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Counts INSERT attempts in total, the first one included, not the retries after it.
constexpr int kReceiptAttempts = db::kNumberClashAttempts;
// Process-wide and shared by the threads that insert requests, hence atomic. It is a plain
// statistic that orders no other memory, so relaxed access is enough.
std::atomic<uint64_t> receiptClashes{0};

// Decides on whole millionths, so 0.000001 passes while zero and negative amounts do not.
bool positiveAmount(core::Decimal d) { return d.micros() > 0; }  // above 1e-9 at 6 places

// Blank text is stored as NULL, so "   " and "" end up the same in the column. Other text is
// stored trimmed.
db::Value textOrNull(const std::string& s) {
  std::string t = core::text::trimmed(s);
  return t.empty() ? db::Value() : db::Value(std::move(t));
}

// A NULL timestamp becomes an empty string, so the JSON field keeps its string type. The stored
// value is taken as local time before it is formatted.
std::string timeText(const db::Row& r, const char* col) {
  if (r.is_null(col)) return {};
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(col)));
}

// NULL, zero and negative values come out as JSON null, so a client sees either a positive number
// or null and never a 0.
nlohmann::ordered_json idJSON(const db::Row& r, const char* col) {
  const auto v = r.opt_int64(col);
  return v && *v > 0 ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// NULL reads as 0. The result is a double meant for JSON output; amounts that get posted stay in
// core::Decimal.
double money(const db::Row& r, const char* col) { return r.is_null(col) ? 0.0 : r.get_decimal(col).to_double(); }

// Returns false at the first field that cannot be read, which may leave d partly filled. The
// caller must then throw d away, as fromJSON does by returning nullopt.
bool readDetails(const nlohmann::json& j, banking::operationalPayCollectDetails& d) {
  // An explicit null is accepted and leaves d untouched, while any other non-object, such as a
  // string or an array, is refused.
  if (!j.is_object()) return j.is_null();
  std::optional<core::Decimal> cash;
  if (!handler::readInteger(j, "sourceBankAccountId", d.sourceBankAccountId) ||
      !handler::readInteger(j, "bankCardTypeId", d.bankCardTypeId) ||
      !handler::readInteger(j, "beneficiaryBankDetailsId", d.beneficiaryBankDetailsId) ||
      !handler::readText(j, "instrumentRef", d.instrumentRef) || !handler::readText(j, "chequeNo", d.chequeNo) ||
      !handler::readText(j, "chequeDate", d.chequeDate) || !handler::readText(j, "walletCode", d.walletCode) ||
      !handler::readDecimal(j, "cashTendered", cash))
    return false;
  // The amount is read through an optional, so an absent value settles as zero in the plain
  // Decimal field.
  d.cashTendered = cash.value_or(core::Decimal());
  return true;
}

// The instrument reference wins and the wallet code is the fallback. With a reference of "  " and
// a wallet code of "W1" the result is "W1". No details, or both texts blank, gives an empty
// string, which callers take as a sign to leave the field out.
std::string instrumentOf(const banking::operationalPayCollectDetails* d) {
  if (!d) return {};
  std::string ref = core::text::trimmed(d->instrumentRef);
  return ref.empty() ? core::text::trimmed(d->walletCode) : ref;
}

std::string nowRFC3339() { return core::formatDBTimeRFC3339(handler::wallNowTime()); }

// The cut applies to the whole text, the 20 characters of the prefix included. Receipt "MR-000042"
// gives "Maintenance deposit MR-000042".
std::string depositNotes(const std::string& receiptNo) {
  return core::text::trimToVarchar222("Maintenance deposit " + core::text::trimmed(receiptNo));
}

}  // namespace

// Returns a positive currency id or throws. A std::exception during the pick and an id of zero or
// less both end as kCurrencyRequired, so callers have one error to handle and need not check the
// result.
int64_t maintenanceInvoiceCurrencyTx(const core::Context& ctx, db::Tx& tx, const handler::DocumentPayer& by) {
  int64_t currency = 0;
  try {
    currency = handler::pickDocumentCurrencyID(ctx, tx, by);
  } catch (const std::exception&) {
    currency = 0;
  }
  if (currency <= 0) failCode(codes::kCurrencyRequired);
  return currency;
}

// Takes a normalised invoice from draft to posted in one transaction and returns its id. The
// header goes in first because the lines and pay lines refer to its id. A throw at any step leaves
// earlier rows in the transaction, so the caller must roll back rather than commit.
int64_t postMaintenanceSalesInvoiceTx(const core::Context& ctx, const DbPtr& /*db*/, db::Tx& tx,
                                      const sales::SalesInvoiceNorm& n, int64_t userID) {
  const sales::InsertedSalesInvoice inv = sales::insertSalesInvoice(ctx, tx, n, userID);
  sales::saveSalesInvoiceLines(ctx, tx, inv.id, n.lines, userID, true);
  if (!n.payLines.empty()) sales::saveSalesInvoicePayLines(ctx, tx, inv.id, n.payLines, userID, true);
  // Read back only after the lines and pay lines are saved, so that validation and posting work on
  // what was stored and not on the in-memory n.
  const sales::SalesInvoiceRow row = sales::loadSalesInvoiceFullTx(ctx, tx, inv.id);
  sales::validateSalesInvoiceForPost(ctx, tx, false, row);
  sales::postSalesInvoiceTx(ctx, tx, row, userID);
  return inv.id;
}

// Reports how many times an insert had to move on to another number since the process started. An
// insert that gives up on its last attempt does not count that last clash.
uint64_t maintenanceReceiptClashes() noexcept { return receiptClashes.load(std::memory_order_relaxed); }

// Pads to at least six digits and never truncates: 42 gives "MR-000042" and 1234567 gives
// "MR-1234567".
std::string maintenanceReceiptNo(int64_t seq) { return fmt::format("MR-{:06d}", seq); }

// Soft-deleted requests count too, because the query does not filter on the deleted flag, so a
// deleted request keeps its number reserved. The branch is fixed by the WHERE, so its place in the
// ORDER BY does not change which row comes first. A branch without numbered requests gives 0.
int64_t greatestMaintenanceRequestSeq(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  auto r = q.query_row(ctx,
                       "SELECT FIRST 1 \"maintenanceRequestSeq\" FROM \"maintenanceRequest\" WHERE "
                       "\"maintenanceRequestBranchId\" = ? AND \"maintenanceRequestSeq\" IS NOT NULL ORDER BY "
                       "\"maintenanceRequestBranchId\" DESC, \"maintenanceRequestSeq\" DESC",
                       {branchID});
  return r ? r->get_int64(0) : 0;
}

// Checks only that the body has readable types; whether the ids exist or the texts make sense is
// left to the caller. It is all or nothing: one unreadable field gives nullopt instead of a partly
// filled struct.
std::optional<MaintenanceRequestWrite> MaintenanceRequestWrite::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  MaintenanceRequestWrite w;
  // These three are plain values in the struct, so they are read through optionals and given
  // defaults at the end.
  std::optional<int64_t> customer, device;
  std::optional<bool> agent;
  if (!handler::readInteger(j, "customerId", customer) || !handler::readInteger(j, "customerDeviceId", device) ||
      !handler::readInteger(j, "contractEntityId", w.contractEntityId) ||
      !handler::readInteger(j, "paymentMethodId", w.paymentMethodId) ||
      !handler::readBool(j, "isAgentWarranty", agent) || !handler::readText(j, "warrantyKind", w.warrantyKind) ||
      !handler::readText(j, "warrantyOverrideReason", w.warrantyOverrideReason) ||
      !handler::readText(j, "serviceLocationKind", w.serviceLocationKind) ||
      !handler::readText(j, "visitAddress", w.visitAddress) ||
      !handler::readText(j, "executionPriority", w.executionPriority) ||
      !handler::readText(j, "problemDescription", w.problemDescription) ||
      !handler::readText(j, "intakeConditionNote", w.intakeConditionNote) ||
      !handler::readText(j, "additionalNotes", w.additionalNotes) || !handler::readText(j, "receivedAt", w.receivedAt) ||
      !handler::readText(j, "expectedDeliveryAt", w.expectedDeliveryAt) ||
      !handler::readDecimal(j, "estimatedCost", w.estimatedCost) ||
      !handler::readDecimal(j, "depositAmount", w.depositAmount))
    return std::nullopt;
  if (!handler::readIntegers(j, "accessoryTxtIds", w.accessoryTxtIds)) return std::nullopt;
  // A missing "collect" and a null one both pass and leave the defaults; an object with an
  // unreadable field rejects the whole request.
  if (auto it = j.find("collect"); it != j.end() && !readDetails(*it, w.collect)) return std::nullopt;
  // An id of 0 stands for "not given". insertMaintenanceRequestTx binds customerId and
  // customerDeviceId as they are, unlike the optional ids that pass through nullableId, so a 0 has
  // to be caught before the insert.
  w.customerId = customer.value_or(0);
  w.customerDeviceId = device.value_or(0);
  w.isAgentWarranty = agent.value_or(false);
  return w;
}

// Takes the two times as parsed arguments; the receivedAt and expectedDeliveryAt texts inside w
// are not used here. Returns the new id together with the number and receipt that finally went in,
// which may differ from the first ones tried.
InsertedMaintenanceRequest insertMaintenanceRequestTx(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                                      int64_t userID, const MaintenanceRequestWrite& w,
                                                      const core::CivilTime& receivedAt,
                                                      const std::optional<core::CivilTime>& expectedAt) {
  // Trimmed up front so that a blank location falls to "InShop" below, rather than to NULL like
  // the other optional texts.
  const std::string location = core::text::trimmed(w.serviceLocationKind);
  // Another transaction can take the same number between this read and the INSERT. The unique
  // constraint settles such a race, and the loop below deals with the refusal.
  int64_t next =
      db::nextUntriedNumber(tx, "maintenanceRequest", branchID, greatestMaintenanceRequestSeq(ctx, tx, branchID));
  // There is no end condition here: the loop leaves by the return on success or by a throw. The
  // receipt text is rebuilt on each pass because it is derived from the number.
  for (int attempt = 1;; ++attempt) {
    const std::string receipt = maintenanceReceiptNo(next);
    try {
      // The 20 bound values follow the column order, with the fixed 'Received', FALSE and
      // CURRENT_TIMESTAMP written into the SQL between and after them. A new column needs its
      // place in the column list, in VALUES and in the bound list alike. RETURNING hands back the
      // id without a second query.
      auto r = tx.query_row(
          ctx,
          "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestReceiptNo\", "
          "\"maintenanceRequestCustomerId\", \"maintenanceRequestContractEntityId\", "
          "\"maintenanceRequestIsAgentWarranty\", \"maintenanceRequestWarrantyKind\", "
          "\"maintenanceRequestServiceLocationKind\", \"maintenanceRequestVisitAddress\", "
          "\"maintenanceRequestCustomerDeviceId\", \"maintenanceRequestExecutionPriority\", "
          "\"maintenanceRequestProblemDescription\", \"maintenanceRequestIntakeConditionNote\", "
          "\"maintenanceRequestEstimatedCost\", \"maintenanceRequestDepositAmount\", "
          "\"maintenanceRequestPaymentMethodId\", \"maintenanceRequestReceivedAt\", "
          "\"maintenanceRequestExpectedDeliveryAt\", \"maintenanceRequestAdditionalNotes\", "
          "\"maintenanceRequestStatus\", \"maintenanceRequestBranchId\", \"maintenanceRequestIsDeleted\", "
          "\"maintenanceRequestUserId\", \"maintenanceRequestDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, 'Received', ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"maintenanceRequestId\"",
          {next,
           receipt,
           w.customerId,
           db::nullableId(w.contractEntityId),
           w.isAgentWarranty,
           textOrNull(w.warrantyKind),
           location.empty() ? std::string("InShop") : location,
           textOrNull(w.visitAddress),
           w.customerDeviceId,
           textOrNull(w.executionPriority),
           textOrNull(w.problemDescription),
           textOrNull(w.intakeConditionNote),
           w.estimatedCost,
           w.depositAmount,
           db::nullableId(w.paymentMethodId),
           receivedAt,
           db::Value(expectedAt),
           textOrNull(w.additionalNotes),
           branchID,
           handler::writerID(userID)});
      if (!r) handler::failNoRows();
      return {r->get_int64(0), next, receipt};
    } catch (const core::Error& e) {
      // Only a unique constraint clash is worth another number. Any other error, or a clash on the
      // last allowed attempt, goes to the caller unchanged.
      if (attempt >= kReceiptAttempts || !db::isUniqueConstraintErr(&e)) throw;
      // The refused row has to be dealt with before the next INSERT, because the loop carries on
      // in the same transaction.
      db::dropRefusedInsert(ctx, tx, "maintenanceRequest", "maintenanceRequestBranchId", branchID,
                            "maintenanceRequestSeq", next);
    }
    receiptClashes.fetch_add(1, std::memory_order_relaxed);
    // The refused number serves as a floor, since the row that holds it may belong to a
    // transaction this one cannot see. If the greatest visible number is 41 and 42 was refused,
    // the search starts from 42 and not from 41 again.
    next = db::nextUntriedNumber(tx, "maintenanceRequest", branchID,
                                 std::max(greatestMaintenanceRequestSeq(ctx, tx, branchID), next));
  }
}

// Expects a request that is already inserted, as its id goes into each row. Writes one row per
// usable id in the given order. Duplicates are not merged, so the same id twice makes two rows
// unless the table refuses it.
void insertMaintenanceRequestAccessoriesTx(const core::Context& ctx, db::Tx& tx, int64_t requestID,
                                           const std::vector<int64_t>& ids, int64_t userID) {
  for (int64_t a : ids) {
    // Zero and negative ids are skipped silently and do not fail the request.
    if (a < 1) continue;
    // An id too large for the INTEGER column still gets a row, with NULL in place of the id.
    // loadMaintenanceRequestByID later reads such a row as id 0.
    tx.exec(ctx,
            "INSERT INTO \"maintenanceRequestAccessory\" (\"maintenanceRequestAccessoryMaintenanceRequestId\", "
            "\"maintenanceRequestAccessoryTxtId\", \"maintenanceRequestAccessoryIsDeleted\", "
            "\"maintenanceRequestAccessoryUserId\", \"maintenanceRequestAccessoryDateTime\") VALUES (?, ?, FALSE, ?, "
            "CURRENT_TIMESTAMP)",
            {requestID, handler::fitsIntegerColumn(a) ? db::Value(a) : db::Value(), handler::writerID(userID)});
  }
}

// An unknown method id is an error and not an empty type, so a caller cannot mistake a missing
// method for one that is not credit. The type comes back untrimmed.
std::string loadPaymentMethodType(const core::Context& ctx, const db::Querier& q, int64_t methodID) {
  const std::optional<vouchers::paymentMethodMasterSnap> m = vouchers::loadPaymentMethodMaster(ctx, q, methodID);
  if (!m) handler::failNoRows();
  return m->payType;
}

// Both are needed on the deposit path, which posts a sales invoice and picks its currency. It
// takes the database handle and not a transaction, unlike the functions that write the invoice.
void ensureMaintenanceDepositInvoiceSchemas(const core::Context& ctx, const DbPtr& db) {
  sales::ensureSalesInvoicePostSchemas(ctx, db);
  org::ensureCurrencySchema(ctx, db);
}

// Does the checks and the normalising for a deposit invoice but inserts nothing, so it can run
// before the request has a number. The invoice has one ManualCharge line of quantity 1 and one pay
// line for the same amount. The result still carries texts without a receipt number;
// nameMaintenanceDepositReceipt must fill them in before the invoice is stored.
sales::SalesInvoiceNorm prepareMaintenanceDepositSalesInvoiceTx(const core::Context& ctx, const DbPtr& /*db*/,
                                                                db::Tx& tx, int64_t branchID, int64_t customerID,
                                                                core::Decimal amount, int64_t paymentMethodID,
                                                                const banking::operationalPayCollectDetails* collect) {
  // Checked first, so the lookups below can rely on positive ids. A bad id and a bad amount share
  // one error code.
  if (branchID <= 0 || customerID <= 0 || paymentMethodID <= 0 || !positiveAmount(amount))
    failCode(codes::kInvalidAmount);
  // A deposit has to be money actually received, so a credit method is turned away. The comparison
  // is against the exact stored text, Arabic word included; if that text changes in the payment
  // method data, it must change here too.
  if (core::text::trimmed(loadPaymentMethodType(ctx, tx, paymentMethodID)) == "آجل (Credit)")
    failCode(codes::kDepositRequiresPaidMethod);
  banking::enforceOperationalPayCollect(ctx, tx, paymentMethodID, collect);
  // The same payer is used to pick the currency and then to check it, so both steps judge the same
  // branch, method and bank account. Without collect details the account is 0.
  const handler::DocumentPayer payer{.branchID = branchID,
                                     .paymentMethodID = paymentMethodID,
                                     .bankAccountID = collect ? collect->sourceBankAccountId.value_or(0) : 0};
  const int64_t currency = maintenanceInvoiceCurrencyTx(ctx, tx, payer);
  handler::requirePaidInCurrency(ctx, tx, currency, payer);
  // The receipt's texts come once its number is known (nameMaintenanceDepositReceipt).
  const std::string notes = depositNotes("");
  // The double in this JSON is only provisional; the exact Decimal replaces it after parsing.
  nlohmann::json pay = {{"paymentMethodId", paymentMethodID}, {"amount", amount.to_double()}};
  if (collect && collect->sourceBankAccountId) pay["bankAccountId"] = *collect->sourceBankAccountId;
  if (collect && collect->bankCardTypeId) pay["cardTypeId"] = *collect->bankCardTypeId;
  // Left out when blank, so the parser sees a missing field and not an empty reference.
  if (const std::string ref = instrumentOf(collect); !ref.empty()) pay["instrumentRef"] = ref;
  // The document goes through the same JSON parser and normaliser as a sales invoice request, so
  // it is held to their rules. The nested braces around lines and payLines matter: each makes an
  // array with one element, which the at(0) calls below depend on.
  const nlohmann::json body = {
      {"docDate", nowRFC3339()},
      {"salesChannel", "MaintenanceDeposit"},
      {"fulfillmentMode", "Immediate"},
      {"customerId", customerID},
      {"branchId", branchID},
      {"currencyId", currency},
      {"exchangeRate", 1},
      {"notes", notes},
      {"lines",
       {{{"lineKind", "ManualCharge"}, {"qty", 1}, {"unitPrice", amount.to_double()}, {"txt", notes}, {"notes", notes}}}},
      {"payLines", {pay}},
  };
  auto req = sales::SalesInvoiceWriteRequest::fromJSON(body);
  if (!req) failCode(codes::kInvalidAmount);
  // A JSON number keeps about 15 digits of the 18 the amount has.
  req->lines.at(0).unitPrice = amount;
  req->payLines.at(0).amount = amount;
  sales::SalesInvoiceNorm n = sales::normalizeSalesInvoiceWrite(ctx, tx, *req, 0, true);
  // A second guard after the check by type: whatever the method is called, an invoice whose
  // normalised totals leave a part on credit is refused.
  if (positiveAmount(n.creditTotal)) failCode(codes::kDepositRequiresPaidMethod);
  return n;
}

// Must run after normalising and before storing. Since the texts no longer pass through the
// normaliser, they have to be given here in the form it would have produced.
void nameMaintenanceDepositReceipt(sales::SalesInvoiceNorm& n, const std::string& receiptNo) {
  // What the normaliser makes of these texts: trimmed, cut to 222.
  const std::string notes = depositNotes(receiptNo);
  n.notes = notes;
  // Each line holds its text both in the normalised part and in the write part, so all three
  // copies are set together to keep them in agreement.
  for (auto& l : n.lines) l.txt = l.write.txt = l.write.notes = notes;
}

// For callers that already know the receipt number: prepares, names and posts in one go. A caller
// that has to check the deposit before numbering the request can call the three steps separately.
int64_t createPostedMaintenanceDepositSalesInvoiceTx(const core::Context& ctx, const DbPtr& db, db::Tx& tx,
                                                     int64_t branchID, int64_t customerID, core::Decimal amount,
                                                     int64_t paymentMethodID, const std::string& receiptNo,
                                                     const banking::operationalPayCollectDetails* collect,
                                                     int64_t userID) {
  sales::SalesInvoiceNorm n =
      prepareMaintenanceDepositSalesInvoiceTx(ctx, db, tx, branchID, customerID, amount, paymentMethodID, collect);
  nameMaintenanceDepositReceipt(n, receiptNo);
  return postMaintenanceSalesInvoiceTx(ctx, db, tx, n, userID);
}

// Turns the client's sort key into one of a fixed set of SQL expressions; the client's own text is
// never copied into the result. The expressions use the aliases r for the request and c for the
// customer account, so the list query must define both. For example, SortBy "DepositAmount" with
// SortDir "desc" sorts by the deposit column with NULL as 0, descending.
std::string maintenanceRequestListOrder(const http::ListQuery& q) {
  std::string key = core::text::ascii_lower(q.SortBy);
  // The fallback for an empty or unknown key, so a mistyped key changes the order but does not
  // fail the request.
  std::string expr = "r.\"maintenanceRequestId\"";
  if (key == "status") expr = "COALESCE(r.\"maintenanceRequestStatus\", '')";
  else if (key == "receipt" || key == "receiptno") expr = "COALESCE(r.\"maintenanceRequestReceiptNo\", '')";
  else if (key == "customer" || key == "customertxt") expr = "COALESCE(c.\"accountTxt\", '')";
  else if (key == "received" || key == "receivedat") expr = "r.\"maintenanceRequestReceivedAt\"";
  else if (key == "delivered" || key == "deliveredat") expr = "r.\"maintenanceRequestDeliveredAt\"";
  else if (key == "estimated" || key == "estimatedcost") expr = "COALESCE(r.\"maintenanceRequestEstimatedCost\", 0)";
  else if (key == "deposit" || key == "depositamount") expr = "COALESCE(r.\"maintenanceRequestDepositAmount\", 0)";
  else if (key == "repairamount") expr = "COALESCE(r.\"maintenanceRequestRepairAmount\", 0)";
  else if (key == "score" || key == "evaluationscore") expr = "COALESCE(r.\"maintenanceRequestEvaluationScore\", 0)";
  else if (key == "warrantycostamount") expr = "COALESCE(r.\"maintenanceRequestWarrantyCostAmount\", 0)";
  // Only the exact lower-case "desc" sorts descending. Unlike the key, the direction is not
  // lowercased here, so any other value means ascending.
  return expr + (q.SortDir == "desc" ? " DESC" : " ASC");
}

// Without a request session, or with one that holds no session, the answer is no, so costs stay
// hidden by default.
bool maintenanceCostViewAllowed(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs && rs->session && auth::OperationAllowed(rs->view.User, "maintenance.cost.view");
}

// Sets amounts to 0 instead of removing them, so the row keeps its shape for clients. Because
// row[k] creates a missing key, a row without these fields gains them. With full set, the repair
// and refund amounts are hidden as well. A new cost field in the request JSON has to be added here
// to be hidden.
void zeroMaintenanceCostFields(nlohmann::ordered_json& row, bool full) {
  for (const char* k : {"estimatedCost", "depositAmount", "depositAppliedAmount"}) row[k] = 0;
  if (!full) return;
  row["repairAmount"] = 0;
  row["depositRefundedAmount"] = 0;
}

// Builds the full view of one request as ordered JSON, plus its accessories both as bare ids and
// as id and text pairs. Returns nullopt when the id is out of range, unknown or soft-deleted.
// Amounts are included as stored; hiding them is the caller's step, with
// maintenanceCostViewAllowed and zeroMaintenanceCostFields.
std::optional<MaintenanceRequestRead> loadMaintenanceRequestByID(const core::Context& ctx, const db::Querier& q,
                                                                 int64_t id) {
  // An id that does not fit the INTEGER column cannot match a row, so it is answered as not found
  // without sending it to the database.
  if (id < 1 || !handler::fitsIntegerColumn(id)) return std::nullopt;
  // The deleted checks for joined tables stand in the ON clauses and not in the WHERE, so a
  // request whose customer, device or invoice was deleted still loads, with empty texts for that
  // part. IS DISTINCT FROM TRUE also lets through a NULL flag, which "= FALSE" would drop. Columns
  // are read by alias, so the aliases here and the names used below must match.
  auto r = q.query_row(
      ctx,
      "SELECT r.\"maintenanceRequestId\" AS \"id\", r.\"maintenanceRequestSeq\" AS \"seq\", "
      "r.\"maintenanceRequestReceiptNo\" AS \"receiptNo\", r.\"maintenanceRequestCustomerId\" AS \"customerId\", "
      "c.\"accountTxt\" AS \"customerTxt\", c.\"accountPhone1\" AS \"customerPhone\", "
      "r.\"maintenanceRequestContractEntityId\" AS \"contractEntityId\", ce.\"accountTxt\" AS \"contractEntityTxt\", "
      "r.\"maintenanceRequestIsAgentWarranty\" AS \"isAgentWarranty\", r.\"maintenanceRequestWarrantyKind\" AS "
      "\"warrantyKind\", r.\"maintenanceRequestWarrantyOverrideReason\" AS \"warrantyOverrideReason\", "
      "r.\"maintenanceRequestServiceLocationKind\" AS \"serviceLocationKind\", r.\"maintenanceRequestVisitAddress\" "
      "AS \"visitAddress\", r.\"maintenanceRequestCustomerDeviceId\" AS \"customerDeviceId\", d.\"customerDeviceSerial\" "
      "AS \"serial\", COALESCE(co.\"iCompanyTxt\", d.\"customerDeviceBrand\") AS \"companyTxt\", "
      "d.\"customerDeviceModel\" AS \"deviceModel\", r.\"maintenanceRequestExecutionPriority\" AS "
      "\"executionPriority\", r.\"maintenanceRequestProblemDescription\" AS \"problemDescription\", "
      "r.\"maintenanceRequestIntakeConditionNote\" AS \"intakeConditionNote\", r.\"maintenanceRequestEstimatedCost\" "
      "AS \"estimatedCost\", r.\"maintenanceRequestDepositAmount\" AS \"depositAmount\", "
      "r.\"maintenanceRequestPaymentMethodId\" AS \"paymentMethodId\", pm.\"payMethodTxt\" AS \"paymentMethodTxt\", "
      "pm.\"payMethodType\" AS \"paymentMethodType\", r.\"maintenanceRequestReceivedAt\" AS \"receivedAt\", "
      "r.\"maintenanceRequestExpectedDeliveryAt\" AS \"expectedDeliveryAt\", r.\"maintenanceRequestStatus\" AS "
      "\"status\", r.\"maintenanceRequestBranchId\" AS \"branchId\", r.\"maintenanceRequestDepositSalesInvoiceId\" AS "
      "\"depositSalesInvoiceId\", dsi.\"salesInvoiceDocumentNo\" AS \"depositNo\", r.\"maintenanceRequestCancelReason\" "
      "AS \"cancelReason\", r.\"maintenanceRequestCancelledAt\" AS \"cancelledAt\", "
      "r.\"maintenanceRequestReturnedReason\" AS \"returnedReason\", t.\"maintenanceTicketId\" AS \"ticketId\", "
      "t.\"maintenanceTicketStatus\" AS \"ticketStatus\", t.\"maintenanceTicketTechnicianUserId\" AS \"technicianUserId\", "
      "" + std::string(kMaintenanceTechnicianTxtSQL) +
          " AS \"technicianTxt\", r.\"maintenanceRequestAdditionalNotes\" AS "
          "\"additionalNotes\", r.\"maintenanceRequestDepositAppliedAmount\" AS \"depositAppliedAmount\", "
          "r.\"maintenanceRequestRepairSalesInvoiceId\" AS \"repairSalesInvoiceId\", rsi.\"salesInvoiceDocumentNo\" AS "
          "\"repairNo\", r.\"maintenanceRequestRepairAmount\" AS \"repairAmount\", "
          "r.\"maintenanceRequestInvoiceRejectedReason\" AS \"invoiceRejectedReason\", t.\"maintenanceTicketWorkNotes\" AS "
          "\"ticketWorkNotes\", r.\"maintenanceRequestEvaluationScore\" AS \"evaluationScore\", "
          "r.\"maintenanceRequestEvaluationNotes\" AS \"evaluationNotes\", r.\"maintenanceRequestQuoteConfirmedAt\" AS "
          "\"quoteConfirmedAt\", r.\"maintenanceRequestDepositRefundedAmount\" AS \"depositRefundedAmount\", "
          "r.\"maintenanceRequestLastDepositRefundPaymentVoucherId\" AS \"lastRefundId\", pv.\"paymentVoucherDocumentNo\" "
          "AS \"lastRefundNo\", r.\"maintenanceRequestDeliveredAt\" AS \"deliveredAt\" "
          "FROM \"maintenanceRequest\" r "
          "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" AND c.\"accountIsDeleted\" IS "
          "DISTINCT FROM TRUE "
          "LEFT JOIN \"account\" ce ON ce.\"accountId\" = r.\"maintenanceRequestContractEntityId\" AND "
          "ce.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" AND "
          "d.\"customerDeviceIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"iCompany\" co ON co.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND co.\"iCompanyIsDeleted\" IS "
          "DISTINCT FROM TRUE "
          "LEFT JOIN \"paymentMethod\" pm ON pm.\"payMethodId\" = r.\"maintenanceRequestPaymentMethodId\" AND "
          "pm.\"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"salesInvoice\" dsi ON dsi.\"salesInvoiceId\" = r.\"maintenanceRequestDepositSalesInvoiceId\" AND "
          "dsi.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"salesInvoice\" rsi ON rsi.\"salesInvoiceId\" = r.\"maintenanceRequestRepairSalesInvoiceId\" AND "
          "rsi.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"paymentVoucher\" pv ON pv.\"paymentVoucherId\" = "
          "r.\"maintenanceRequestLastDepositRefundPaymentVoucherId\" AND pv.\"paymentVoucherIsDeleted\" IS DISTINCT FROM "
          "TRUE "
          "LEFT JOIN \"maintenanceTicket\" t ON t.\"maintenanceTicketMaintenanceRequestId\" = r.\"maintenanceRequestId\" "
          "AND t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE "
          "LEFT JOIN \"user\" tech ON tech.\"userId\" = t.\"maintenanceTicketTechnicianUserId\" "
          "LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND "
          "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
          "WHERE r.\"maintenanceRequestId\" = ? AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
      {id});
  if (!r) return std::nullopt;
  // NULL, including that from a join without a match, becomes an empty string, so the text fields
  // below keep one type.
  const auto text = [&](const char* col) { return r->opt_string(col).value_or(""); };
  MaintenanceRequestRead out;
  auto& j = out.request;
  j["id"] = r->get_int64("id");
  j["seq"] = r->opt_int64("seq").value_or(0);
  j["receiptNo"] = text("receiptNo");
  j["customerId"] = r->opt_int64("customerId").value_or(0);
  j["customerTxt"] = text("customerTxt");
  j["customerPhone"] = text("customerPhone");
  j["contractEntityId"] = idJSON(*r, "contractEntityId");
  j["contractEntityTxt"] = text("contractEntityTxt");
  j["isAgentWarranty"] = r->opt_bool("isAgentWarranty").value_or(false);
  j["warrantyKind"] = text("warrantyKind");
  j["warrantyOverrideReason"] = text("warrantyOverrideReason");
  j["serviceLocationKind"] = text("serviceLocationKind");
  j["visitAddress"] = text("visitAddress");
  j["customerDeviceId"] = r->opt_int64("customerDeviceId").value_or(0);
  j["customerDeviceLabel"] = formatCustomerDeviceLabel(text("serial"), text("companyTxt"), text("deviceModel"));
  j["executionPriority"] = text("executionPriority");
  j["problemDescription"] = text("problemDescription");
  j["intakeConditionNote"] = text("intakeConditionNote");
  j["estimatedCost"] = money(*r, "estimatedCost");
  j["depositAmount"] = money(*r, "depositAmount");
  j["paymentMethodId"] = idJSON(*r, "paymentMethodId");
  j["paymentMethodTxt"] = text("paymentMethodTxt");
  j["paymentMethodType"] = text("paymentMethodType");
  j["receivedAt"] = timeText(*r, "receivedAt");
  j["expectedDeliveryAt"] = timeText(*r, "expectedDeliveryAt");
  j["status"] = text("status");
  j["branchId"] = r->opt_int64("branchId").value_or(0);
  // The id comes from the request row and the document number from the joined invoice, so a
  // soft-deleted invoice shows an id with an empty number.
  j["depositSalesInvoiceId"] = idJSON(*r, "depositSalesInvoiceId");
  j["depositSalesInvoiceDocumentNo"] = text("depositNo");
  j["cancelReason"] = text("cancelReason");
  j["cancelledAt"] = timeText(*r, "cancelledAt");
  j["returnedReason"] = text("returnedReason");
  j["maintenanceTicketId"] = idJSON(*r, "ticketId");
  j["maintenanceTicketStatus"] = text("ticketStatus");
  j["technicianUserId"] = idJSON(*r, "technicianUserId");
  j["technicianTxt"] = text("technicianTxt");
  j["additionalNotes"] = text("additionalNotes");
  j["depositAppliedAmount"] = money(*r, "depositAppliedAmount");
  j["repairSalesInvoiceId"] = idJSON(*r, "repairSalesInvoiceId");
  j["repairSalesInvoiceDocumentNo"] = text("repairNo");
  j["repairAmount"] = money(*r, "repairAmount");
  j["invoiceRejectedReason"] = text("invoiceRejectedReason");
  j["ticketWorkNotes"] = text("ticketWorkNotes");
  // Not an id, but it follows the same rule: a missing score and a score of 0 both come out as
  // null.
  j["evaluationScore"] = idJSON(*r, "evaluationScore");
  j["evaluationNotes"] = text("evaluationNotes");
  j["quoteConfirmedAt"] = timeText(*r, "quoteConfirmedAt");
  j["depositRefundedAmount"] = money(*r, "depositRefundedAmount");
  j["lastDepositRefundPaymentVoucherId"] = idJSON(*r, "lastRefundId");
  j["lastDepositRefundPaymentVoucherDocumentNo"] = text("lastRefundNo");
  j["deliveredAt"] = timeText(*r, "deliveredAt");

  db::Rows rows =
      q.query(ctx,
              "SELECT a.\"maintenanceRequestAccessoryTxtId\", m.\"deviceAccessoryTxt\" FROM "
              "\"maintenanceRequestAccessory\" a LEFT JOIN \"deviceAccessory\" m ON m.\"deviceAccessoryId\" = "
              "a.\"maintenanceRequestAccessoryTxtId\" AND m.\"deviceAccessoryIsDeleted\" IS DISTINCT FROM "
              "TRUE WHERE a.\"maintenanceRequestAccessoryMaintenanceRequestId\" = ? AND "
              "a.\"maintenanceRequestAccessoryIsDeleted\" IS DISTINCT FROM TRUE",
              {id});
  while (rows.next()) {
    // NULL stands for an accessory id that did not fit the column when it was stored, and it reads
    // as 0.
    const int64_t aid = rows.opt_int64(0).value_or(0);
    std::string txt = core::text::trimmed(rows.opt_string(1).value_or(""));
    // If the accessory has no text, or its master row is deleted, the id takes the place of the
    // name, so the entry is not blank: id 7 shows as "7".
    if (txt.empty()) txt = std::to_string(aid);
    out.accessoryTxtIds.push_back(aid);
    out.accessories.push_back({{"id", aid}, {"txt", txt}});
  }
  return out;
}

// An empty string means the request exists but has no status, while nullopt means there is no such
// request. The trimming is done in SQL, so the result can be compared directly with a status name.
std::optional<std::string> maintenanceRequestStatusForUpdate(const core::Context& ctx, const db::Querier& q,
                                                             int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')) FROM \"maintenanceRequest\" WHERE "
                       "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
  if (!r) return std::nullopt;
  return r->get_string(0);
}

// Gathers in one read the values that decide whether and how a request may be edited. Status comes
// back as stored, without the trimming that maintenanceRequestStatusForUpdate does.
std::optional<MaintenanceRequestEditGate> loadMaintenanceRequestEditGate(const core::Context& ctx, const db::Querier& q,
                                                                         int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"maintenanceRequestStatus\", ''), \"maintenanceRequestCustomerId\", "
                       "COALESCE(\"maintenanceRequestWarrantyOverrideReason\", ''), "
                       "\"maintenanceRequestQuoteConfirmedAt\", COALESCE(\"maintenanceRequestEstimatedCost\", 0) FROM "
                       "\"maintenanceRequest\" WHERE \"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" "
                       "IS DISTINCT FROM TRUE",
                       {id});
  if (!r) return std::nullopt;
  MaintenanceRequestEditGate g;
  // Columns are read by position here, so the order of the SELECT list and these indexes must
  // change together.
  g.Status = r->get_string(0);
  g.CustomerID = r->opt_int64(1).value_or(0);
  g.WarrantyOverrideReason = r->get_string(2);
  // The confirmation is derived from its timestamp: any stored time counts as confirmed, NULL as
  // not.
  g.QuoteConfirmed = !r->is_null(3);
  g.EstimatedCost = r->get_decimal(4);
  return g;
}

// Keeps two cases apart: nullopt for a request that is missing or deleted, and 0 for one that has
// no branch.
std::optional<int64_t> loadMaintenanceRequestBranchID(const core::Context& ctx, const db::Querier& q, int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                       "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
  if (!r) return std::nullopt;
  return r->get_int64(0);
}

void assertMaintenanceRequestInSessionBranch(const http::Ctx& c, const core::Context& ctx, const DbPtr& db, int64_t id) {
  assertMaintenanceRequestInBranch(session::sessionBranchID(c), ctx, db, id);
}

// The strict form of the branch check: it returns only if the request exists and belongs to
// exactly this branch. Since branch is at least 1 after the first line, a request without a branch
// reads as 0 and is refused as a mismatch.
void assertMaintenanceRequestInBranch(int64_t branch, const core::Context& ctx, const DbPtr& db, int64_t id) {
  if (branch < 1) throw core::Error::refusal(codes::kSessionBranchRequired);
  std::optional<int64_t> requestBranch;
  try {
    requestBranch = loadMaintenanceRequestBranchID(ctx, db, id);
  } catch (const std::exception& e) {
    // The cause goes to the log only; the caller gets a general data error and not the database's
    // own text.
    core::log_warn("workshop: branch of request {} not read: {}", id, e.what());
    throw core::Error::refusal(codes::kDataErrorAt500);
  }
  if (!requestBranch) throw core::Error::refusal(codes::kNotFound);
  if (*requestBranch != branch) throw core::Error::refusal(codes::kRequestBranchMismatch);
}

// The lenient form: it refuses only when both branches are known and differ. Session 3 against
// request 5 is refused, while 3 against 0, or 0 against 5, passes. Use
// assertMaintenanceRequestInBranch where an unknown branch must also be refused.
void refuseOtherBranchRequest(int64_t sessionBranch, int64_t requestBranch) {
  if (sessionBranch > 0 && requestBranch > 0 && sessionBranch != requestBranch)
    throw core::Error::refusal(codes::kForbiddenOperation);
}

// Pays a deposit back as a posted payment voucher and returns its id and document number. The
// customer takes the vendor's place in the voucher. Unlike the deposit invoice, it is built,
// stored and posted in one call, because the receipt number is already known. Linking the voucher
// to the request and updating the refunded amount are left to the caller.
std::pair<int64_t, std::string> createPostedMaintenanceDepositRefundPVTx(
    const core::Context& ctx, const DbPtr& /*db*/, db::Tx& tx, int64_t branchID, int64_t userID, int64_t customerID,
    int64_t paymentMethodID, const std::string& receiptNo, const banking::operationalPayCollectDetails* collect,
    core::Decimal amount) {
  if (customerID <= 0 || paymentMethodID <= 0 || !positiveAmount(amount)) failCode(codes::kInvalidAmount);
  sales::validateSalesCustomer(ctx, tx, customerID);
  if (branchID <= 0) failCode(codes::kBranchRequired);
  // The bank account chosen by the user takes part in picking the currency. An account resolved
  // from the payment method further down does not, as it is looked up only afterwards.
  const int64_t currency =
      maintenanceInvoiceCurrencyTx(ctx, tx,
                                   {.branchID = branchID,
                                    .paymentMethodID = paymentMethodID,
                                    .bankAccountID = collect ? collect->sourceBankAccountId.value_or(0) : 0});
  banking::enforceOperationalPayCollect(ctx, tx, paymentMethodID, collect);
  const std::string notes = core::text::trimToVarchar222("Maintenance deposit refund " + core::text::trimmed(receiptNo));
  nlohmann::json pay = {{"paymentMethodId", paymentMethodID},
                        {"amount", amount.to_double()},
                        {"currencyId", currency},
                        {"exchangeRate", 1},
                        {"notes", notes}};
  // A positive account in the collect details wins, otherwise the payment method's own account is
  // used. If neither gives one, the field is left out instead of being sent as 0. The card type
  // below follows the same steps.
  int64_t source = collect && collect->sourceBankAccountId.value_or(0) > 0 ? *collect->sourceBankAccountId : 0;
  if (source <= 0) source = banking::resolvePayMethodBankAccount(ctx, tx, paymentMethodID);
  if (source > 0) pay["sourceBankAccountId"] = source;
  int64_t card = collect && collect->bankCardTypeId.value_or(0) > 0 ? *collect->bankCardTypeId : 0;
  if (card <= 0) card = banking::resolvePayMethodCardType(ctx, tx, paymentMethodID);
  if (card > 0) pay["bankCardTypeId"] = card;
  if (collect && collect->beneficiaryBankDetailsId.value_or(0) > 0)
    pay["beneficiaryBankDetailsId"] = *collect->beneficiaryBankDetailsId;
  if (const std::string ref = instrumentOf(collect); !ref.empty()) pay["instrumentRef"] = ref;
  // One pay line and one allocation line carry the same amount, so the voucher is fully allocated.
  // The marker goes into the allocation line's notes only, ahead of the readable text, and sets
  // the voucher's line apart as a deposit refund; the header and pay line notes stay without it.
  const nlohmann::json body = {
      {"docDate", nowRFC3339()},
      {"vendorId", customerID},
      {"branchId", branchID},
      {"currencyId", currency},
      {"exchangeRate", 1},
      {"notes", notes},
      {"payLines", {pay}},
      {"allocationLines",
       {{{"amount", amount.to_double()}, {"notes", std::string(kMaintenanceDepositRefundMarker) + " " + notes}}}},
  };
  auto req = vouchers::VoucherWriteRequest::fromJSON(vouchers::kPaymentVoucher, body);
  if (!req) failCode(codes::kInvalidAmount);
  // A JSON number keeps about 15 digits of the 18 the amount has.
  req->payLines.at(0).amount = amount;
  // Replaced along with the pay line and before normalising, so that the paid and the allocated
  // amounts stay equal to the last decimal place.
  req->allocationLines.at(0).amount = amount;
  const vouchers::VoucherNorm n = vouchers::normalizePaymentVoucherWrite(ctx, tx, 0, *req);
  // The header comes first because both sets of lines need its id, and posting comes last because
  // it works from the stored voucher by id. A throw in between leaves an unposted voucher in the
  // transaction, which the caller must roll back.
  const auto [id, number] = vouchers::insertPaymentVoucher(ctx, tx, userID, n);
  vouchers::savePaymentVoucherPayLines(ctx, tx, id, n.payLines, userID, true);
  vouchers::savePaymentVoucherAllocLines(ctx, tx, id, n.allocLines, userID, true);
  vouchers::postVoucherTx(ctx, tx, vouchers::kPaymentVoucher, userID, id, false);
  return {id, number};
}

}  // namespace qorvan::workshop
