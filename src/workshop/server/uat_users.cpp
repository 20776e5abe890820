/*
 * Sets up three demo workshop users (technician, reception, coordinator) and one demo request
 * assigned to the technician, in a way that can be run again. For each user a permission profile,
 * a role and an employee account are resolved first, and their ids then go to writeUser, the one
 * place that inserts or updates user rows. Rows are found again by fixed user names, account codes
 * and a receipt number, so changing one of those literals makes the next run create a second set.
 * The technician must exist before the ticket step, which looks him up by name and throws without
 * him.
 */
#include "workshop/server/uat_users.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "auth/menu_presets.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/token_lists.hpp"
#include "auth/user_identity.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "ledger/party_cards.hpp"
#include "ledger/party_record.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "installation/bootstrap_rows.hpp"
#include "workshop/server/demo_seeds.hpp"
#include "workshop/server/schema.hpp"

namespace qorvan::workshop {
namespace {

// Throws a plain error without a code; callers rely on it not returning, so the code after a check
// can use the id as valid.
[[noreturn]] void fail(std::string text) { throw core::Error(std::move(text)); }

// Zero and negative branch ids fall back to branch 1: 0 gives 1, -5 gives 1, 3 stays 3.
int64_t branchOr1(int64_t branchID) { return branchID > 0 ? branchID : 1; }

// JSON dumping puts the double quotes around the name and escapes any inside it, so error texts
// show exactly where the name starts and ends.
std::string quoted(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

// An id of 0 means no live user was found; hasPassword is then false as well.
struct FoundUser {
  int64_t id = 0;
  bool hasPassword = false;
};

// Matches the stored lookup against both the hash and the plain normalized name, so a row whose
// lookup still holds the readable name is found too. A NULL deleted flag counts as live, and with
// several matches the lowest id wins.
FoundUser findUser(const core::Context& ctx, const DbPtr& db, std::string_view userName) {
  const std::string normalized = auth::NormalizeUsername(userName);
  const std::string hash = auth::GetUserIdentity()->LookupHash(normalized);
  auto r = db->query_row(ctx,
                         "SELECT FIRST 1 \"userId\", TRIM(COALESCE(\"userPassword\", '')) FROM \"user\" WHERE "
                         "\"userIsDeleted\" IS DISTINCT FROM TRUE AND (\"userNameLookup\" = ? OR "
                         "LOWER(TRIM(\"userNameLookup\")) = ?) ORDER BY \"userId\"",
                         {hash, normalized});
  if (!r) return {};
  // The query trims the password and turns NULL into an empty string, so a password of only spaces
  // counts as none.
  return {r->get_int64(0), !r->get_string(1).empty()};
}

// Runs in its own transaction, committed before the user row is written; if a later step throws,
// the role stays and the next run picks up from there.
int64_t bootstrapRole(const core::Context& ctx, const DbPtr& db, std::string_view roleTxt) {
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  const int64_t id = setup::ensureBootstrapRole(ctx, tx, roleTxt);
  tx.commit();
  return id;
}

// Chooses between four outcomes: leave a live user with a password alone, refresh a live one
// without, bring back a deleted one without, or insert a new row. The role, permission and
// employee ids are written as given, so callers must have checked them.
void writeUser(const core::Context& ctx, const DbPtr& db, int64_t branchID, std::string_view userName, int64_t roleID,
               int64_t permissionID, int64_t employeeID) {
  const std::string normalized = auth::NormalizeUsername(userName);
  const auto identity = auth::GetUserIdentity();
  const FoundUser found = findUser(ctx, db, userName);
  // A user an administrator has given a password belongs to him now.
  if (found.id > 0 && found.hasPassword) return;
  // Both values come from the same normalized name and are written together. An update therefore
  // also moves a row that was found by its plain name over to the hashed lookup.
  const std::string sealed = identity->EncryptUsername(normalized), lookup = identity->LookupHash(normalized);
  const int64_t branch = branchOr1(branchID);
  int64_t id = found.id;
  // Reached with no live match. This search uses the hash alone and leaves out user 1, so that row
  // is never brought back under a demo name.
  if (id <= 0) {
    // A demo user the demo purge soft-deleted keeps its name in the unique
    // lookup: it comes back rather than a second row; one an administrator
    // gave a password stays deleted.
    auto r = db->query_row(ctx,
                           "SELECT FIRST 1 \"userId\", TRIM(COALESCE(\"userPassword\", '')) FROM \"user\" WHERE "
                           "\"userId\" <> 1 AND \"userIsDeleted\" = TRUE AND \"userNameLookup\" = ? ORDER BY \"userId\"",
                           {lookup});
    if (r && !r->get_string(1).empty()) return;
    // Taking over the deleted row's id sends it through the same update as a live user.
    if (r) id = r->get_int64(0);
  }
  // Makes the user active and not deleted and rewrites the links to role, permission, employee and
  // branch. The password column is left out on purpose of the row's state: only rows with an empty
  // password get this far.
  if (id > 0) {
    db->exec(ctx,
             "UPDATE \"user\" SET \"userName\" = ?, \"userNameLookup\" = ?, \"userRoleId\" = ?, \"userPermissionId\" = ?, "
             "\"userEmployeeAccountId\" = ?, \"userBranchId\" = ?, \"userIsActive\" = TRUE, \"userIsDeleted\" = FALSE, "
             "\"userDateTime\" = CURRENT_TIMESTAMP WHERE \"userId\" = ?",
             {sealed, lookup, roleID, permissionID, employeeID, branch, id});
    return;
  }
  // The empty password is also what lets later runs recognise the row as still a demo user and
  // refresh it.
  db->exec(
      ctx,
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", \"userPermissionId\", "
      "\"userEmployeeAccountId\", \"userBranchId\", \"userIsActive\", \"userIsDeleted\", \"userDateTime\") VALUES (?, "
      "?, '', ?, ?, ?, ?, TRUE, FALSE, CURRENT_TIMESTAMP)",
      {sealed, lookup, roleID, permissionID, employeeID, branch});
}

}  // namespace

// Used only when no profile is found under the coordinator's code. The pieces join into one
// comma-separated string, so each piece except the last must keep its closing comma, or two tokens
// would merge into one unknown token.
const std::string_view kMaintenanceUATCoordinatorTokenTxt =
    "maintenance.dispatch.assign,maintenance.ticket.view,maintenance.invoice.approve,maintenance.invoice.reject,"
    "maintenance.materialRequest.approveAny,maintenance.price.edit,maintenance.warranty.decide,"
    "maintenance.reports.read,maintenance.evaluate,maintenance.warehouse.techIssues.read,maintenance.damage.read,"
    "maintenance.request.deliver";

// Turns "not found" into 0, the value callers test with <= 0.
int64_t lookupSeedUserPermissionIDByTxt(const core::Context& ctx, const db::Querier& ex, std::string_view tokenTxt) {
  return auth::lookupUserPermissionIDByTxt(ctx, ex, tokenTxt).value_or(0);
}

// The profile code wins; a missing id, or one of 0 or less, falls through to the token text. That
// text is put into canonical form first, so the search does not depend on how the caller wrote the
// list.
int64_t lookupMaintenanceWorkshopUATPermissionID(const core::Context& ctx, const DbPtr& db, std::string_view code,
                                                 std::string_view tokenTxt) {
  if (auto id = auth::lookupPermissionProfileIDByCode(ctx, db, code); id && *id > 0) return *id;
  return lookupSeedUserPermissionIDByTxt(ctx, db, auth::CanonicalPermissionCatalogTxt(tokenTxt));
}

// The account is identified by party type and code together. An existing one is returned
// untouched, so a changed name or branch in the call has no effect on it; a new one is committed
// here, independent of what the caller does next.
int64_t ensureMaintenanceWorkshopUATEmployeeAccount(const core::Context& ctx, const DbPtr& db, int64_t branchID,
                                                    int partyType, std::string_view code, std::string_view name) {
  ledger::ensureAccountSchema(ctx, db);
  if (const int64_t id = lookupSeedAccountIDByCode(ctx, db, partyType, code); id > 0) return id;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
  const int64_t id = ledger::insertSeedPartyAccount(ctx, tx, partyType, code, name, branchID);
  tx.commit();
  return id;
}

// The permission is checked before the role is created, so a missing template leaves no new role
// behind. Both ids are known to be positive when writeUser runs.
void upsertMaintenanceWorkshopUATUserWithPermID(const core::Context& ctx, const DbPtr& db, int64_t branchID,
                                                std::string_view userName, std::string_view roleTxt,
                                                int64_t permissionID, int64_t employeeID) {
  ledger::ensureAccountSchema(ctx, db);
  restaurant::ensureRestaurantOpsSchema(ctx, db);
  if (permissionID <= 0) fail("maintenanceWorkshopUAT: missing permission template for " + quoted(roleTxt));
  const int64_t role = bootstrapRole(ctx, db, roleTxt);
  if (role <= 0) fail("maintenanceWorkshopUAT: missing role " + quoted(roleTxt));
  writeUser(ctx, db, branchID, userName, role, permissionID, employeeID);
}

// Sees live users only and returns 0 when there is none; a soft-deleted demo user is not reported.
int64_t lookupMaintenanceWorkshopUATUserID(const core::Context& ctx, const DbPtr& db, std::string_view userName) {
  return findUser(ctx, db, userName).id;
}

// Unlike the other two users, the technician's profile is looked up by token text alone, without
// trying a profile code. Profile and role are checked before the employee account is made, so a
// failed check leaves no account.
void ensureMaintenanceWave2EligibleTechnicianUser(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  ledger::ensureAccountSchema(ctx, db);
  restaurant::ensureRestaurantOpsSchema(ctx, db);
  const int64_t profile = lookupSeedUserPermissionIDByTxt(
      ctx, db, auth::CanonicalPermissionCatalogTxt(auth::maintenanceWorkshopPresetTokenTxt("maintenance-technician")));
  if (profile <= 0) fail("maintenanceWave2Technician: missing permission template");
  const int64_t role = bootstrapRole(ctx, db, "Maintenance Technician");
  if (role <= 0) fail("maintenanceWave2Technician: missing role " + quoted("Maintenance Technician"));
  const int64_t employee =
      ensureMaintenanceWorkshopUATEmployeeAccount(ctx, db, branchID, 0, "EMP-MAINT-W2", "فني صيانة تجريبي");
  writeUser(ctx, db, branchID, "maint-tech-w2", role, profile, employee);
}

// A profile of 0 is not checked here: the upsert at the end throws for it. The employee account is
// already committed by then, and the next run finds it again by its code.
void ensureMaintenanceWorkshopReceptionUATUser(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  const int64_t profile =
      lookupMaintenanceWorkshopUATPermissionID(ctx, db, "maintenance-reception",
                                               auth::maintenanceWorkshopPresetTokenTxt("maintenance-reception"));
  const int64_t employee =
      ensureMaintenanceWorkshopUATEmployeeAccount(ctx, db, branchID, 0, "MAINT-RECV-UAT", "موظف كول سنتر تجريبي");
  upsertMaintenanceWorkshopUATUserWithPermID(ctx, db, branchID, "maint-recv-w2", "Maintenance Reception", profile,
                                             employee);
}

// Same path as the reception user, but the fallback tokens come from this file's own constant
// instead of the preset.
void ensureMaintenanceWorkshopCoordinatorUATUser(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  const int64_t profile =
      lookupMaintenanceWorkshopUATPermissionID(ctx, db, "maintenance-coordinator", kMaintenanceUATCoordinatorTokenTxt);
  const int64_t employee =
      ensureMaintenanceWorkshopUATEmployeeAccount(ctx, db, branchID, 0, "MAINT-COORD-UAT", "مدير صيانة تجريبي");
  upsertMaintenanceWorkshopUATUserWithPermID(ctx, db, branchID, "maint-coord-w2", "Maintenance Coordinator", profile,
                                             employee);
}

// Only the request row is created if absent. The ticket and the statuses are written on each run,
// so a rerun puts the demo request back to "Dispatched" and its ticket to "Assigned" with the
// technician, whatever was done with them in between.
void ensureMaintenanceWorkshopUATAssignedTicketIfEmpty(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  ensureMaintenanceWave2Schema(ctx, db);
  const int64_t branch = branchOr1(branchID);
  const db::Querier ex(db);
  seedMaintenanceWave2DemoIfEmpty(ctx, ex, branch);
  int64_t request = 0;
  // The receipt number is the marker of the demo request; a soft-deleted one does not count and a
  // new request is created.
  if (auto r =
          db->query_row(ctx,
                        "SELECT FIRST 1 \"maintenanceRequestId\" FROM \"maintenanceRequest\" WHERE "
                        "TRIM(\"maintenanceRequestReceiptNo\") = 'MR-WORKSHOP-UAT-REG' AND "
                        "\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"maintenanceRequestId\"")) {
    request = r->get_int64(0);
  } else {
    const int64_t customer = lookupSeedAccountIDByCode(ctx, ex, 2, "CASH-CUST");
    if (customer <= 0) fail("maintenanceWorkshopUATRegister: cash customer missing");
    const int64_t type = lookupFirstDeviceTypeID(ctx, ex);
    // Created before the retry loop, so a repeated insert reuses the same device instead of adding
    // one per attempt.
    const int64_t device = insertSeedCustomerDevice(ctx, ex, customer, type, 0, "DEV-WORKSHOP-UAT-REG");
    int64_t seq = nextSeedMaintenanceRequestSeq(ctx, ex, branch);
    // A sequence number taken meanwhile makes the insert fail on a unique constraint, and the next
    // try uses the larger of the newly read number and the last one plus 1. If 7 failed and 7 is
    // read again, 8 is tried; if 10 is read, 10 is. Without the plus 1 the loop could repeat the
    // same number.
    for (int attempt = 1;; ++attempt, seq = std::max(nextSeedMaintenanceRequestSeq(ctx, ex, branch), seq + 1)) {
      try {
        request = seedInsertReturningID(
            ctx, ex,
            "INSERT INTO \"maintenanceRequest\" (\"maintenanceRequestSeq\", \"maintenanceRequestReceiptNo\", "
            "\"maintenanceRequestCustomerId\", \"maintenanceRequestCustomerDeviceId\", "
            "\"maintenanceRequestProblemDescription\", \"maintenanceRequestEstimatedCost\", "
            "\"maintenanceRequestDepositAmount\", \"maintenanceRequestReceivedAt\", \"maintenanceRequestStatus\", "
            "\"maintenanceRequestBranchId\", \"maintenanceRequestServiceLocationKind\", \"maintenanceRequestIsDeleted\", "
            "\"maintenanceRequestUserId\", \"maintenanceRequestDateTime\") VALUES (?, 'MR-WORKSHOP-UAT-REG', ?, ?, ?, 0, "
            "0, CURRENT_TIMESTAMP, 'Received', ?, 'Shop', FALSE, 1, CURRENT_TIMESTAMP) RETURNING "
            "\"maintenanceRequestId\"",
            {seq, customer, device, std::string("عطل تجريبي — جاهز للإسناد (موجة 2)."), branch});
        break;
      } catch (const core::Error& e) {
        // Other errors pass straight through, and the 64th failed attempt is rethrown, which
        // bounds the loop.
        if (attempt >= 64 || !db::isUniqueConstraintErr(&e)) throw;
      }
    }
  }
  // The ticket needs a real technician id, so the technician's user has to be set up before this
  // function is called.
  const int64_t tech = lookupMaintenanceWorkshopUATUserID(ctx, db, "maint-tech-w2");
  if (tech <= 0) fail("maintenanceWorkshopUATRegister: technician user " + quoted("maint-tech-w2") + " missing");
  int64_t ticket = 0;
  try {
    if (auto t = db->query_row(ctx,
                               "SELECT FIRST 1 \"maintenanceTicketId\" FROM \"maintenanceTicket\" WHERE "
                               "\"maintenanceTicketMaintenanceRequestId\" = ? AND \"maintenanceTicketIsDeleted\" IS "
                               "DISTINCT FROM TRUE ORDER BY \"maintenanceTicketId\"",
                               {request}))
      ticket = t->get_int64(0);
  } catch (const std::exception&) {
    // A failed read is treated like no ticket, which leads to the insert below.
    ticket = 0;
  }
  if (ticket == 0) {
    db->exec(ctx,
             "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
             "\"maintenanceTicketTechnicianUserId\", \"maintenanceTicketStatus\", \"maintenanceTicketAssignedAt\", "
             "\"maintenanceTicketIsDeleted\", \"maintenanceTicketUserId\", \"maintenanceTicketDateTime\") VALUES (?, ?, "
             "'Assigned', CURRENT_TIMESTAMP, FALSE, 1, CURRENT_TIMESTAMP)",
             {request, tech});
  } else {
    db->exec(ctx,
             "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Assigned', "
             "\"maintenanceTicketTechnicianUserId\" = ?, \"maintenanceTicketAssignedAt\" = CURRENT_TIMESTAMP, "
             "\"maintenanceTicketUserId\" = 1, \"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE "
             "\"maintenanceTicketId\" = ?",
             {tech, ticket});
  }
  db->exec(
      ctx,
      "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Dispatched', \"maintenanceRequestReceivedAt\" "
      "= CURRENT_TIMESTAMP, \"maintenanceRequestUserId\" = 1, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE "
      "\"maintenanceRequestId\" = ?",
      {request});
  // Covers each live ticket of the request, not just the one picked above; their status and
  // technician stay as they are.
  db->exec(ctx,
           "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketAssignedAt\" = CURRENT_TIMESTAMP, "
           "\"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceTicketMaintenanceRequestId\" = ? AND "
           "\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE",
           {request});
}

// The order matters: the ticket step comes last because it needs the technician. No transaction
// spans the four steps, so a failure keeps the earlier ones, and a rerun finds and reuses them.
void ensureMaintenanceWorkshopUATUsers(const core::Context& ctx, const DbPtr& db, int64_t branchID) {
  const int64_t branch = branchOr1(branchID);
  ensureMaintenanceWave2EligibleTechnicianUser(ctx, db, branch);
  ensureMaintenanceWorkshopReceptionUATUser(ctx, db, branch);
  ensureMaintenanceWorkshopCoordinatorUATUser(ctx, db, branch);
  ensureMaintenanceWorkshopUATAssignedTicketIfEmpty(ctx, db, branch);
}

}  // namespace qorvan::workshop
