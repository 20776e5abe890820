/*
 * Decides who may work as a repair technician in a branch, reads repair tickets for display and
 * permission checks, moves parts in and out of a technician's custody, and turns a ticket's lines
 * into sales invoice lines. Eligibility runs from one shared user query through the permission
 * resolver to a capability test. The functions ending in Tx work inside the caller's transaction
 * and never commit, so the row locks and stock changes stand or fall with the caller's other
 * writes. Nothing is cached between calls; what the functions share is the database rows.
 */
#include "workshop/server/tickets.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "auth/effective_permissions.hpp"
#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "ledger/party_record.hpp"
#include "sales/till/branch_settings.hpp"
#include "catalog/warehouses/on_hand.hpp"
#include "workshop/server/devices.hpp"
#include "handler/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

[[noreturn]] void failCode(std::string_view code) { throw core::Error::coded(std::string(code)); }

const core::Decimal kOne = core::Decimal::from_int(1);

// Null becomes an empty string, so the JSON carries "" for a step that has not happened yet.
std::string timeOf(const db::Row& r, const char* col) {
  if (r.is_null(col)) return {};
  return core::formatDBTimeRFC3339(core::TimeFromLocal(r.get_time(col)));
}

// Live, active users with a live employee party; the caller adds the rest
// of the WHERE.
constexpr std::string_view kTechnicianSelect =
    "SELECT u.\"userId\", COALESCE(u.\"userBranchId\", 0), COALESCE(ro.\"userRoleId\", 0), "
    "COALESCE(u.\"userPermissionId\", 0), TRIM(COALESCE(a.\"accountCode\", '')), TRIM(COALESCE(a.\"accountTxt\", '')) "
    "FROM \"user\" u JOIN \"account\" a ON a.\"accountId\" = u.\"userEmployeeAccountId\" AND a.\"accountType\" = 0 AND "
    "a.\"accountIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN \"userRole\" ro ON ro.\"userRoleId\" = u.\"userRoleId\" AND "
    "ro.\"userRoleIsDeleted\" IS DISTINCT FROM TRUE WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND "
    "u.\"userIsActive\" IS DISTINCT FROM FALSE";

// The technician query turns null ids into 0 with COALESCE; this turns them back into "no id" for
// the permission resolver. Example: 0 gives nullopt, 7 gives 7.
std::optional<int64_t> idOf(int64_t v) { return v > 0 ? std::optional<int64_t>(v) : std::nullopt; }

// Held by the resolved token rows, else (dual read) by a literal token of
// the text; the role's full-access flag plays no part.
bool holdsCapability(const auth::EffectivePermission& p, std::string_view token) {
  // A non-empty token list settles the answer by itself: when the token is not in it, the text is
  // not tried as a second chance. The text counts only with an empty list and dual read switched
  // on.
  if (!p.Tokens.empty()) return auth::GrantsExplicitTokenInResolvedSet(p.Tokens, token);
  if (auth::PermissionTxtDualRead()) return auth::GrantsExplicitToken(p.Txt, token);
  return false;
}

// The permission as the technician rule reads it: only token rows make a
// resolved list; tokens that merely repeat the profile's text, with no row
// behind them, leave the list empty so that the text's literal rule applies.
auth::EffectivePermission technicianPermission(const core::Context& ctx, const DbPtr& db, int64_t profile, int64_t role,
                                               const auth::PermissionProfileMaps& maps) {
  auth::EffectivePermission p = auth::resolveEffectiveUserPermissionMaps(ctx, db, idOf(profile), idOf(role), &maps);
  // The resolved permission does not tell here which permission id it came from, so the id is
  // resolved again with the same arguments, to look up whether that id has token rows.
  const int64_t source = auth::resolveEffectivePermissionID(ctx, db, idOf(profile), idOf(role), &maps);
  const auto rows = maps.TokensByPerm.find(source);
  if (rows != maps.TokensByPerm.end() && !rows->second.empty()) return p;
  // Both lists are sorted before they are compared, so order does not matter, but a token that
  // appears twice on one side only makes them differ.
  std::vector<std::string> fromText = auth::splitPermissionTokens(p.Txt), held;
  for (const auto& t : p.Tokens) held.push_back(auth::NormalizeAccessText(t));
  std::sort(fromText.begin(), fromText.end());
  std::sort(held.begin(), held.end());
  // Reached only without token rows. A user with a profile of their own always loses the list; one
  // without a profile loses it only if it equals the split text. Clearing it is what makes
  // holdsCapability go on to the text, since any remaining token would stop it there.
  if (profile > 0 || (!p.Txt.empty() && fromText == held)) p.Tokens.clear();
  return p;
}

// The purpose must already be normalized: "all" asks for no permission, "dispatch" for the ticket
// work token, and any other value is treated as "filter", where one of the four tokens below is
// enough.
bool holdsForPurpose(const auth::EffectivePermission& p, std::string_view purpose) {
  if (purpose == "all") return true;
  if (purpose == "dispatch") return holdsCapability(p, "maintenance.ticket.work");
  for (std::string_view t : {"maintenance.ticket.work", "maintenance.damage.create", "maintenance.damage.read",
                             "maintenance.warehouse.techIssues.read"}) {
    if (holdsCapability(p, t)) return true;
  }
  return false;
}

