#pragma once
// The workshop's demonstration data for a "salesMaintenance" installation: a
// request at each stage of the road, found again by fixed receipt numbers
// and device serials so a second run adds nothing. Every statement goes
// through the executor given (the handle, or the operational seed's open
// transaction); failures are thrown as plain errors, and what the
// installation lacks for a demonstration (no item, no cash customer, a
// single warehouse) as DemoSeedPrerequisiteMissing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

// A record the installation has to hold first: a refusal (409), its text
// naming what is missing.
class DemoSeedPrerequisiteMissing : public core::Error {
 public:
  explicit DemoSeedPrerequisiteMissing(std::string text) : core::Error(std::move(text), 409) {}
  QORVAN_ERROR_CLONE(DemoSeedPrerequisiteMissing)
};

using DbPtr = std::shared_ptr<db::Database>;

// Inside the operational seed's transaction: waves 2, 3, 10, the quote,
// wave 5, in that order (each seed alone as well).
void seedMaintenanceWave2DemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void seedMaintenanceWarrantyReportDemoIfEmpty(const core::Context& ctx, const db::Querier& ex);
void seedMaintenanceAgentWarrantyOnW2IfEmpty(const core::Context& ctx, const db::Querier& ex);
void seedMaintenanceShopWarrantyDemoIfEmpty(const core::Context& ctx, const db::Querier& ex);
void seedMaintenanceWave3DemoSubmittedIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void seedMaintenanceWave10DemoSubmittedIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void insertMaintenanceWave10DemoSubmitted(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void insertMaintenanceWave10DemoTicketLines(const core::Context& ctx, const db::Querier& ex, int64_t ticketID,
                                            int64_t branchID);
void seedMaintenanceWave4QuoteDemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void seedMaintenanceWave5MaterialDemoIfEmpty(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
void insertMaintenanceWave5PendingMaterialRequest(const core::Context& ctx, const db::Querier& ex, int64_t reqID,
                                                  int64_t branchID);
// After the operational seed has committed, on the plain handle: the
// deposit request with its posted deposit invoice, in one transaction.
void seedMaintenanceWave4DepositDemoIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t branchID);

// An INSERT ... RETURNING of one id through the executor: in its open
// transaction, or on the handle in a write transaction of its own.
int64_t seedInsertReturningID(const core::Context& ctx, const db::Querier& ex, std::string_view sql, db::Params params);

// Look-ups the seeds share; 0 for none unless said otherwise.
int64_t lookupSeedAccountIDByCode(const core::Context& ctx, const db::Querier& ex, int accountType,
                                  std::string_view code);
// Throws "maintenanceWave2SeedDeviceType: no device types".
int64_t lookupFirstDeviceTypeID(const core::Context& ctx, const db::Querier& ex);
int64_t insertSeedCustomerDevice(const core::Context& ctx, const db::Querier& ex, int64_t customerID,
                                 int64_t deviceTypeID, int64_t companyID, std::string_view serial);
int64_t nextSeedMaintenanceRequestSeq(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
int64_t lookupSeedPostedSalesInvoiceForCustomer(const core::Context& ctx, const db::Querier& ex, int64_t customerID);
// The lowest-id live cash method, else the lowest that is neither on
// account nor a wallet; the no-rows error without one.
int64_t lookupFirstSeedSalesPaymentMethodID(const core::Context& ctx, const db::Querier& ex);
// Throws "maintenanceWave5SeedItem: no items".
int64_t lookupFirstSeedItemID(const core::Context& ctx, const db::Querier& ex);
int64_t lookupBranchDefaultWarehouseID(const core::Context& ctx, const db::Querier& ex, int64_t branchID);
// The live, active warehouse of the lowest id other than the one left out.
int64_t lookupSecondActiveWarehouseIDForExclude(const core::Context& ctx, const db::Querier& ex, int64_t excludeID);
void ensureSeedItemWarehouseMinQty(const core::Context& ctx, const db::Querier& ex, int64_t itemID, int64_t warehouseID,
                                   int64_t qty);
void ensureSeedItemAverageCostForUAT(const core::Context& ctx, const db::Querier& ex, int64_t itemID);
void ensureSeedItemDefaultSaleUnit(const core::Context& ctx, const db::Querier& ex, int64_t itemID);
void ensureSeedUserTechnicianWarehouse(const core::Context& ctx, const db::Querier& ex, int64_t technicianUserID,
                                       int64_t warehouseID);

}  // namespace qorvan::workshop
