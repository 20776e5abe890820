/*
 * Decides whether a sales invoice may be posted, throwing a coded error at the first rule it
 * breaks. The main check goes from the header through the credit limit, the tenders and the lines
 * to the discount caps, so an invoice with several faults reports the earliest. The kitchen check
 * stands apart and is called separately. Both read through the querier they are given, so the same
 * rules run on the plain handle or inside a transaction. The credit and till profile reads fall
 * back to a default when they fail, unless the context itself has ended.
 */
#include "sales/invoice_precheck.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/card_balances.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/till/fulfillment.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using core::Decimal;

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }
// Folds a missing, zero or negative id into 0. A result above 0 also proves the optional is set,
// which the later dereferences rely on.
int64_t positive(const OptID& id) { return id && *id > 0 ? *id : 0; }

// Matches exact case: "item" is refused here, while the kitchen check trims and folds the kind.
bool isPostableLineKind(std::string_view k) {
  return k == "Item" || k == "Service" || k == "RoomCharge" || k == "DeliveryFee" || k == "ManualCharge" ||
         k == "MedicalOperation";
}

bool isPosChannel(std::string_view channel) { return text::equal_fold(text::trim_space(channel), "POS"); }

// The register session must exist and be open; without the till's session
// table there is no session at all.
void checkCashSessionOpen(const core::Context& ctx, const db::Querier& db, int64_t sessionID) {
  const auto session = pos::loadPosCashSessionByID(ctx, db, sessionID);
  if (!session || session->status != "Open") fail(codes::kCashSessionClosed);
}

}  // namespace

// A missing row and a null limit both give 0, which validateSalesInvoiceForPost takes as no limit
// to enforce.
Decimal loadAccountCardCreditLimit(const core::Context& ctx, const db::Querier& db, int64_t customerID) {
  try {
    auto row = db.query_row(ctx, "SELECT \"accountCreditLimit\" FROM \"account\" WHERE \"accountId\" = ?", {customerID});
    return row && !row->is_null(0) ? row->get_decimal(0) : Decimal{};
  } catch (const std::exception& e) {
    // A cancelled or timed-out request must stop the check, not pass for an account without a
    // limit.
    if (!ctx.err().empty()) throw;
    core::log_warn("sales invoice check: credit limit of party {} not read, taken as none: {}", customerID, e.what());
    return Decimal{};
  }
}

// The result is signed: below zero is what the customer owes, and the caller negates it.
Decimal loadAccountCardCreditBalance(const core::Context& ctx, const db::Querier& db, int64_t accountCardID,
                                     std::vector<int64_t>* balancesDue) {
  try {
    return ledger::accountCardNetCredit(ctx, db, accountCardID, balancesDue);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("sales invoice check: balance of card {} not read, taken as 0: {}", accountCardID, e.what());
    return Decimal{};
  }
}

void checkWarehouseBranchMatch(const core::Context& ctx, const db::Querier& db, int64_t warehouseID,
                               std::optional<int64_t> branchID) {
  if (warehouseID <= 0) return;
  // IS DISTINCT FROM TRUE also keeps warehouses whose deleted flag is null; a plain "= FALSE"
  // would drop them.
  auto row = db.query_row(ctx,
                          "SELECT \"warehouseBranchId\" FROM \"warehouse\" WHERE \"warehouseId\" = ? "
                          "AND \"warehouseIsDeleted\" IS DISTINCT FROM TRUE",
                          {warehouseID});
  if (!row) fail(codes::kInvalidWarehouse);
  const int64_t wb = row->opt_int64(0).value_or(0);
  // A warehouse without a branch of its own may serve an invoice of any branch.
  if (wb <= 0) return;
  if (!branchID || *branchID != wb) fail(codes::kWarehouseBranchMismatch);
}