// A failed read is logged and gives an empty map with ok set to false, so a settings problem does
// not stop the caller's work. Callers use ok to fall back to their default.
ledger::BranchSettings branchSettings(const core::Context& ctx, const db::Querier& q, int64_t branchID, bool& ok) {
  try {
    ok = true;
    return pos::loadPosBranchSettingsMap(ctx, q, branchID);
  } catch (const std::exception& e) {
    core::log_warn("workshop: branch {} settings not read, taken as unset: {}", branchID, e.what());
    ok = false;
    return {};
  }
}

// The SQL must have exactly one placeholder, for the id, and must filter out deleted rows itself.
// An id outside the column's range can match nothing, so it answers false without a query.
bool liveRowExists(const core::Context& ctx, db::Tx& tx, const std::string& sql, int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return false;
  return tx.query_row(ctx, sql, {id}).has_value();
}

}  // namespace

// A fragment to be pasted into a SELECT that joins the employee account under the alias empTech.
// It follows the same rule as maintenanceTechnicianDisplayTxt, so change both together or the
// ticket and the technician list will show different names for one person.
const std::string_view kMaintenanceTechnicianTxtSQL =
    "CASE WHEN TRIM(COALESCE(empTech.\"accountCode\", '')) <> '' AND TRIM(COALESCE(empTech.\"accountTxt\", '')) <> '' "
    "THEN TRIM(empTech.\"accountCode\") || ' \u2014 ' || TRIM(empTech.\"accountTxt\") "
    "WHEN TRIM(COALESCE(empTech.\"accountCode\", '')) <> '' THEN TRIM(empTech.\"accountCode\") "
    "ELSE TRIM(COALESCE(empTech.\"accountTxt\", '')) END";

// Blank input means "dispatch", and case and outer spaces are ignored: " Filter " gives "filter".
// An unknown word gives nullopt, leaving the caller to choose the error.
std::optional<std::string> normalizeMaintenanceTechnicianListPurpose(std::string_view purpose) {
  std::string p = core::text::ascii_lower(core::text::trimmed(purpose));
  if (p.empty()) p = "dispatch";
  if (p == "dispatch" || p == "filter" || p == "all") return p;
  return std::nullopt;
}

// Code "T7" with name "Sam" gives "T7 — Sam"; with one of them blank the other stands alone. An
// empty result means the person has nothing to show, and both eligibility functions then leave the
// user out.
std::string maintenanceTechnicianDisplayTxt(std::string_view code, std::string_view name) {
  const std::string c = core::text::trimmed(code), n = core::text::trimmed(name);
  if (!c.empty() && !n.empty()) return c + " \u2014 " + n;
  return c.empty() ? n : c;
}

// Applies the same test as the list with purpose "dispatch", but for one user, so it loads the
// permission maps of that user only. If the capability rule changes here, change it in
// holdsForPurpose too, or the list will offer people whom this check rejects.
bool isEligibleMaintenanceTechnician(const core::Context& ctx, const DbPtr& db, int64_t branchID, int64_t userID) {
  if (branchID < 1 || userID < 1 || !handler::fitsIntegerColumn(userID)) return false;
  // The shared select ends inside its WHERE clause, so each caller continues it with AND. Columns
  // are read by position: 0 user, 1 branch, 2 role, 3 profile, 4 code, 5 name.
  auto r = db->query_row(ctx, std::string(kTechnicianSelect) + " AND u.\"userId\" = ?", {userID});
  if (!r) return false;
  // A user without a branch reads as 0 and so never matches, because branchID is at least 1 here.
  if (r->get_int64(1) != branchID || maintenanceTechnicianDisplayTxt(r->get_string(4), r->get_string(5)).empty())
    return false;
  const auth::PermissionProfileMaps maps = auth::loadPermissionProfileMapsForUser(ctx, db, userID);
  return holdsCapability(technicianPermission(ctx, db, r->get_int64(3), r->get_int64(2), maps),
                         "maintenance.ticket.work");
}

std::vector<MaintenanceTechnicianOption> listEligibleMaintenanceTechnicians(const core::Context& ctx, const DbPtr& db,
                                                                            int64_t branchID, std::string_view purpose) {
  const auto p = normalizeMaintenanceTechnicianListPurpose(purpose);
  // The purpose is checked before the branch, so a bad purpose is an error even when the branch
  // would give an empty list. failCode does not return, which is why *p can be used further down.
  if (!p) failCode(codes::kInvalidFilterAt500);
  std::vector<MaintenanceTechnicianOption> out;
  if (branchID < 1) return out;
  struct Row {
    int64_t id, role, profile;
    std::string txt;
  };
  // The users are copied out first and the result set is closed at the end of the block, before
  // the permission lookups run on the same db. The query's order by code, name and id carries
  // through to the result.
  std::vector<Row> rows;
  {
    db::Rows rs = db->query(ctx,
                            std::string(kTechnicianSelect) +
                                " AND u.\"userBranchId\" = ? ORDER BY a.\"accountCode\", a.\"accountTxt\", u.\"userId\"",
                            {branchID});
    while (rs.next()) {
      std::string txt = maintenanceTechnicianDisplayTxt(rs.get_string(4), rs.get_string(5));
      if (!txt.empty()) rows.push_back({rs.get_int64(0), rs.get_int64(2), rs.get_int64(3), std::move(txt)});
    }
  }
  if (rows.empty()) return out;
  // The maps are loaded once for the whole list and handed to each user's check, rather than once
  // per user. The early return above avoids the load when the branch has nobody to check.
  const auth::PermissionProfileMaps maps = auth::loadPermissionProfileMaps(ctx, db);
  for (auto& r : rows) {
    if (holdsForPurpose(technicianPermission(ctx, db, r.profile, r.role, maps), *p))
      out.push_back({r.id, std::move(r.txt)});
  }
  return out;
}

