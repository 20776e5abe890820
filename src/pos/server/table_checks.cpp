/*
 * Holds the writes behind the check routes: joining two draft invoices, and finding, inserting or
 * updating a check. The Tx functions run in the caller's transaction and leave the commit to it.
 * An upsert first cleans its input, then looks for an open check by id, visit or invoice, and
 * updates the one found or inserts a new one. Searches answer with a pair of id and check number,
 * where an id of 0 means nothing was found.
 */
#include "pos/server/table_checks.hpp"

#include <algorithm>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "sales/till/fulfillment.hpp"
#include "pos/restaurant_ops/dining_schema.hpp"
#include "pos/restaurant_ops/visits.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales/invoice_split.hpp"
#include "pos/server/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;

// Stores NULL for an id that is absent, zero or negative, so that no row points at id 0.
db::Value optionalID(const std::optional<int64_t>& v) { return v && *v > 0 ? db::Value(*v) : db::Value(); }
// Stricter than optionalID: the id must also fit the key column, so it can be bound in a query or
// an update.
bool given(const std::optional<int64_t>& v) { return v && *v > 0 && org::fitsIntegerKey(*v); }

// An editable invoice's row locked to the end of tx; the merge answers a
// locked document with 500, and a missing one as the read that found none.
void lockMergedInvoice(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  try {
    sales::lockSalesInvoiceEditableTx(ctx, tx, invoiceID);
  } catch (const core::Error& e) {
    if (e.code() == "documentLocked") throw core::Error::refusal(codes::kDocumentLockedAt500);
    if (e.code() == handler::ErrNotFound) handler::failNoRows();
    throw;
  }
}

// An open check; joined to the statements at compile time.
#define QORVAN_OPEN_CHECK "COALESCE(\"posActiveOrderKitchenStatus\", '') NOT IN ('Served', 'Cancelled')"

}  // namespace