void enforcePosDiscountCaps(const core::Context& ctx, const db::Querier& db, bool supervisorOverride,
                            const SalesInvoiceRow& inv) {
  if (supervisorOverride || !isPosChannel(inv.salesChannel)) return;
  const ledger::BranchSettings settings = pos::loadPosBranchSettingsMap(ctx, db, positive(inv.branchId));
  // One millionth of slack, so a cap read as a double and rounded does not refuse a discount
  // exactly at the cap.
  const Decimal tolerance = Decimal::from_micros(1);
  const Decimal maxPercent =
      Decimal::from_double(ledger::posBranchSettingFloat(&settings, "pos.discount.cashierMaxPercent", 10)) + tolerance;
  const Decimal maxAmount =
      Decimal::from_double(ledger::posBranchSettingFloat(&settings, "pos.discount.cashierMaxAmount", 100)) + tolerance;
  Decimal sum;
  for (const auto& l : inv.lines) {
    if (l.discountPercent > maxPercent || l.discountAmount > maxAmount) fail(codes::kDiscountExceedsCashierMax);
    sum += l.lineTotal;
  }
  // Catches a discount given on the whole invoice, which no line shows. Lines adding up to 200
  // with a net total of 175 give 25, or 12.5 percent: within a cap of 100 but over one of 10
  // percent.
  Decimal discount = sum - inv.netTotal;
  // A net total above the sum of the lines counts as no discount.
  if (discount.micros() < 0) discount = Decimal{};
  if (discount > maxAmount) fail(codes::kDiscountExceedsCashierMax);
  if (sum.micros() > 0 && discount * Decimal::from_int(100) / sum > maxPercent) fail(codes::kDiscountExceedsCashierMax);
}

void validateSalesInvoiceForPost(const core::Context& ctx, const db::Querier& db, bool supervisorOverride,
                                 const SalesInvoiceRow& inv, std::vector<int64_t>* balancesDue) {
  if (positive(inv.branchId) == 0) fail(codes::kBranchRequired);
  if (positive(inv.posCashSessionId) > 0) checkCashSessionOpen(ctx, db, *inv.posCashSessionId);
  if (positive(inv.currencyId) == 0) fail(codes::kCurrencyRequired);
  if (inv.exchangeRate.micros() <= 0) fail(codes::kInvalidExchangeRate);
  if (inv.lines.empty()) fail(codes::kLinesRequired);
  // Compared exactly, without the slack that the credit limit and the discount caps allow.
  if (inv.paidTotal + inv.creditTotal != inv.netTotal) fail(codes::kPaymentTotalMismatch);
  if (inv.creditTotal.micros() > 0) {
    if (positive(inv.customerId) == 0) fail(codes::kCustomerRequired);
    if (positive(inv.customerAccountCardId) == 0) fail(codes::kCustomerAccountRequired);
    const Decimal limit = loadAccountCardCreditLimit(ctx, db, *inv.customerId);
    if (limit.micros() > 0) {
      const Decimal balance = loadAccountCardCreditBalance(ctx, db, *inv.customerAccountCardId, balancesDue);
      const Decimal owed = balance.micros() < 0 ? -balance : Decimal{};
      // With a limit of 1000 and a balance of -900, a credit part of 100 just fits, while 150
      // makes 1050 and is refused. A customer in credit counts as owing 0, so that credit does not
      // widen the limit.
      if (owed + inv.creditTotal > limit + Decimal::from_micros(1)) fail(codes::kCreditLimitExceeded);
    }
  }
  Decimal paid, credit;
  for (const auto& p : inv.payLines) {
    if (p.amount.micros() <= 0) fail(codes::kInvalidAmount);
    if (p.isCredit) {
      credit += p.amount;
    } else {
      // Only paid tenders need a ledger card of their own; the credit part was tied to the
      // customer's card above.
      if (positive(p.glAccountCardId) == 0) fail(codes::kPaymentGlRequired);
      paid += p.amount;
    }
  }
  // An invoice wholly on credit may come without tenders. Once there are any, the paid and credit
  // sums must each match the header, so an excess on one side cannot hide a shortfall on the
  // other.
  if (inv.payLines.empty()) {
    if (inv.paidTotal.micros() > 0) fail(codes::kPayLinesRequired);
  } else if (paid != inv.paidTotal || credit != inv.creditTotal) {
    fail(codes::kPaymentTotalMismatch);
  }
  // Each warehouse once: the lines of an invoice mostly share one.
  std::set<int64_t> checked;
  const auto checkWarehouse = [&](int64_t warehouse) {
    if (checked.insert(warehouse).second) checkWarehouseBranchMatch(ctx, db, warehouse, inv.branchId);
  };
  for (const auto& l : inv.lines) {
    if (!isPostableLineKind(l.lineKind)) fail(codes::kInvalidLineKind);
    if (l.lineKind != "Item") continue;
    if (positive(l.sourceId) == 0) fail(codes::kItemRequired);
    if (positive(l.warehouseId) == 0) fail(codes::kWarehouseRequired);
    checkWarehouse(*l.warehouseId);
  }
  // Checked even when no line is an "Item", since the loop above looks only at the warehouses of
  // such lines.
  if (positive(inv.warehouseId) > 0) checkWarehouse(*inv.warehouseId);
  enforcePosDiscountCaps(ctx, db, supervisorOverride, inv);
}