// A list row has the same keys as a full one, with the detail fields blanked, so readers of the
// JSON can rely on one shape. Keys come out in the order they are assigned, since OJ keeps
// insertion order.
OJ MaintenanceTicketRow::toJSON(bool listRow) const {
  const auto full = [&](const std::string& v) { return listRow ? std::string() : v; };
  OJ j;
  j["id"] = id;
  j["maintenanceRequestId"] = requestId;
  j["requestReceiptNo"] = requestReceiptNo;
  j["customerTxt"] = customerTxt;
  j["customerPhone"] = full(customerPhone);
  j["customerDeviceLabel"] = customerDeviceLabel;
  // Null stands both for "no prior ticket" and for a list row, so a null in a list does not prove
  // that the ticket has no predecessor.
  j["priorTicketId"] = !listRow && priorTicketId > 0 ? OJ(priorTicketId) : OJ(nullptr);
  j["technicianUserId"] = technicianUserId;
  j["technicianTxt"] = technicianTxt;
  j["status"] = status;
  j["requestStatus"] = requestStatus;
  j["workNotes"] = full(workNotes);
  j["returnReason"] = full(returnReason);
  j["assignedAt"] = full(assignedAt);
  j["startedAt"] = full(startedAt);
  j["submittedAt"] = full(submittedAt);
  j["returnedAt"] = full(returnedAt);
  j["problemDescription"] = problemDescription;
  j["diagnosedFault"] = full(diagnosedFault);
  j["actionsTaken"] = full(actionsTaken);
  j["testResult"] = full(testResult);
  j["testNotes"] = full(testNotes);
  j["warrantySource"] = full(warrantySource);
  j["warrantyScope"] = full(warrantyScope);
  j["warrantyReason"] = full(warrantyReason);
  // These two do not come from the row: they are the same in each ticket's JSON and only keep the
  // keys present.
  j["agentPartyAccountId"] = nullptr;
  j["warrantyChargeTarget"] = "";
  return j;
}