// Moves the live lines of the source invoice to the target and retires the source. The two ids
// must differ, as MergePosActiveOrder makes sure: the last step cancels and deletes the source.
void mergeSalesInvoiceDraftLines(const core::Context& ctx, db::Tx& tx, int64_t sourceInvoiceID, int64_t targetInvoiceID,
                                 int64_t userID) {
  if (!org::fitsIntegerKey(sourceInvoiceID) || !org::fitsIntegerKey(targetInvoiceID)) handler::failNoRows();
  // Locks go in order of id, whichever invoice is the source. Merging 12 into 15 and 15 into 12 at
  // once both start with 12, so one waits for the other instead of each holding what the other
  // needs.
  lockMergedInvoice(ctx, tx, std::min(sourceInvoiceID, targetInvoiceID));
  lockMergedInvoice(ctx, tx, std::max(sourceInvoiceID, targetInvoiceID));
  const db::Value user = handler::writerID(userID);
  const int64_t offset = tx.query_row(ctx,
                                      "SELECT COALESCE(MAX(COALESCE(\"salesInvoiceLineSortOrder\", 0)), 0) "
                                      "FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? "
                                      "AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                                      {targetInvoiceID})
                             ->get_int64(0);
  tx.exec(ctx,
          "UPDATE \"salesInvoiceLine\" SET \"salesInvoiceId\" = ?, "
          "\"salesInvoiceLineSortOrder\" = COALESCE(\"salesInvoiceLineSortOrder\", 0) + ?, "
          "\"salesInvoiceLineUserId\" = ?, \"salesInvoiceLineDateTime\" = CURRENT_TIMESTAMP "
          "WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
          {targetInvoiceID, offset, user, sourceInvoiceID});
  // Needs the lines in place first, since the totals are worked out for the target with what it
  // has just received.
  sales::recalcSalesInvoiceTotalsTx(ctx, tx, targetInvoiceID, userID);
  // The source's amounts are set to zero as its lines now count on the target; left standing, the
  // same sales would show on two invoices. Lines deleted earlier stay with it.
  tx.exec(ctx,
          "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = 'Cancelled', \"salesInvoiceSubtotal\" = 0, "
          "\"salesInvoiceDiscountTotal\" = 0, \"salesInvoiceTaxTotal\" = 0, \"salesInvoiceNetTotal\" = 0, "
          "\"salesInvoiceIsDeleted\" = TRUE, \"salesInvoiceUserId\" = ?, "
          "\"salesInvoiceDateTime\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ?",
          {user, sourceInvoiceID});
}

// Refuses the merge if either order sits at a table that is missing or barred from merging. An
// order without a table passes, and when neither has one no query is made.
void assertTablesMergeable(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           std::optional<int64_t> sourceTableID, std::optional<int64_t> targetTableID) {
  for (const auto& id : {sourceTableID, targetTableID}) {
    if (!id || *id < 1) continue;
    restaurant::ensureDiningTableSchema(ctx, db);
    std::optional<db::Row> r;
    if (org::fitsIntegerKey(*id)) {
      r = db->query_row(ctx,
                        "SELECT \"diningTableIsMergeable\" FROM \"diningTable\" WHERE \"diningTableId\" = ? "
                        "AND \"diningTableIsDeleted\" IS DISTINCT FROM TRUE",
                        {*id});
    }
    if (!r) throw core::Error::refusal(codes::kTableNotFound);
    // Only a stored FALSE refuses. A NULL flag differs from it, so a table where nothing was set
    // can be merged.
    if (r->opt_bool(0) == std::optional<bool>(false)) throw core::Error::refusal(codes::kTableNotMergeable);
  }
}

// Gives a fulfillment fit to store for any input: blank text and text the normalizer rejects both
// become "Immediate", so an odd value does not stop a check from being written.
std::string resolveCheckFulfillmentWrite(std::string_view raw) {
  const std::string_view t = text::trim_space(raw);
  if (t.empty()) return "Immediate";
  try {
    return normalizeFulfillmentInput(coerceStoredFulfillment(t));
  } catch (const core::Error&) {
    return "Immediate";
  }
}

// Looks on a visit in two steps: the newest check with the given invoice, whatever its kitchen
// status, then the oldest open check that has no invoice yet. An open check tied to a different
// invoice is never returned, so its invoice is not overwritten.
std::pair<int64_t, int64_t> findOpenCheckOnVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID,
                                                   std::optional<int64_t> invoiceID) {
  if (visitID < 1 || !org::fitsIntegerKey(visitID)) return {0, 0};
  std::optional<db::Row> r;
  if (given(invoiceID)) {
    r = tx.query_row(ctx,
                     "SELECT FIRST 1 \"posActiveOrderId\", \"posActiveOrderCheckNo\" FROM \"posActiveOrder\" "
                     "WHERE \"posActiveOrderVisitId\" = ? AND \"posActiveOrderSalesInvoiceId\" = ? "
                     "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"posActiveOrderId\" DESC",
                     {visitID, *invoiceID});
  }
  if (!r) {
    r = tx.query_row(ctx,
                     "SELECT FIRST 1 \"posActiveOrderId\", \"posActiveOrderCheckNo\" FROM \"posActiveOrder\" "
                     "WHERE \"posActiveOrderVisitId\" = ? AND \"posActiveOrderSalesInvoiceId\" IS NULL "
                     "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE AND " QORVAN_OPEN_CHECK
                     " ORDER BY \"posActiveOrderId\"",
                     {visitID});
  }
  if (!r) return {0, 0};
  return {r->get_int64(0), r->opt_int64(1).value_or(0)};
}

// Unlike the invoice search on a visit, this one takes open checks only, and the newest of them. A
// check without a number comes back with 0 in second place.
std::pair<int64_t, int64_t> findOpenCheckByInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID) {
  if (invoiceID < 1 || !org::fitsIntegerKey(invoiceID)) return {0, 0};
  auto r = tx.query_row(ctx,
                        "SELECT FIRST 1 \"posActiveOrderId\", \"posActiveOrderCheckNo\" FROM \"posActiveOrder\" "
                        "WHERE \"posActiveOrderSalesInvoiceId\" = ? "
                        "AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE AND " QORVAN_OPEN_CHECK
                        " ORDER BY \"posActiveOrderId\" DESC",
                        {invoiceID});
  if (!r) return {0, 0};
  return {r->get_int64(0), r->opt_int64(1).value_or(0)};
}

