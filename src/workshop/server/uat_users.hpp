#pragma once
// The three ready-made workshop users of a "salesMaintenance" installation
// (technician, reception, coordinator), each with its role, profile and
// employee party, and a demo request dispatched to the technician. They get
// no usable password; a demo user an administrator has given a password is
// left as it is. Failures are thrown as plain errors.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::workshop {

using DbPtr = std::shared_ptr<db::Database>;

void ensureMaintenanceWorkshopUATUsers(const core::Context& ctx, const DbPtr& db, int64_t branchID);
void ensureMaintenanceWave2EligibleTechnicianUser(const core::Context& ctx, const DbPtr& db, int64_t branchID);
void ensureMaintenanceWorkshopReceptionUATUser(const core::Context& ctx, const DbPtr& db, int64_t branchID);
void ensureMaintenanceWorkshopCoordinatorUATUser(const core::Context& ctx, const DbPtr& db, int64_t branchID);
void ensureMaintenanceWorkshopUATAssignedTicketIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t branchID);

// By template code, else by token text; 0 for none.
int64_t lookupMaintenanceWorkshopUATPermissionID(const core::Context& ctx, const DbPtr& db, std::string_view code,
                                                 std::string_view tokenTxt);
int64_t lookupSeedUserPermissionIDByTxt(const core::Context& ctx, const db::Querier& ex, std::string_view tokenTxt);
int64_t ensureMaintenanceWorkshopUATEmployeeAccount(const core::Context& ctx, const DbPtr& db, int64_t branchID,
                                                    int partyType, std::string_view code, std::string_view name);
void upsertMaintenanceWorkshopUATUserWithPermID(const core::Context& ctx, const DbPtr& db, int64_t branchID,
                                                std::string_view userName, std::string_view roleTxt,
                                                int64_t permissionID, int64_t employeeID);
int64_t lookupMaintenanceWorkshopUATUserID(const core::Context& ctx, const DbPtr& db, std::string_view userName);

// The coordinator template's tokens and the four the demo coordinator adds.
extern const std::string_view kMaintenanceUATCoordinatorTokenTxt;

}  // namespace qorvan::workshop