// Gives nullopt for an id out of range, a missing ticket or a deleted one. Customer, device,
// company and technician are left joins, so a ticket still loads when one of them is gone and that
// text is empty.
std::optional<MaintenanceTicketRow> loadMaintenanceTicketByID(const core::Context& ctx, const db::Querier& q,
                                                              int64_t id) {
  if (id < 1 || !handler::fitsIntegerColumn(id)) return std::nullopt;
  // Columns are read by alias below, so an alias and its reader must be renamed together. The "not
  // deleted" test on the company sits in the join and not in WHERE: a deleted company then falls
  // back to the brand stored on the device instead of hiding the ticket.
  auto r = q.query_row(
      ctx,
      "SELECT t.\"maintenanceTicketId\" AS \"id\", t.\"maintenanceTicketMaintenanceRequestId\" AS \"requestId\", "
      "r.\"maintenanceRequestReceiptNo\" AS \"receiptNo\", c.\"accountTxt\" AS \"customerTxt\", c.\"accountPhone1\" AS "
      "\"customerPhone\", d.\"customerDeviceSerial\" AS \"serial\", COALESCE(co.\"iCompanyTxt\", "
      "d.\"customerDeviceBrand\") AS \"companyTxt\", d.\"customerDeviceModel\" AS \"model\", "
      "t.\"maintenanceTicketPriorTicketId\" AS \"prior\", t.\"maintenanceTicketTechnicianUserId\" AS \"tech\", " +
          std::string(kMaintenanceTechnicianTxtSQL) +
          " AS \"techTxt\", t.\"maintenanceTicketStatus\" AS \"status\", r.\"maintenanceRequestStatus\" AS \"rstatus\", "
          "t.\"maintenanceTicketWorkNotes\" AS \"workNotes\", t.\"maintenanceTicketReturnReason\" AS \"returnReason\", "
          "t.\"maintenanceTicketAssignedAt\" AS \"assignedAt\", t.\"maintenanceTicketStartedAt\" AS \"startedAt\", "
          "t.\"maintenanceTicketSubmittedAt\" AS \"submittedAt\", t.\"maintenanceTicketReturnedAt\" AS \"returnedAt\", "
          "r.\"maintenanceRequestProblemDescription\" AS \"problem\", t.\"maintenanceTicketDiagnosedFault\" AS "
          "\"diag\", t.\"maintenanceTicketActionsTaken\" AS \"actions\", t.\"maintenanceTicketTestResult\" AS "
          "\"testResult\", t.\"maintenanceTicketTestNotes\" AS \"testNotes\", t.\"maintenanceTicketWarrantySource\" AS "
          "\"wsource\", t.\"maintenanceTicketWarrantyScope\" AS \"wscope\", t.\"maintenanceTicketWarrantyReason\" AS "
          "\"wreason\", r.\"maintenanceRequestBranchId\" AS \"branch\" "
          "FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
          "t.\"maintenanceTicketMaintenanceRequestId\" "
          "LEFT JOIN \"account\" c ON c.\"accountId\" = r.\"maintenanceRequestCustomerId\" "
          "LEFT JOIN \"customerDevice\" d ON d.\"customerDeviceId\" = r.\"maintenanceRequestCustomerDeviceId\" "
          "LEFT JOIN \"iCompany\" co ON co.\"iCompanyId\" = d.\"customerDeviceCompanyId\" AND co.\"iCompanyIsDeleted\" "
          "IS DISTINCT FROM TRUE "
          "LEFT JOIN \"user\" tech ON tech.\"userId\" = t.\"maintenanceTicketTechnicianUserId\" "
          "LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND "
          "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
          "WHERE t.\"maintenanceTicketId\" = ? AND t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE",
      {id});
  if (!r) return std::nullopt;
  const auto text = [&](const char* col) { return r->opt_string(col).value_or(""); };
  MaintenanceTicketRow t;
  t.id = r->get_int64("id");
  t.requestId = r->opt_int64("requestId").value_or(0);
  t.requestReceiptNo = text("receiptNo");
  t.customerTxt = text("customerTxt");
  t.customerPhone = text("customerPhone");
  t.customerDeviceLabel = formatCustomerDeviceLabel(text("serial"), text("companyTxt"), text("model"));
  // Null and negative values become 0, the value that toJSON shows as null.
  t.priorTicketId = std::max<int64_t>(0, r->opt_int64("prior").value_or(0));
  t.technicianUserId = r->opt_int64("tech").value_or(0);
  t.technicianTxt = text("techTxt");
  t.status = text("status");
  t.requestStatus = text("rstatus");
  t.workNotes = text("workNotes");
  t.returnReason = text("returnReason");
  t.assignedAt = timeOf(*r, "assignedAt");
  t.startedAt = timeOf(*r, "startedAt");
  t.submittedAt = timeOf(*r, "submittedAt");
  t.returnedAt = timeOf(*r, "returnedAt");
  t.problemDescription = text("problem");
  t.diagnosedFault = text("diag");
  t.actionsTaken = text("actions");
  t.testResult = text("testResult");
  t.testNotes = text("testNotes");
  t.warrantySource = text("wsource");
  t.warrantyScope = text("wscope");
  t.warrantyReason = text("wreason");
  t.branchId = r->opt_int64("branch").value_or(0);
  return t;
}

// A lighter read than loadMaintenanceTicketByID, with the ids and the two statuses needed for
// checks. The join also requires a live request, so a ticket whose request is deleted gives
// nullopt.
std::optional<MaintenanceTicketWorkbenchContext> loadMaintenanceTicketWorkbenchCtx(const core::Context& ctx,
                                                                                   const db::Querier& q,
                                                                                   int64_t ticketID) {
  if (ticketID < 1 || !handler::fitsIntegerColumn(ticketID)) return std::nullopt;
  auto r =
      q.query_row(ctx,
                  "SELECT t.\"maintenanceTicketId\", r.\"maintenanceRequestId\", "
                  "COALESCE(r.\"maintenanceRequestBranchId\", 0), COALESCE(t.\"maintenanceTicketTechnicianUserId\", "
                  "0), COALESCE(t.\"maintenanceTicketStatus\", ''), COALESCE(r.\"maintenanceRequestStatus\", '') "
                  "FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                  "t.\"maintenanceTicketMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT "
                  "FROM TRUE WHERE t.\"maintenanceTicketId\" = ? AND t.\"maintenanceTicketIsDeleted\" IS "
                  "DISTINCT FROM TRUE",
                  {ticketID});
  if (!r) return std::nullopt;
  // Filled by position, so the order of the selected columns and the order of the struct's fields
  // have to stay in step. Several neighbours are plain integers, and the compiler would not notice
  // a swap.
  return MaintenanceTicketWorkbenchContext{r->get_int64(0), r->get_int64(1),  r->get_int64(2),
                                           r->get_int64(3), r->get_string(4), r->get_string(5)};
}