// Either mark is enough: a true "kitchenSent" in the metadata or the tag in the notes, in any
// case.
bool lineKitchenSentMeta(std::string_view posMeta, std::string_view notes) {
  const std::string_view meta = text::trim_space(posMeta);
  if (!meta.empty()) {
    // With exceptions off, malformed JSON yields a value that is not an object, so the notes still
    // decide.
    const auto j = nlohmann::json::parse(meta, nullptr, false);
    if (j.is_object()) {
      // The type is tested before get, which would throw on a non-boolean; a text "true" or a 1
      // does not count as sent.
      auto it = j.find("kitchenSent");
      if (it != j.end() && it->is_boolean() && it->get<bool>()) return true;
    }
  }
  return text::to_lower(notes).find("[kitchen:sent]") != std::string::npos;
}

// Outside the POS channel nothing is required. Within it one sign suffices: the session's profile,
// a profile code containing "restaurant" or "cafe", or dine-in fulfillment.
bool requiresKitchenFireBeforePost(std::string_view profile, const SalesInvoiceRow& inv) {
  if (!isPosChannel(inv.salesChannel)) return false;
  if (text::equal_fold(text::trim_space(profile), "RestaurantCafe")) return true;
  const std::string code = text::to_lower(text::trim_space(inv.profileCode));
  if (code.find("restaurant") != std::string::npos || code.find("cafe") != std::string::npos) return true;
  return pos::coerceStoredFulfillment(inv.fulfillmentMode) == "DineIn";
}

// An empty result does not switch the kitchen rule off: the invoice's own profile code and
// fulfillment mode are still tested.
std::string loadPosCashSessionProfile(const core::Context& ctx, const db::Querier& db,
                                      std::optional<int64_t> sessionID) {
  if (!sessionID || *sessionID <= 0) return {};
  try {
    const auto session = pos::loadPosCashSessionByID(ctx, db, *sessionID);
    return session ? std::string(text::trim_space(session->profile)) : std::string();
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("sales invoice check: profile of cash session {} not read, taken as none: {}", *sessionID, e.what());
    return {};
  }
}

void validateKitchenFireBeforePost(const core::Context& ctx, const db::Querier& db, const SalesInvoiceRow& inv) {
  if (!requiresKitchenFireBeforePost(loadPosCashSessionProfile(ctx, db, inv.posCashSessionId), inv)) return;
  for (const auto& l : inv.lines) {
    // Delivery fees and lines without a source id are passed over; a single other line not marked
    // as sent refuses the post.
    if (text::equal_fold(text::trim_space(l.lineKind), "DeliveryFee") || positive(l.sourceId) == 0) continue;
    if (!lineKitchenSentMeta(l.posMeta, l.notes)) fail(codes::kKitchenFireRequired);
  }
}

}  // namespace qorvan::sales