namespace {
// A check that names no guests seats the visit's: the guests were counted
// when the table was seated.
int64_t guestsOrVisitsTx(const core::Context& ctx, db::Tx& tx, int64_t guests, int64_t visitID) {
  // The visit is read only when needed: 2 guests stay 2, 0 on a visit of 4 gives 4, and 0 without
  // a visit stays 0. Negative counts end as 0.
  if (guests > 0 || visitID <= 0) return std::max<int64_t>(guests, 0);
  return std::max<int64_t>(restaurant::loadVisitCoreTx(ctx, tx, visitID).guests, 0);
}
}  // namespace

// Writes the texts as they are given; upsertCheckTx trims them and fills the defaults before
// calling. Numbers run within the visit, and a check outside any visit is number 1.
CheckRef insertCheckTx(const core::Context& ctx, db::Tx& tx, const CheckUpsertInput& in) {
  CheckUpsertInput p = in;
  p.guests = guestsOrVisitsTx(ctx, tx, in.guests, in.visitId);
  const int64_t checkNo = p.visitId > 0 ? restaurant::nextVisitCheckNoTx(ctx, tx, p.visitId) : 1;
  // The fired time stays NULL only for a check inserted as exactly "Open"; with another kitchen
  // status it is stamped at once. The flag for this is bound between the commercial status and the
  // user, matching the order of the question marks.
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"posActiveOrder\" (\"posActiveOrderBranchId\", \"posActiveOrderSessionId\", "
                   "\"posActiveOrderDiningTableId\", \"posActiveOrderTableLabel\", \"posActiveOrderSalesInvoiceId\", "
                   "\"posActiveOrderGuests\", \"posActiveOrderVisitId\", \"posActiveOrderCheckNo\", "
                   "\"posActiveOrderFulfillment\", \"posActiveOrderKitchenStatus\", \"posActiveOrderCommercialStatus\", "
                   "\"posActiveOrderAwaitingPay\", \"posActiveOrderFiredAt\", \"posActiveOrderIsDeleted\", "
                   "\"posActiveOrderUserId\", \"posActiveOrderDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "FALSE, CASE WHEN ? THEN NULL ELSE CURRENT_TIMESTAMP END, FALSE, ?, CURRENT_TIMESTAMP) "
                   "RETURNING \"posActiveOrderId\"",
                   {optionalID(p.branchId), optionalID(p.sessionId), optionalID(p.diningTableId), p.tableLabel,
                    optionalID(p.salesInvoiceId), p.guests, optionalID(p.visitId), checkNo, p.fulfillment,
                    p.kitchenStatus, p.commercialStatus, p.kitchenStatus == "Open", handler::writerID(p.userId)})
          ->get_int64(0);
  return {.id = id, .checkNo = checkNo, .visitId = p.visitId, .created = true};
}