// " 12 " gives 12, while text that is not a number, 0 and negatives are refused as an invalid id.
// The column's upper limit is not tested here; the ticket loaders test it and answer nullopt.
int64_t parsePositiveIDParam(const http::Ctx& c, std::string_view name) {
  const auto v = core::text::parse_int64(core::text::trimmed(c.param(name)));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

// Returns quietly when allowed and throws otherwise. Whoever may assign work passes for any
// ticket; a technician passes only for their own ticket, and only while holding the work
// permission.
void assertTicketTechnicianOrCoordinator(const session::UserInfo& user, int64_t technicianUserID) {
  if (auth::OperationAllowed(user, "maintenance.dispatch.assign")) return;
  // An unassigned ticket carries technician 0, so without the test for a positive user id a
  // session with id 0 would match it as its own.
  if (user.ID > 0 && user.ID == technicianUserID && auth::OperationAllowed(user, "maintenance.ticket.work")) return;
  throw core::Error::refusal(codes::kForbiddenOperation);
}

bool sessionAllowsMaintenancePriceEdit(const session::UserInfo& user) {
  return auth::OperationAllowed(user, "maintenance.price.edit");
}

bool ticketHasMaterialLinesTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID) {
  return liveRowExists(ctx, tx,
                       "SELECT FIRST 1 1 FROM \"maintenanceTicketMaterialLine\" WHERE "
                       "\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
                       "\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE",
                       ticketID);
}

// The charge lines are queried only when no live material line was found.
bool ticketHasWorkbenchLinesTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID) {
  return ticketHasMaterialLinesTx(ctx, tx, ticketID) ||
         liveRowExists(ctx, tx,
                       "SELECT FIRST 1 1 FROM \"maintenanceTicketChargeLine\" WHERE "
                       "\"maintenanceTicketChargeLineMaintenanceTicketId\" = ? AND "
                       "\"maintenanceTicketChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                       ticketID);
}

bool ticketPendingMaterialRequestTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID) {
  return liveRowExists(ctx, tx,
                       "SELECT FIRST 1 1 FROM \"maintenanceMaterialRequest\" WHERE "
                       "\"maintenanceMaterialRequestMaintenanceTicketId\" = ? AND "
                       "\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
                       "\"maintenanceMaterialRequestStatus\" = 'Pending'",
                       ticketID);
}

// If a request has several live tickets, the one with the lowest id is taken. The result 0 covers
// a bad id, no ticket and a failed read alike; only the log tells the last case apart.
int64_t loadMaintenanceTicketIDForRequestTx(const core::Context& ctx, db::Tx& tx, int64_t requestID) {
  if (requestID < 1 || !handler::fitsIntegerColumn(requestID)) return 0;
  try {
    auto r = tx.query_row(ctx,
                          "SELECT FIRST 1 \"maintenanceTicketId\" FROM \"maintenanceTicket\" WHERE "
                          "\"maintenanceTicketMaintenanceRequestId\" = ? AND \"maintenanceTicketIsDeleted\" IS "
                          "DISTINCT FROM TRUE ORDER BY \"maintenanceTicketId\"",
                          {requestID});
    return r ? r->get_int64(0) : 0;
  } catch (const std::exception& e) {
    core::log_warn("workshop: ticket of request {} not read, taken as none: {}", requestID, e.what());
    return 0;
  }
}

// Call it after the request's status has been set to InRepair in the same transaction, because the
// update matches only that status. It also matches only an empty InRepairAt, so the first start
// time is kept and a repeated call changes nothing.
void touchMaintenanceRequestInRepairAtTx(const core::Context& ctx, db::Tx& tx, int64_t requestID, int64_t userID) {
  if (requestID < 1) return;
  tx.exec(ctx,
          "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestInRepairAt\" = CURRENT_TIMESTAMP, "
          "\"maintenanceRequestUserId\" = ?, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE "
          "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE AND "
          "\"maintenanceRequestStatus\" = 'InRepair' AND \"maintenanceRequestInRepairAt\" IS NULL",
          {handler::writerID(userID), requestID});
}

