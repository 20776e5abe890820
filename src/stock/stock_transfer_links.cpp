/*
 * Connects a stock transfer to the maintenance workshop and to the journal. The workshop is a set
 * of replaceable functions kept in the application's hooks, with a built-in set used when none is
 * plugged in. Helpers lock a material request's row or clear its link, and the caller must lock
 * before it clears. The freight functions pick an expense account for a branch, compose the memo
 * and write a two-line journal entry inside the caller's transaction. Failures travel as
 * exceptions carrying a code, which maintenanceWriteClientMessage turns into the text the client
 * gets.
 */
#include "stock/stock_transfer_links.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>

#include "core/apierr.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/journal_writer.hpp"
#include "stock/codes.hpp"

namespace qorvan::stock {
namespace {

// The largest value of a 32-bit INTEGER column. Ids above it cannot match a row, so the functions
// below answer for them without running a query.
constexpr int64_t kMaxInteger = 2147483647;

// Marked noreturn, so a caller may end a branch with it: in resolveFreightExpenseAccount a card
// below 1 never reaches the return.
[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

// Until the workshop is built every linked request reads as missing.
StockTransferWorkshop builtIn() {
  // Only three members are set here. ensure and finalize stay empty, and calling an empty
  // std::function throws, so callers must test those two first, as the post of a transfer does.
  StockTransferWorkshop w;
  w.validate = [](const core::Context&, const std::shared_ptr<db::Database>&, db::Tx&, int64_t, int64_t, int64_t,
                  int64_t requestID, int64_t) {
    // An unlinked transfer has request id 0 and passes; a linked one is refused here, which the
    // post reaches before it moves stock.
    if (requestID > 0) failCode(codes::kMaterialRequestNotPending);
  };
  // Branch 0 has no stored freight setting, so the freight account then comes from the card with
  // code "52".
  w.requestBranch = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) -> int64_t { return 0; };
  // The same test that the header names for a workshop which leaves this member unset.
  w.requestBlocksUnpost = materialRequestApprovedTx;
  return w;
}

// The plugged workshop of an application; an application without one has
// the built-in stand-in.
struct PluggedWorkshop {
  // Empty until a workshop is plugged in, so a reader has to check both that the hook exists and
  // that it holds a value.
  std::optional<StockTransferWorkshop> w;
};

// The workshop's rule codes that reach the client as they are.
constexpr std::array<std::string_view, 70> kWorkshopCodes = {"customerRequired",
                                                             "branchRequired",
                                                             "visitAddressRequired",
                                                             "paymentMethodRequired",
                                                             "quoteLocked",
                                                             "concurrentModification",
                                                             "quoteNotConfirmable",
                                                             "quoteAlreadyConfirmed",
                                                             "estimatedCostRequired",
                                                             "depositNotAllowedForWarranty",
                                                             "depositRequiresPaidMethod",
                                                             "depositNotRefundable",
                                                             "depositNothingToRefund",
                                                             "depositRefundNotAllowed",
                                                             "depositRefundExceedsAvailable",
                                                             "requestNotApprovable",
                                                             "requestNotAdjustable",
                                                             "requestNotReopenable",
                                                             "requestNotEvaluable",
                                                             "requestNotDeliverable",
                                                             "repairInvoiceMissing",
                                                             "rejectReasonRequired",
                                                             "evaluationScoreRequired",
                                                             "invalidAmount",
                                                             "currencyRequired",
                                                             "customerDeviceMismatch",
                                                             "customerDeviceCustomerLocked",
                                                             "invalidCompany",
                                                             "invalidWarrantyKind",
                                                             "warrantyKindRequired",
                                                             "warrantyStartAfterEnd",
                                                             "agentWarrantyEndRequired",
                                                             "invalidAgentPartyAccount",
                                                             "shopWarrantyProofRequired",
                                                             "shopWarrantyInvoiceCustomerMismatch",
                                                             "requestRequired",
                                                             "materialLinesRequired",
                                                             "materialRequestNotAllowed",
                                                             "materialRequestNotPending",
                                                             "materialRequestAlreadyLinked",
                                                             "materialRequestAlreadyExecuted",
                                                             "materialRequestCancelForbidden",
                                                             "materialRequestWarehouseMismatch",
                                                             "materialRequestChangedSinceTransfer",
                                                             "materialRequestUseStockTransferPost",
                                                             "materialWarehouseForbidden",
                                                             "stockTransferAlreadyLinked",
                                                             "stockTransferLinesOutOfSync",
                                                             "warehouseRequired",
                                                             "technicianWarehouseRequired",
                                                             "insufficientStock",
                                                             "insufficientTechnicianStock",
                                                             "damageItemRequired",
                                                             "damageQtyRequired",
                                                             "freightAccountsRequired",
                                                             "hasSalesReturns",
                                                             "hasSalesDebitNotes",
                                                             "hasReceiptAllocations",
                                                             "walletBlocksUnpost",
                                                             "eInvoiceBlocksUnpost",
                                                             "freightJournalBlocksUnpost",
                                                             "materialRequestBlocksUnpost",
                                                             "journalUnbalanced",
                                                             "journalAmountRequired",
                                                             "paymentGlRequired",
                                                             "sourceGlRequired",
                                                             "paymentAllocationMismatch",
                                                             "vendorAccountRequired",
                                                             "invalidVendor",
                                                             "invalidAccountCard"};

// The branch's stored setting as a positive card id; 0 for branch 0, a
// branch that never stored it, or a database without the settings table.
int64_t freightExpenseSetting(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  // The tests run from cheap to costly: the table is looked up only for a branch id that an
  // INTEGER column could hold.
  if (branchID < 1 || branchID > kMaxInteger || !db::tableExists(ctx, q, "posBranchSetting")) return 0;
  // When a branch has several live rows for the key, the one with the highest id wins, so a later
  // row replaces an earlier one without the earlier being removed. A NULL deleted flag counts as
  // live.
  auto row = q.query_row(ctx,
                         "SELECT FIRST 1 TRIM(COALESCE(\"posBranchSettingValue\", '')) FROM \"posBranchSetting\" "
                         "WHERE \"posBranchSettingBranchId\" = ? AND TRIM(\"posBranchSettingKey\") = ? AND "
                         "\"posBranchSettingIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"posBranchSettingId\" DESC",
                         {branchID, std::string(kFreightExpenseSettingKey)});
  if (!row) return 0;
  // The setting is stored as text. "120" gives card 120, while text that does not parse, zero and
  // negative numbers all read as not set, which sends the caller on to its fallback.
  auto v = core::text::parse_int64(row->get_string(0));
  return v && *v > 0 ? *v : 0;
}

}  // namespace

StockTransferWorkshop stockTransferWorkshop(const handler::App& app) {
  // The workshop is returned by value, so a request that has taken its copy keeps the same
  // functions to its end even if another workshop is plugged in meanwhile.
  auto p = app.hooks.get<PluggedWorkshop>();
  return p && p->w ? *p->w : builtIn();
}

StockTransferWorkshop replaceStockTransferWorkshop(handler::App& app, StockTransferWorkshop w) {
  // Read before the update, which overwrites it. The caller can pass the result back in later to
  // restore the earlier behaviour; if nothing had been plugged in, that result is the built-in
  // set.
  StockTransferWorkshop old = stockTransferWorkshop(app);
  app.hooks.update<PluggedWorkshop>([&](PluggedWorkshop& p) { p.w = std::move(w); });
  return old;
}

StockTransferWorkshop stockTransferWorkshopOf(const core::Context& ctx) {
  // Work that runs outside an application has none in its context and gets the built-in set.
  const handler::App* app = handler::appOf(ctx);
  return app ? stockTransferWorkshop(*app) : builtIn();
}

bool materialRequestApprovedTx(const core::Context& ctx, db::Tx& tx, int64_t requestID) {
  // A request that cannot exist, or whose table is missing, does not hold the transfer back. The
  // lookup is tested first because a query on a missing table would raise an error.
  if (requestID < 1 || requestID > kMaxInteger || !db::tableExistsQuick(ctx, tx, "maintenanceMaterialRequest")) {
    return false;
  }
  try {
    auto row = tx.query_row(ctx,
                            "SELECT COALESCE(\"maintenanceMaterialRequestStatus\", '') FROM "
                            "\"maintenanceMaterialRequest\" WHERE \"maintenanceMaterialRequestId\" = ?",
                            {requestID});
    // A request without a row gives false, and the comparison ignores case, so "APPROVED" blocks
    // as "Approved" does.
    return row && core::text::equal_fold(row->get_string(0), "Approved");
  } catch (const core::Error& e) {
    // Only database errors are turned into an answer of false. Any other error is passed on, since
    // it says nothing about whether the status could be read.
    if (!db::find_db_error(e)) throw;
    core::log_warn("material request {}: its status could not be read, the unposting goes on: {}", requestID, e.what());
    return false;
  }
}

void lockMaintenanceMaterialRequestRowTx(const core::Context& ctx, db::Tx& tx, int64_t requestID) {
  // An id out of range and a missing table raise the same error as a missing row, so the caller
  // has a single case to handle: there is no live request to lock.
  if (requestID < 1 || requestID > kMaxInteger || !db::tableExistsQuick(ctx, tx, "maintenanceMaterialRequest")) {
    throw core::Error(std::string(handler::ErrNoRows));
  }
  // WITH LOCK holds the row until the transaction ends, so no other transaction can change the
  // request between this call and the write that follows it. Selecting the id alone is enough, as
  // only the lock and the row's existence matter.
  auto row = tx.query_row(ctx,
                          "SELECT \"maintenanceMaterialRequestId\" FROM \"maintenanceMaterialRequest\" WHERE "
                          "\"maintenanceMaterialRequestId\" = ? AND \"maintenanceMaterialRequestIsDeleted\" IS "
                          "DISTINCT FROM TRUE WITH LOCK",
                          {requestID});
  if (!row) throw core::Error(std::string(handler::ErrNoRows));
}

void clearMRStockTransferLinkTx(const core::Context& ctx, db::Tx& tx, int64_t requestID, int64_t userID) {
  // The statement does not test the deleted flag or report how many rows it changed. It relies on
  // the caller having locked the live row first, as DeleteStockTransfer does. A user id of 0 or
  // less is written as NULL.
  tx.exec(ctx,
          "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStockTransferId\" = NULL, "
          "\"maintenanceMaterialRequestUserId\" = ? WHERE \"maintenanceMaterialRequestId\" = ?",
          {userID > 0 ? db::Value(userID) : db::Value(), requestID});
}

// The whole trimmed text must equal a listed code, letter case included. "insufficientStock" with
// blanks around it is returned trimmed, while "insufficientStock: item 5" is no match and goes to
// the shared client message. A new workshop code therefore reaches clients unchanged only after it
// is added to the list.
std::string maintenanceWriteClientMessage(const std::exception* err) {
  if (err == nullptr) return "dataError";
  // A core::Error is read through text(), any other exception through what().
  const auto* e = dynamic_cast<const core::Error*>(err);
  const std::string text = e ? e->text() : std::string(err->what());
  const std::string trimmed(core::trim_space(text));
  for (auto code : kWorkshopCodes) {
    if (trimmed == code) return trimmed;
  }
  return core::apierr::ClientMessage(err);
}

int64_t loadAccountCardIDByCodeQuery(const core::Context& ctx, const db::Querier& q, std::string_view code) {
  // NULL flags are read in the card's favour: a NULL active flag counts as active and a NULL
  // deleted flag as live. A NULL type becomes an empty text and so fails the 'detail' test.
  // Ordering by id makes the choice stable when several cards share a code.
  auto row = q.query_row(ctx,
                         "SELECT FIRST 1 \"accountCardId\" FROM \"accountCard\" WHERE TRIM(\"accountCardCode\") = ? "
                         "AND LOWER(TRIM(COALESCE(\"accountCardType\", ''))) = 'detail' AND \"accountCardIsActive\" "
                         "IS DISTINCT FROM FALSE AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                         "\"accountCardId\"",
                         {std::string(core::trim_space(code))});
  return row ? row->get_int64(0) : 0;
}

int64_t resolveFreightExpenseAccount(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  // A stored setting wins without a look at the card itself. Whether that card may be posted to is
  // tested later, by checkPostableCardsTx in the posting function.
  if (int64_t card = freightExpenseSetting(ctx, q, branchID); card > 0) return card;
  // A database without the account table gives 0 here and ends in the same refusal as a missing
  // card.
  int64_t card = db::tableExists(ctx, q, "accountCard") ? loadAccountCardIDByCodeQuery(ctx, q, "52") : 0;
  if (card < 1) failCode(codes::kFreightAccountsRequired);
  return card;
}

// Each part is added only when its fact is present, so transfer 15 without names, links or notes
// is just "ST#15". One name is enough for the arrow part: "Main" with no target gives "ST#15 ·
// Main→". The notes come last, so when the text is too long the cut reaches them before the ids.
std::string stockTransferFreightMemo(int64_t transferID, const FreightMemoFacts& f, std::string_view freightNotes) {
  std::string memo = fmt::format("ST#{}", transferID);
  const std::string from(core::trim_space(f.fromName)), to(core::trim_space(f.toName));
  if (!from.empty() || !to.empty()) memo += fmt::format(" · {}→{}", from, to);
  if (f.requestID > 0) memo += fmt::format(" · MR#{}", f.requestID);
  if (f.ticketID > 0) memo += fmt::format(" · ticket#{}", f.ticketID);
  const std::string notes(core::trim_space(freightNotes));
  if (!notes.empty()) memo += " — " + notes;
  return core::text::trimToVarchar222(memo);
}

// Runs wholly in the caller's transaction, so the entry stands or falls with the post of the
// transfer. The steps go from refusals to the write: amount, credit card, expense card, then both
// cards together.
int64_t postStockTransferFreightJournalTx(const core::Context& ctx, const std::shared_ptr<db::Database>& /*db*/,
                                          db::Tx& tx, int64_t transferID, int64_t branchID, int64_t creditCardID,
                                          std::string_view freightNotes, core::Decimal amount,
                                          const FreightMemoFacts& facts) {
  // Comes before the account checks, so a transfer without freight never fails for want of a card.
  if (amount.micros() <= 0) return 0;
  if (creditCardID < 1) failCode(codes::kFreightAccountsRequired);
  const int64_t expense = resolveFreightExpenseAccount(ctx, tx, branchID);
  const int64_t cards[] = {expense, creditCardID};
  // Both sides are tested before anything is written. This is also the first test of an expense
  // card that came from the branch setting.
  ledger::checkPostableCardsTx(ctx, tx, cards);
  const std::string memo = stockTransferFreightMemo(transferID, facts, freightNotes);
  ledger::JournalCurrencyStamp stamp;
  // The entry carries the same branch that selected the expense account, so the two cannot
  // disagree; 0 means the branch is unknown.
  stamp.BranchID = branchID;
  // The argument order sets the sides: the first card, the expense, is debited and the second, the
  // transfer's own card, is credited. The source name and transfer id must be the same in the
  // lookup below, or the entry would not be found.
  ledger::insertTwoLineJournalEntryTx(ctx, tx, "JE-STFR", "stockTransferFreight", transferID, expense, amount, memo,
                                      creditCardID, facts.userID, facts.date, stamp);
  // The id is found through the source and not taken from the insert. When no live entry is found
  // the result is 0, which the post stores as NULL.
  return ledger::liveJournalOfSource(ctx, tx, "stockTransferFreight", transferID).value_or(0);
}

}  // namespace qorvan::stock