// Reuses an open check where it can and inserts one otherwise. The search goes from the most exact
// hint to the loosest, and a later step runs only while nothing was found.
CheckRef upsertCheckTx(const core::Context& ctx, db::Tx& tx, const CheckUpsertInput& in) {
  CheckUpsertInput p = in;
  p.tableLabel = text::cut_bytes(text::trim_space(in.tableLabel), restaurant::kVisitTextChars);
  p.guests = std::max<int64_t>(in.guests, 0);
  p.fulfillment = resolveCheckFulfillmentWrite(in.fulfillment);
  p.kitchenStatus = std::string(text::trim_space(in.kitchenStatus));
  if (p.kitchenStatus.empty()) p.kitchenStatus = "Open";
  p.commercialStatus = std::string(text::trim_space(in.commercialStatus));
  if (p.commercialStatus.empty()) p.commercialStatus = "Opened";
  // Placed after the cleaning above, so a forced insert gets the same trimmed texts and defaults
  // as an ordinary one.
  if (p.forceNew) return insertCheckTx(ctx, tx, p);

  std::pair<int64_t, int64_t> found{0, 0};
  // A named order that is closed, deleted or missing is not an error; the search goes on by visit
  // or invoice.
  if (given(p.activeOrderId)) {
    auto r = tx.query_row(ctx,
                          "SELECT \"posActiveOrderKitchenStatus\", \"posActiveOrderCheckNo\" FROM \"posActiveOrder\" "
                          "WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE",
                          {*p.activeOrderId});
    if (r) {
      const std::string k = r->opt_string(0).value_or("");
      if (k != "Served" && k != "Cancelled") found = {*p.activeOrderId, r->opt_int64(1).value_or(0)};
    }
  }
  if (found.first == 0 && p.visitId > 0) found = findOpenCheckOnVisitTx(ctx, tx, p.visitId, p.salesInvoiceId);
  // Only for a check without a visit. With one, a match by invoice alone could pull in a check
  // from a different visit.
  if (found.first == 0 && p.visitId <= 0 && given(p.salesInvoiceId)) {
    found = findOpenCheckByInvoiceTx(ctx, tx, *p.salesInvoiceId);
  }
  if (found.first == 0) return insertCheckTx(ctx, tx, p);

  int64_t checkNo = found.second;
  // An existing number is kept. A row without one gets the visit's next number; outside a visit it
  // stays unnumbered and 0 is returned.
  const bool numbered = checkNo <= 0 && p.visitId > 0;
  if (numbered) checkNo = restaurant::nextVisitCheckNoTx(ctx, tx, p.visitId);
  // COALESCE keeps the first fired time, so later updates do not move it.
  std::string sql =
      "UPDATE \"posActiveOrder\" SET \"posActiveOrderFulfillment\" = ?, "
      "\"posActiveOrderKitchenStatus\" = ?, \"posActiveOrderCommercialStatus\" = ?, "
      "\"posActiveOrderFiredAt\" = COALESCE(\"posActiveOrderFiredAt\", CURRENT_TIMESTAMP), "
      "\"posActiveOrderDateTime\" = CURRENT_TIMESTAMP";
  std::vector<db::Value> params{p.fulfillment, p.kitchenStatus, p.commercialStatus};
  // Adds the column and its value together, which keeps the parameters in step with the question
  // marks. The column name goes into the SQL as text, so it must be a literal from this code.
  auto set = [&](const char* column, db::Value v) {
    sql += std::string(", \"") + column + "\" = ?";
    params.push_back(std::move(v));
  };
  // Guests given here replace the stored count. With none given, the visit's count fills in only
  // where the check has no positive count of its own.
  if (p.guests > 0) {
    set("posActiveOrderGuests", p.guests);
  } else if (p.visitId > 0) {
    sql +=
        ", \"posActiveOrderGuests\" = CASE WHEN COALESCE(\"posActiveOrderGuests\", 0) > 0 THEN "
        "\"posActiveOrderGuests\" ELSE ? END";
    params.emplace_back(guestsOrVisitsTx(ctx, tx, 0, p.visitId));
  }
  // From here on, an absent id or blank label leaves the stored value as it is; an update cannot
  // clear these columns.
  if (given(p.branchId)) set("posActiveOrderBranchId", *p.branchId);
  if (given(p.diningTableId)) set("posActiveOrderDiningTableId", *p.diningTableId);
  if (given(p.salesInvoiceId)) set("posActiveOrderSalesInvoiceId", *p.salesInvoiceId);
  if (p.visitId > 0) set("posActiveOrderVisitId", p.visitId);
  if (numbered) set("posActiveOrderCheckNo", checkNo);
  if (!p.tableLabel.empty()) set("posActiveOrderTableLabel", p.tableLabel);
  if (p.userId > 0) set("posActiveOrderUserId", p.userId);
  // Added last, since the WHERE clause holds the final question mark.
  params.emplace_back(found.first);
  tx.exec(ctx, sql + " WHERE \"posActiveOrderId\" = ? AND \"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE", params);
  return {.id = found.first, .checkNo = checkNo, .visitId = in.visitId, .created = false};
}

#undef QORVAN_OPEN_CHECK

}  // namespace qorvan::pos