// A positive delta hands parts to the technician and a negative one takes them back. Custody is
// counted per branch, technician and item, and this function never lets a withdrawal push it below
// zero: it throws before writing.
void applyMaintenanceTechnicianStockDeltaTx(const core::Context& ctx, db::Tx& tx, int64_t branchID,
                                            int64_t technicianUserID, int64_t itemID, core::Decimal delta,
                                            int64_t userID) {
  if (delta.micros() == 0 || branchID < 1 || technicianUserID < 1 || itemID < 1) return;
  // No row can exist for an id that the column cannot hold, so a withdrawal is refused just as
  // from empty custody.
  if (!handler::fitsIntegerColumn(branchID) || !handler::fitsIntegerColumn(technicianUserID) ||
      !handler::fitsIntegerColumn(itemID)) {
    if (delta.micros() < 0) failCode(codes::kInsufficientTechnicianStock);
    return;
  }
  // The triple's row locked, so changes of one custody queue; a first row is
  // inserted under the triple's insert turn, so the triple keeps one row.
  std::optional<db::Row> r;
  // The key names the triple, for example "3|12|450"; the separators keep 1 and 23 apart from 12
  // and 3. The lambda stores the locked row in r and reports whether there was one, and r decides
  // below between insert and update.
  stock::readOrTakeInsertTurnTx(ctx, tx, "maintenanceTechnicianStock",
                                fmt::format("{}|{}|{}", branchID, technicianUserID, itemID), [&] {
                                  r = tx.query_row(ctx,
                                                   "SELECT FIRST 1 \"maintenanceTechnicianStockId\", "
                                                   "COALESCE(\"maintenanceTechnicianStockQty\", 0) FROM "
                                                   "\"maintenanceTechnicianStock\" WHERE "
                                                   "\"maintenanceTechnicianStockBranchId\" = ? AND "
                                                   "\"maintenanceTechnicianStockTechnicianUserId\" = ? AND "
                                                   "\"maintenanceTechnicianStockItemId\" = ? AND "
                                                   "\"maintenanceTechnicianStockIsDeleted\" IS DISTINCT FROM TRUE "
                                                   "ORDER BY \"maintenanceTechnicianStockId\" WITH LOCK",
                                                   {branchID, technicianUserID, itemID});
                                  return r.has_value();
                                });
  // With no row the technician holds nothing, so a withdrawal fails and a positive delta becomes
  // the opening quantity of a new row.
  if (!r) {
    if (delta.micros() < 0) failCode(codes::kInsufficientTechnicianStock);
    tx.exec(ctx,
            "INSERT INTO \"maintenanceTechnicianStock\" (\"maintenanceTechnicianStockBranchId\", "
            "\"maintenanceTechnicianStockTechnicianUserId\", \"maintenanceTechnicianStockItemId\", "
            "\"maintenanceTechnicianStockQty\", \"maintenanceTechnicianStockIsDeleted\", "
            "\"maintenanceTechnicianStockUserId\", \"maintenanceTechnicianStockDateTime\") VALUES (?, ?, ?, ?, FALSE, ?, "
            "CURRENT_TIMESTAMP)",
            {branchID, technicianUserID, itemID, delta, handler::writerID(userID)});
    return;
  }
  // Holding 5, a delta of -5 leaves 0 and passes, while -6 would leave -1 and fails. The check
  // stays true until the update because the row was read WITH LOCK and the lock lasts until the
  // transaction ends.
  if ((r->get_decimal(1) + delta).micros() < 0) failCode(codes::kInsufficientTechnicianStock);
  tx.exec(ctx,
          "UPDATE \"maintenanceTechnicianStock\" SET \"maintenanceTechnicianStockQty\" = "
          "COALESCE(\"maintenanceTechnicianStockQty\", 0) + ?, \"maintenanceTechnicianStockUserId\" = ?, "
          "\"maintenanceTechnicianStockDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceTechnicianStockId\" = ?",
          {delta, handler::writerID(userID), r->get_int64(0)});
}

// Gives the parts on a ticket back to custody and marks their lines deleted. Both happen in one
// transaction and the lines are locked first, so a second call finds no live line and does not
// return the same parts twice.
void restoreTicketMaterialLinesToCustodyTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID, int64_t branchID,
                                           int64_t userID) {
  struct Line {
    int64_t id, item, tech;
    core::Decimal qty;
  };
  // Read in full before any write, so the cursor is closed when the loop starts to update the same
  // table.
  std::vector<Line> lines;
  {
    db::Rows rs =
        tx.query(ctx,
                 "SELECT \"maintenanceTicketMaterialLineId\", COALESCE(\"maintenanceTicketMaterialLineItemId\", "
                 "0), COALESCE(\"maintenanceTicketMaterialLineTechnicianUserId\", 0), "
                 "COALESCE(\"maintenanceTicketMaterialLineQtyBase\", 0) FROM \"maintenanceTicketMaterialLine\" "
                 "WHERE \"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
                 "\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
                 "\"maintenanceTicketMaterialLineId\" WITH LOCK",
                 {ticketID});
    while (rs.next()) lines.push_back({rs.get_int64(0), rs.get_int64(1), rs.get_int64(2), rs.get_decimal(3)});
  }
  for (const Line& l : lines) {
    // A line with no item or no positive base quantity has nothing to return, so it is skipped and
    // also stays undeleted.
    if (l.qty.micros() <= 0 || l.item < 1) continue;
    // The parts go back to the technician recorded on the line, who need not be the acting user;
    // only a line without a technician falls back to userID. The quantity is the one in base
    // units.
    applyMaintenanceTechnicianStockDeltaTx(ctx, tx, branchID, l.tech > 0 ? l.tech : userID, l.item, l.qty, userID);
    tx.exec(ctx,
            "UPDATE \"maintenanceTicketMaterialLine\" SET \"maintenanceTicketMaterialLineIsDeleted\" = TRUE, "
            "\"maintenanceTicketMaterialLineUserId\" = ?, \"maintenanceTicketMaterialLineDateTime\" = "
            "CURRENT_TIMESTAMP WHERE \"maintenanceTicketMaterialLineId\" = ?",
            {handler::writerID(userID), l.id});
  }
}

