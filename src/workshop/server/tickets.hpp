#pragma once
// Work tickets: who counts as a technician, the ticket read, the checks every
// ticket write shares, the technician's custody of parts, the suggested
// amount and the itemized repair invoice lines.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/querier.hpp"
#include "http/request.hpp"
#include "sales/invoice_records.hpp"
#include "session/user_info.hpp"
#include "workshop/server/guarantee.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

// Technicians.
// "dispatch", "filter" or "all"; nothing for any other word.
std::optional<std::string> normalizeMaintenanceTechnicianListPurpose(std::string_view purpose);
// Code and name joined by " — ", or whichever is set.
std::string maintenanceTechnicianDisplayTxt(std::string_view code, std::string_view name);
struct MaintenanceTechnicianOption {
  int64_t id = 0;
  std::string txt;
};
bool isEligibleMaintenanceTechnician(const core::Context& ctx, const DbPtr& db, int64_t branchID, int64_t userID);
// Throws the coded "invalidFilter" for another purpose.
std::vector<MaintenanceTechnicianOption> listEligibleMaintenanceTechnicians(const core::Context& ctx, const DbPtr& db,
                                                                            int64_t branchID, std::string_view purpose);

// The ticket as read by id.
struct MaintenanceTicketRow {
  int64_t id = 0, requestId = 0, technicianUserId = 0, priorTicketId = 0, branchId = 0;
  std::string requestReceiptNo, customerTxt, customerPhone, customerDeviceLabel, technicianTxt, status, requestStatus,
      workNotes, returnReason, assignedAt, startedAt, submittedAt, returnedAt, problemDescription, diagnosedFault,
      actionsTaken, testResult, testNotes, warrantySource, warrantyScope, warrantyReason;
  // The keys in their order; list rows leave the read-only ones empty.
  nlohmann::ordered_json toJSON(bool listRow) const;
};
std::optional<MaintenanceTicketRow> loadMaintenanceTicketByID(const core::Context& ctx, const db::Querier& q,
                                                              int64_t id);
// The technician's display text over `tech` (the user) and `empTech` (his
// live employee party).
extern const std::string_view kMaintenanceTechnicianTxtSQL;

// The ticket and its request as the workbench routes need them.
struct MaintenanceTicketWorkbenchContext {
  int64_t ticketID = 0, requestID = 0, branchID = 0, technicianUserID = 0;
  std::string ticketStatus, requestStatus;
};
// Nothing when the live ticket or its live request is missing.
std::optional<MaintenanceTicketWorkbenchContext> loadMaintenanceTicketWorkbenchCtx(const core::Context& ctx,
                                                                                   const db::Querier& q,
                                                                                   int64_t ticketID);
// The path parameter trimmed, a whole number above 0; else 400 "invalidId".
int64_t parsePositiveIDParam(const http::Ctx& c, std::string_view name);

// 403 "forbiddenOperation" unless the user coordinates or is the ticket's
// own working technician.
void assertTicketTechnicianOrCoordinator(const session::UserInfo& user, int64_t technicianUserID);
bool sessionAllowsMaintenancePriceEdit(const session::UserInfo& user);

bool ticketHasMaterialLinesTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID);
bool ticketHasWorkbenchLinesTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID);
bool ticketPendingMaterialRequestTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID);
// The first live ticket of the request; 0 for none or a failed read.
int64_t loadMaintenanceTicketIDForRequestTx(const core::Context& ctx, db::Tx& tx, int64_t requestID);

// Stamps the request's first entry into repair; nothing when it has one.
void touchMaintenanceRequestInRepairAtTx(const core::Context& ctx, db::Tx& tx, int64_t requestID, int64_t userID);

// Custody: the delta (6 places) on the technician's live row of the item,
// a new row for a positive one; "insufficientTechnicianStock" below zero.
void applyMaintenanceTechnicianStockDeltaTx(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                            int64_t technicianUserID, int64_t itemID, core::Decimal delta,
                                            int64_t userID);
// The ticket's live material lines with an item and a base quantity go back
// to custody and are deleted; the others stay.
void restoreTicketMaterialLinesToCustodyTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID, int64_t branchID,
                                           int64_t userID);

// Pricing.
core::Decimal computeTicketSuggestRepairAmountTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID);
// The branch settings over the caller's querier; the table is ensured
// before. A failed read gives the unset answer.
int64_t maintenanceDefaultLaborTaxID(const core::Context& ctx, const db::Querier& q, int64_t branchID);
int64_t maintenanceRepairEstimateVarianceWarnPercent(const core::Context& ctx, const db::Querier& q, int64_t branchID);
bool maintenanceRepairRequireTestPassed(const core::Context& ctx, const db::Querier& q, int64_t branchID);

struct MaintenanceRepairInvoiceLines {
  std::vector<sales::SalesInvoiceLineWrite> lines;
  core::Decimal repairAmount, warrantyCost;
};
// Material lines, charge lines and the deposit credit; throws the coded
// "warehouseRequired" or "linesRequired".
MaintenanceRepairInvoiceLines buildMaintenanceRepairInvoiceLinesTx(const core::Context& ctx, db::Tx& tx,
                                                                   int64_t ticketID, const std::string& receiptNo,
                                                                   core::Decimal appliedDeposit,
                                                                   const MaintenanceTicketWarrantyFields& warranty);

}  // namespace qorvan::workshop
