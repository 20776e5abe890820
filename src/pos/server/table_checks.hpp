#pragma once
// Moving and merging active orders, and the restaurant checks of a visit:
// the operations other code calls in its own transaction, and the routes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::pos {

// Moves the live lines of a draft invoice after the target's highest sort
// order, sums the target's totals again and cancels the source. Both rows
// are locked first, lower id first, so a post of either waits or is
// waited for; a status other than "Draft" or "Held" is refused with 500
// "documentLocked".
void mergeSalesInvoiceDraftLines(const core::Context& ctx, db::Tx& tx, int64_t sourceInvoiceID, int64_t targetInvoiceID,
                                 int64_t userID);

// Each table above 0, source first, must be a live table whose mergeable
// flag is not FALSE: 409 "tableNotFound" / "tableNotMergeable".
void assertTablesMergeable(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                           std::optional<int64_t> sourceTableID, std::optional<int64_t> targetTableID);

// The fulfilment a check stores: blank is "Immediate", a legacy or unknown
// word is read as a stored value is. Never fails.
std::string resolveCheckFulfillmentWrite(std::string_view raw);

struct CheckUpsertInput {
  std::optional<int64_t> activeOrderId;
  int64_t visitId = 0;
  std::optional<int64_t> branchId, sessionId, diningTableId;
  std::string tableLabel;
  std::optional<int64_t> salesInvoiceId;
  int64_t guests = 0;
  std::string fulfillment;
  std::string kitchenStatus;     // blank: "Open"
  std::string commercialStatus;  // blank: "Opened"
  int64_t userId = 0;
  bool forceNew = false;
};

struct CheckRef {
  int64_t id = 0;
  int64_t checkNo = 0;
  int64_t visitId = 0;
  bool created = false;
};

// The open check of the order, the visit or the invoice, updated; else a
// new check numbered on its visit (1 without one).
CheckRef upsertCheckTx(const core::Context& ctx, db::Tx& tx, const CheckUpsertInput& in);
// A check of the visit: with an invoice the newest bound to it (whatever
// its kitchen status), else the oldest open one without an invoice. Its id
// and number; {0, 0} for none.
std::pair<int64_t, int64_t> findOpenCheckOnVisitTx(const core::Context& ctx, db::Tx& tx, int64_t visitID,
                                                   std::optional<int64_t> invoiceID);
// The newest open check bound to the invoice, whatever its visit.
std::pair<int64_t, int64_t> findOpenCheckByInvoiceTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// Inserts the check the values prepared by upsertCheckTx describe.
CheckRef insertCheckTx(const core::Context& ctx, db::Tx& tx, const CheckUpsertInput& prepared);

void TransferPosActiveOrder(http::Ctx& c);
void MergePosActiveOrder(http::Ctx& c);
void OpenVisitCheck(http::Ctx& c);
void SettlePosCheck(http::Ctx& c);
void TransferPosCheck(http::Ctx& c);

}  // namespace qorvan::pos