// Adds price times quantity less discount over the live material and charge lines. Example: 2
// parts at 15 less 5, plus 1 hour at 40, suggests 65. Tax, warranty cover and deposits play no
// part, and a ticket without lines gives zero.
core::Decimal computeTicketSuggestRepairAmountTx(const core::Context& ctx, db::Tx& tx, int64_t ticketID) {
  core::Decimal s;
  if (ticketID < 1 || !handler::fitsIntegerColumn(ticketID)) return s;
  for (const char* table : {"maintenanceTicketMaterialLine", "maintenanceTicketChargeLine"}) {
    // Holds an opening quote and the table name, and each use adds the column's ending and the
    // closing quote. This works because both tables name their columns after the table and share
    // the same endings.
    const std::string p = std::string("\"") + table;
    db::Rows rs = tx.query(ctx,
                           "SELECT COALESCE(" + p + "Qty\", 0), COALESCE(" + p + "UnitPrice\", 0), COALESCE(" + p +
                               "DiscountAmount\", 0) FROM " + p + "\" WHERE " + p + "MaintenanceTicketId\" = ? AND " +
                               p + "IsDeleted\" IS DISTINCT FROM TRUE",
                           {ticketID});
    while (rs.next()) s = s + rs.get_decimal(1) * rs.get_decimal(0) - rs.get_decimal(2);
  }
  return s;
}

// Answers 0 when the branch settings could not be read.
int64_t maintenanceDefaultLaborTaxID(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  bool ok = false;
  const ledger::BranchSettings s = branchSettings(ctx, q, branchID, ok);
  return ok ? ledger::posBranchSettingInt(&s, "maintenance.repair.laborTaxId") : 0;
}

int64_t maintenanceRepairEstimateVarianceWarnPercent(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  bool ok = false;
  const ledger::BranchSettings s = branchSettings(ctx, q, branchID, ok);
  const int64_t v = ok ? ledger::posBranchSettingInt(&s, "maintenance.repair.estimateVarianceWarnPercent") : 0;
  // A missing, unreadable, zero or negative setting all mean 20 percent, so storing 0 does not
  // switch the warning off.
  return v > 0 ? v : 20;
}

// Only "1", "true" and "yes" turn the rule on, in any case and with outer spaces ignored. Any
// other value, a missing setting or a failed read leaves it off.
bool maintenanceRepairRequireTestPassed(const core::Context& ctx, const db::Querier& q, int64_t branchID) {
  bool ok = false;
  const ledger::BranchSettings s = branchSettings(ctx, q, branchID, ok);
  const auto it = s.find("maintenance.repair.requireTestPassed");
  if (!ok || it == s.end()) return false;
  const std::string v = core::text::ascii_lower(core::text::trimmed(it->second));
  return v == "1" || v == "true" || v == "yes";
}

// Lines come out in a fixed order: parts, then charges, then the deposit credit. The call only
// reads the database; the caller gets the lines together with the repair amount and the cost
// carried by the warranty.
MaintenanceRepairInvoiceLines buildMaintenanceRepairInvoiceLinesTx(const core::Context& ctx, db::Tx& tx,
                                                                   int64_t ticketID, const std::string& receiptNo,
                                                                   core::Decimal appliedDeposit,
                                                                   const MaintenanceTicketWarrantyFields& warranty) {
  MaintenanceRepairInvoiceLines out;
  const std::string notes = core::text::trimToVarchar222("Maintenance repair " + core::text::trimmed(receiptNo));
  // The scope must match exactly after trimming, case included. Full covers parts and labour, and
  // an empty or unknown scope covers nothing, so the customer pays for it all.
  const std::string scope = core::text::trimmed(warranty.Scope);
  const bool partsCovered = scope == "Full" || scope == "PartsOnly";
  const bool laborCovered = scope == "Full" || scope == "LaborOnly";
  // A covered line is invoiced at 100 percent discount, and what the customer would have paid goes
  // to warrantyCost. Example: 2 at 50 with a discount of 10 adds 90 to the warranty cost when
  // covered, and otherwise keeps 10 as the line's discount amount.
  const auto cover = [&](sales::SalesInvoiceLineWrite& l, bool covered, core::Decimal discount) {
    if (covered) {
      out.warrantyCost = out.warrantyCost + (l.unitPrice * l.qty).rounded() - discount;
      l.discountPercent = core::Decimal::from_int(100);
    } else {
      l.discountAmount = discount;
    }
  };
  {
    db::Rows rs = tx.query(
        ctx,
        "SELECT COALESCE(m.\"maintenanceTicketMaterialLineItemId\", 0), COALESCE(m.\"maintenanceTicketMaterialLineQty\", "
        "0), COALESCE(m.\"maintenanceTicketMaterialLineQtyBase\", 0), COALESCE(m.\"maintenanceTicketMaterialLineUnitPrice\", "
        "0), COALESCE(m.\"maintenanceTicketMaterialLineDiscountAmount\", 0), COALESCE(m.\"maintenanceTicketMaterialLineTaxId\", "
        "0), COALESCE(tx.\"taxPercent\", 0), COALESCE(m.\"maintenanceTicketMaterialLineCostWarehouseId\", 0), "
        "COALESCE(m.\"maintenanceTicketMaterialLineUnitCost\", 0), COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", "
        "'') FROM \"maintenanceTicketMaterialLine\" m LEFT JOIN \"item\" i ON i.\"itemId\" = "
        "m.\"maintenanceTicketMaterialLineItemId\" LEFT JOIN \"tax\" tx ON tx.\"taxId\" = "
        "m.\"maintenanceTicketMaterialLineTaxId\" WHERE m.\"maintenanceTicketMaterialLineMaintenanceTicketId\" = ? AND "
        "m.\"maintenanceTicketMaterialLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY m.\"maintenanceTicketMaterialLineId\"",
        {ticketID});
    while (rs.next()) {
      const int64_t item = rs.get_int64(0);
      const core::Decimal qty = rs.get_decimal(1);
      if (item < 1 || qty.micros() <= 0) continue;
      // One part without a cost warehouse stops the whole invoice. Skipping the line instead would
      // leave a used part unbilled.
      if (rs.get_int64(7) <= 0) failCode(codes::kWarehouseRequired);
      const core::Decimal unitCost = rs.get_decimal(8);
      // The cost is for the whole line, with the unit cost taken per base unit: 2 boxes of 12 at
      // 1.50 give 24 × 1.50 = 36. If that is not positive, as with no base quantity stored, the
      // sale quantity is used instead, giving 3.
      core::Decimal cost = unitCost * rs.get_decimal(2);
      if (cost.micros() <= 0) cost = qty * unitCost;
      sales::SalesInvoiceLineWrite l;
      l.lineKind = "Item";
      l.sourceId = item;
      l.code = rs.get_string(9);
      l.txt = rs.get_string(10);
      l.qty = qty;
      l.unitPrice = rs.get_decimal(3);
      if (rs.get_int64(5) > 0) {
        l.taxId = rs.get_int64(5);
        l.taxPercent = rs.get_decimal(6);
      }
      l.warehouseId = rs.get_int64(7);
      l.cost = cost;
      // Only the part lines get this mark; charge lines and the deposit line go out without it.
      l.posMeta = "maintCustody";
      l.notes = notes;
      cover(l, partsCovered, rs.get_decimal(4));
      out.lines.push_back(std::move(l));
    }
  }
  {
    db::Rows rs = tx.query(
        ctx,
        "SELECT COALESCE(c.\"maintenanceTicketChargeLineKind\", ''), COALESCE(c.\"maintenanceTicketChargeLineTxt\", ''), "
        "COALESCE(c.\"maintenanceTicketChargeLineQty\", 0), COALESCE(c.\"maintenanceTicketChargeLineUnitPrice\", 0), "
        "COALESCE(c.\"maintenanceTicketChargeLineDiscountAmount\", 0), COALESCE(c.\"maintenanceTicketChargeLineTaxId\", "
        "0), COALESCE(tx.\"taxPercent\", 0) FROM \"maintenanceTicketChargeLine\" c LEFT JOIN \"tax\" tx ON tx.\"taxId\" "
        "= c.\"maintenanceTicketChargeLineTaxId\" WHERE c.\"maintenanceTicketChargeLineMaintenanceTicketId\" = ? AND "
        "c.\"maintenanceTicketChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY c.\"maintenanceTicketChargeLineId\"",
        {ticketID});
    while (rs.next()) {
      sales::SalesInvoiceLineWrite l;
      l.lineKind = "ManualCharge";
      const std::string txt = core::text::trimToVarchar222(rs.get_string(1));
      // A charge without its own text is shown under its kind, so the line is blank only if both
      // are.
      l.txt = txt.empty() ? core::text::trimToVarchar222(rs.get_string(0)) : txt;
      // A charge with no positive quantity is billed once: a price of 30 gives 30, not 0. Parts
      // differ, since a part without a quantity is left out.
      l.qty = rs.get_decimal(2).micros() <= 0 ? kOne : rs.get_decimal(2);
      l.unitPrice = rs.get_decimal(3);
      if (rs.get_int64(5) > 0) {
        l.taxId = rs.get_int64(5);
        l.taxPercent = rs.get_decimal(6);
      }
      l.notes = notes;
      cover(l, laborCovered, rs.get_decimal(4));
      out.lines.push_back(std::move(l));
    }
  }
  // Tested before the deposit is added, so a deposit alone can never make up an invoice.
  if (out.lines.empty()) failCode(codes::kLinesRequired);
  // Sums the lines before the deposit line exists, so the credit does not lower repairAmount, and
  // lines with a negative price are left out. Only the discount amount is subtracted: the 100
  // percent on a covered line is not, so such a line counts at its full price.
  for (const auto& l : out.lines) {
    if (!(l.unitPrice < core::WideDecimal()))
      out.repairAmount = out.repairAmount + (l.qty * l.unitPrice).rounded() - l.discountAmount;
  }
  // The deposit becomes a line of quantity 1 with a negative price and no tax: 30 paid in advance
  // gives a line of -30. A zero or negative deposit adds nothing.
  if (appliedDeposit.micros() > 0) {
    sales::SalesInvoiceLineWrite d;
    d.lineKind = "ManualCharge";
    d.txt = core::text::trimToVarchar222("Deposit applied " + core::text::trimmed(receiptNo));
    d.qty = kOne;
    d.unitPrice = -appliedDeposit;
    d.notes = "Maintenance deposit credit";
    out.lines.push_back(std::move(d));
  }
  return out;
}

}  // namespace qorvan::workshop
