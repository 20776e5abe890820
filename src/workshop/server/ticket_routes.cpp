/*
 * Serves the routes of maintenance tickets: dispatching a request into a ticket, assigning,
 * listing and editing it, moving it through its statuses, keeping its charge lines and previewing
 * the repair invoice. A ticket and its request carry separate statuses, and dispatch, start,
 * submit and return change both in one transaction. Handlers that change a ticket's status or
 * technician read it first to give a precise refusal, then repeat the status condition in the
 * UPDATE. There, zero changed rows means the ticket moved in between, and the write is refused.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/app.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "ledger/party_record.hpp"
#include "masters/records.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/invoice_normalize.hpp"
#include "sales/invoice_request.hpp"
#include "sales/invoice_schema.hpp"
#include "workshop/server/devices.hpp"
#include "workshop/server/guarantee.hpp"
#include "workshop/server/list_page.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/rules.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "stock/codes.hpp"
#include "workshop/server/codes.hpp"
#include "sales/workshop_marks/states.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// Does not return, so callers can use the optional they tested on the next line.
[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

// Text that does not parse, an array and a bare value are all refused with the caller's code,
// because the field readers look values up by key.
nlohmann::json objectBody(const http::Ctx& c, const char* code) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(400, code);
  return std::move(*j);
}

// Separates two failures: a value that is no integer is an invalid body, while a missing, zero or
// negative one is a missing technician. Callers get an id of at least 1, not yet checked for
// eligibility.
int64_t technicianOf(const http::Ctx& c) {
  const nlohmann::json j = objectBody(c, "invalidBody");
  std::optional<int64_t> tech;
  if (!handler::readInteger(j, "technicianUserId", tech)) throw core::Error::refusal(codes::kInvalidBody);
  if (tech.value_or(0) < 1) throw core::Error::refusal(codes::kTechnicianRequiredAt400);
  return *tech;
}

// Eligibility depends on the branch as well as the user; both callers pass the session's branch.
void requireEligible(const handler::Work& w, int64_t branch, int64_t tech) {
  if (!isEligibleMaintenanceTechnician(w.ctx(), w.db(), branch, tech))
    throw core::Error::refusal(codes::kTechnicianNotEligible);
}

// The row is a snapshot taken outside the writing transaction. Its status is good for an early
// refusal, but a write must test the status again in its own UPDATE.
MaintenanceTicketRow loadTicket(const handler::Work& w, int64_t id) {
  auto t = loadMaintenanceTicketByID(w.ctx(), w.db(), id);
  if (!t) notFound();
  return std::move(*t);
}

// Opens the ticket for the charge line and suggestion routes and makes no access check itself.
// Each caller follows it with refuseOtherBranchRequest for reading or requireTicketInWork for
// writing, and a new route needs one of them too.
MaintenanceTicketWorkbenchContext workbench(handler::Work& w, int64_t id) {
  w.ensure(ensureMaintenanceWave10Schema);
  auto b = loadMaintenanceTicketWorkbenchCtx(w.ctx(), w.db(), id);
  if (!b) notFound();
  return std::move(*b);
}

// Writes of the lines and documents of a ticket in work, by its technician or
// a coordinator.
void requireTicketInWork(const handler::Work& w, const MaintenanceTicketWorkbenchContext& b) {
  if (!core::text::equal_fold(core::text::trimmed(b.ticketStatus), "InWork"))
    throw core::Error::refusal(codes::kTicketNotEditable);
  assertTicketTechnicianOrCoordinator(w.user(), b.technicianUserID);
}

bool optText(const nlohmann::json& j, const char* key, std::string& out) { return handler::readText(j, key, out); }

// Text that is blank after trimming becomes null, so a field of spaces and an empty one are stored
// alike.
db::Value trimmedOrNull(const std::string& s) {
  std::string t = core::text::trimmed(s);
  return t.empty() ? db::Value() : db::Value(std::move(t));
}

// For JSON output. Amounts are added and multiplied as Decimal and become doubles only when put in
// a reply.
double num(core::Decimal d) { return d.to_double(); }

}  // namespace

// A request id, when given, is only checked against the session's branch. The list itself is drawn
// from that branch and the purpose, not from the request's data.
void ListMaintenanceTechnicians(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave2Schema);
  w.ensure(ledger::ensureAccountSchema);
  const std::string requestText = core::text::trimmed(c.req().query_param("maintenanceRequestId").value_or(""));
  if (!requestText.empty()) {
    const auto id = core::text::parse_int64(requestText);
    if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
    // An id beyond the column's range is passed on as 0, so the database is not handed a number it
    // cannot hold.
    assertMaintenanceRequestInSessionBranch(c, w.ctx(), w.db(), handler::fitsIntegerColumn(*id) ? *id : 0);
  }
  const std::string purpose = c.req().query_param("purpose").value_or("");
  // The normalizer serves here only as a test for a known purpose; the list receives the text as
  // it was sent.
  if (!normalizeMaintenanceTechnicianListPurpose(purpose)) throw core::Error::refusal(codes::kInvalidFilter);
  OJ items = OJ::array();
  for (const auto& t : listEligibleMaintenanceTechnicians(w.ctx(), w.db(), w.branch(), purpose))
    items.push_back({{"id", t.id}, {"txt", t.txt}});
  c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// Creates the ticket and moves the request in one transaction. The checks before it give precise
// answers; those inside it hold when another user has dispatched or moved the request in the
// meantime. A refusal thrown inside also undoes the ticket already inserted.
void DispatchMaintenanceRequest(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t tech = technicianOf(c);
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(ledger::ensureAccountSchema);
  assertMaintenanceRequestInSessionBranch(c, w.ctx(), w.db(), handler::fitsIntegerColumn(id) ? id : 0);
  requireEligible(w, w.branch(), tech);
  const auto status = maintenanceRequestStatusForUpdate(w.ctx(), w.db(), id);
  if (!status) notFound();
  // The same kDispatch transition supplies this test, the condition in the UPDATE below and the
  // status it sets, so a change to the transition reaches all three.
  if (!states::repair_request::mayTake(states::repair_request::kDispatch, *status))
    throw core::Error::refusal(codes::kRequestNotDispatchable);
  const db::Value user = handler::writerID(w.user().ID);
  const int64_t ticket = w.write([&](db::Tx& tx) {
    // A request that already has a ticket is refused even if its status would allow dispatch. The
    // lookup is repeated for each write and not taken from the earlier reads.
    if (loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id) > 0)
      throw core::Error::refusal(codes::kTicketAlreadyExists);
    auto dev = tx.query_row(w.ctx(),
                            "SELECT COALESCE(\"maintenanceRequestCustomerDeviceId\", 0) FROM \"maintenanceRequest\" "
                            "WHERE \"maintenanceRequestId\" = ?",
                            {id});
    // An active repair guarantee on the device fills two columns together: with prior ticket 41
    // the new ticket gets 41 and the source "RepairGuarantee", without one it gets null and
    // "None". A request with no device looks up device 0.
    const auto prior = lookupActiveRepairGuaranteeForDevice(w.ctx(), tx, dev ? dev->get_int64(0) : 0, id);
    auto made = tx.query_row(
        w.ctx(),
        "INSERT INTO \"maintenanceTicket\" (\"maintenanceTicketMaintenanceRequestId\", "
        "\"maintenanceTicketTechnicianUserId\", \"maintenanceTicketStatus\", \"maintenanceTicketAssignedAt\", "
        "\"maintenanceTicketPriorTicketId\", \"maintenanceTicketWarrantySource\", \"maintenanceTicketIsDeleted\", "
        "\"maintenanceTicketUserId\", \"maintenanceTicketDateTime\") VALUES (?, ?, 'Assigned', CURRENT_TIMESTAMP, ?, ?, "
        "FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"maintenanceTicketId\"",
        {id, tech, prior ? db::Value(prior->ticketId) : db::Value(), std::string(prior ? "RepairGuarantee" : "None"),
         user});
    if (!made) handler::failNoRows();
    // The status condition keeps a request that moved meanwhile as it is.
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
                "\"maintenanceRequestUserId\" = ?, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP "
                "WHERE \"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM "
                "TRUE AND " +
                    states::repair_request::fromGuardSQL(states::repair_request::kDispatch),
                {std::string(states::repair_request::targetOf(states::repair_request::kDispatch)), user, id});
    // No row changed means the request has left the statuses dispatch may start from, or was
    // deleted. The throw leaves the transaction uncommitted, so no ticket remains for it.
    if (n == 0) throw core::Error::refusal(codes::kRequestNotDispatchable);
    return made->get_int64(0);
  });
  c.json_text(200, OJ{{"status", "ok"}, {"maintenanceTicketId", ticket}}.dump());
}

// Replaces the technician of a ticket that is Assigned or InWork and leaves its status alone. The
// request must pass the session's branch check, and the new technician must be eligible in that
// branch.
void AssignMaintenanceTicket(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t tech = technicianOf(c);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(ledger::ensureAccountSchema);
  const auto b = loadMaintenanceTicketWorkbenchCtx(w.ctx(), w.db(), id);
  if (!b) notFound();
  assertMaintenanceRequestInSessionBranch(c, w.ctx(), w.db(), b->requestID);
  requireEligible(w, w.branch(), tech);
  const MaintenanceTicketRow t = loadTicket(w, id);
  if (t.status != states::maintenance_ticket::kAssigned && t.status != states::maintenance_ticket::kInWork)
    throw core::Error::refusal(codes::kTicketNotAssignable);
  w.write([&](db::Tx& tx) {
    // Material lines took their parts out of the present technician's custody, so another cannot
    // take over while the ticket has such lines. Sending the same technician again passes.
    if (tech != t.technicianUserId && ticketHasMaterialLinesTx(w.ctx(), tx, id))
      throw core::Error::refusal(codes::kTechnicianHasMaterialLines);
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketTechnicianUserId\" = ?, "
                "\"maintenanceTicketUserId\" = ?, \"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE "
                "\"maintenanceTicketId\" = ? AND \"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND "
                "\"maintenanceTicketStatus\" IN ('Assigned', 'InWork')",
                {tech, handler::writerID(w.user().ID), id});
    // The earlier status check saw the ticket as loaded; this catches one submitted, returned or
    // deleted since then.
    if (n == 0) throw core::Error::refusal(codes::kTicketNotAssignable);
  });
  c.json(200, {{"status", "ok"}});
}

// Builds one where clause with one parameter list, used by both the count and the page query, then
// picks one of two page queries. Parameters go by position, so each condition must add its value
// at the moment its placeholder is added.
void ListMaintenanceTickets(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave2Schema);
  w.ensure(ensureMaintenanceReportTallies);
  std::string where =
      " WHERE t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestIsDeleted\" IS "
      "DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  // A session without a branch gets the tickets of all branches.
  if (w.branch() > 0) {
    where += " AND r.\"maintenanceRequestBranchId\" = ?";
    params.emplace_back(w.branch());
  }
  const auto& u = w.user();
  // Set when a user may work on tickets but neither assign nor view them; the list then holds only
  // the tickets assigned to that user. The right to assign or to view lifts the limit.
  bool ownOnly = false;
  if (!auth::OperationAllowed(u, "maintenance.dispatch.assign") && u.ID > 0 &&
      auth::OperationAllowed(u, "maintenance.ticket.work") && !auth::OperationAllowed(u, "maintenance.ticket.view")) {
    where += " AND t.\"maintenanceTicketTechnicianUserId\" = ?";
    params.emplace_back(u.ID);
    ownOnly = true;
  }
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  if (!status.empty()) {
    where += " AND t.\"maintenanceTicketStatus\" = ?";
    // A status longer than the column is not sent as it stands. The condition itself stays in the
    // query, so an overlong text does not drop the filter and list everything.
    params.emplace_back(status.size() > handler::kTextColumnChars ? std::string() : status);
  }
  // Searches the receipt number, the customer's name and the technician's code and name. The last
  // three come from joined accounts, so a search needs the full set of joins in the count too.
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"r.\"maintenanceRequestReceiptNo\"", "c.\"accountTxt\"",
                                                 "empTech.\"accountCode\"", "empTech.\"accountTxt\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  // The tests for a deleted user or account stand in the join conditions on purpose. In the where
  // clause they would drop the ticket; here it stays in the list without a technician's name.
  static const std::string from =
      " FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
      "t.\"maintenanceTicketMaintenanceRequestId\" " +
      std::string(kMaintenanceRequestPartyJoinsSQL) +
      "LEFT JOIN \"user\" tech ON tech.\"userId\" = t.\"maintenanceTicketTechnicianUserId\" AND tech.\"userIsDeleted\" "
      "IS DISTINCT FROM TRUE "
      "LEFT JOIN \"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND "
      "empTech.\"accountType\" = 0 AND empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
  std::string key = core::text::ascii_lower(q.SortBy);
  // The sort text from the query never becomes SQL: it only selects one of these fixed columns,
  // and an unknown one sorts by ticket id. leanOrder turns false for the customer and technician
  // sorts, whose columns are missing from the join of ticket and request alone.
  std::string order = "t.\"maintenanceTicketId\"";
  bool leanOrder = true;
  if (key == "status") order = "t.\"maintenanceTicketStatus\"";
  else if (key == "receipt" || key == "receiptno") order = "r.\"maintenanceRequestReceiptNo\"";
  else if (key == "request" || key == "requeststatus") order = "r.\"maintenanceRequestStatus\"";
  else if (key == "customer" || key == "customertxt") order = "c.\"accountTxt\"", leanOrder = false;
  else if (key == "technician") order = std::string(kMaintenanceTechnicianTxtSQL), leanOrder = false;
  // Only "desc" in exactly this form sorts downwards; anything else sorts upwards.
  const std::string dir = q.SortDir == "desc" ? " DESC" : " ASC";
  // Kept without the direction, because the id query also selects this column under the name
  // pageOrder.
  const std::string orderKey = order;
  order += dir;
  OJ items = OJ::array();
  int64_t total = 0, tallyRows = 0;
  w.read([&](db::Tx& tx) {
    // Without a search the filters need the request alone.
    static const std::string lean =
        " FROM \"maintenanceTicket\" t JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
        "t.\"maintenanceTicketMaintenanceRequestId\"";
    // The board's count of a status is the kept tally's.
    std::optional<int64_t> kept;
    // The tally is asked by branch and status only, so a search or the own tickets limit needs a
    // real count. An overlong status is left out too, since the query then filters by a replaced
    // value. An empty list of statuses asks for the count across all of them.
    if (q.Search.empty() && !ownOnly && status.size() <= handler::kTextColumnChars) {
      const std::vector<std::string> wanted = status.empty() ? std::vector<std::string>{} : std::vector{status};
      kept = statusTallyCountTx(w.ctx(), tx, kTallyTickets, w.branch(), wanted, &tallyRows);
    }
    const auto page = workshopListPage(w.ctx(), tx, (q.Search.empty() ? lean : from) + where, params, q, total, kept);
    // There is no page to fetch, so the reply carries the total with an empty list.
    if (!page) return;
    static const std::string select =
        "SELECT t.\"maintenanceTicketId\", t.\"maintenanceTicketMaintenanceRequestId\", "
        "r.\"maintenanceRequestReceiptNo\", c.\"accountTxt\", d.\"customerDeviceSerial\", COALESCE(co.\"iCompanyTxt\", "
        "d.\"customerDeviceBrand\"), d.\"customerDeviceModel\", t.\"maintenanceTicketTechnicianUserId\", " +
        std::string(kMaintenanceTechnicianTxtSQL) +
        ", t.\"maintenanceTicketStatus\", r.\"maintenanceRequestStatus\", r.\"maintenanceRequestProblemDescription\"";
    // An order of the ticket and its request: the page's ids come from
    // those two alone, and only its rows join the rest.
    const bool byIds = q.Search.empty() && leanOrder;
    // Only the length of this text is used, to cut the first table off the front of the full
    // joins, so that the derived table of ids can take its place. It must stay identical to the
    // beginning of that from text, or the cut falls in the wrong place.
    static const std::string table = " FROM \"maintenanceTicket\" t";
    // The tickets by id (of one status: down the (status, id) index; else
    // down the key): the ticket first and its request by key.
    const bool byTicketId = orderKey == "t.\"maintenanceTicketId\"";
    // With one status chosen, putting the status first in the order changes nothing in the result,
    // since it is the same on each row. It only makes the order match the index.
    const bool byStatusIndex = !status.empty() && byTicketId;
    static const std::string ticketFirst =
        " FROM \"maintenanceTicket\" t LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
        "t.\"maintenanceTicketMaintenanceRequestId\"";
    // The left join holds the ticket as the leading table. The IS NOT NULL test added to the where
    // clause then drops tickets without a request, so the rows are those an inner join would give.
    const std::string idsFrom = byTicketId ? ticketFirst : lean;
    const std::string idsWhere = byTicketId ? where + " AND r.\"maintenanceRequestId\" IS NOT NULL" : where;
    // The id follows as the last key, once: named twice, the order would no
    // longer match the index (and every ticket would be sorted).
    const std::string idsOrder = byStatusIndex ? "t.\"maintenanceTicketStatus\"" + dir + ", "
                                 : byTicketId  ? ""
                                               : order + ", ";
    // The inner query picks the ids of one page and the outer one joins the details for those rows
    // only. It sorts again because a join need not keep the order of the derived table. In this
    // form the two paging placeholders lead the statement, while in the plain form they stand at
    // its end, so the parameter lists differ as well.
    const std::string sql =
        byIds ? select + " FROM (SELECT FIRST ? SKIP ? t.\"maintenanceTicketId\" AS \"pageId\", " + orderKey +
                    " AS \"pageOrder\"" + idsFrom + idsWhere + " ORDER BY " + idsOrder + "t.\"maintenanceTicketId\"" +
                    dir + ") p JOIN \"maintenanceTicket\" t ON t.\"maintenanceTicketId\" = p.\"pageId\"" +
                    from.substr(table.size()) + " ORDER BY p.\"pageOrder\"" + dir + ", t.\"maintenanceTicketId\"" + dir
              : select + from + where + " ORDER BY " + order + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY";
    // The page's size and skip bound, so that every page shares one
    // prepared statement; no parameter comes before them.
    db::Rows rows = tx.query(w.ctx(), sql, byIds ? org::listPageParams(q, params) : *page);
    // Null texts, such as the name of a technician whose account is gone, become empty ones.
    const auto txt = [&](int i) { return rows.opt_string(i).value_or(""); };
    while (rows.next()) {
      MaintenanceTicketRow t;
      t.id = rows.get_int64(0);
      t.requestId = rows.opt_int64(1).value_or(0);
      t.requestReceiptNo = txt(2);
      t.customerTxt = txt(3);
      // The label is made from the serial, the company's name or else the brand typed on the
      // device, and the model.
      t.customerDeviceLabel = formatCustomerDeviceLabel(txt(4), txt(5), txt(6));
      t.technicianUserId = rows.opt_int64(7).value_or(0);
      t.technicianTxt = txt(8);
      t.status = txt(9);
      t.requestStatus = txt(10);
      t.problemDescription = txt(11);
      items.push_back(t.toJSON(true));
    }
  });
  // Runs after the read has ended, and only when the count had to go through more than
  // kTallyFoldRows tally rows. The work goes to the background, so this reply does not wait for
  // it.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  c.json_text(200, workshopListReply(std::move(items), total, q));
}

// Returns one ticket with two values that are not part of its row: the device's agent account and
// who is charged under the warranty, worked out from the warranty source and that agent.
void GetMaintenanceTicket(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const MaintenanceTicketRow t = loadTicket(w, id);
  const int64_t agent = loadCustomerDeviceAgentPartyAccountForRequestTx(w.ctx(), w.db(), t.requestId);
  OJ row = t.toJSON(false);
  // A request without an agent gives null and not 0, so the client does not take 0 for an account.
  row["agentPartyAccountId"] = agent > 0 ? OJ(agent) : OJ(nullptr);
  row["warrantyChargeTarget"] = maintenanceWarrantyChargeTarget(t.warrantySource, agent);
  c.json_text(200, OJ{{"status", "ok"}, {"maintenanceTicket", std::move(row)}}.dump());
}

// Saves the whole work form at once: all eight texts are in the SET list, so a client must send
// unchanged values back or lose them. The warranty fields need a further right, but only when one
// of them changes.
void UpdateMaintenanceTicket(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const nlohmann::json j = objectBody(c, "invalidBody");
  std::string workNotes, diag, actions, testResult, testNotes, source, scope, reason;
  if (!optText(j, "workNotes", workNotes) || !optText(j, "diagnosedFault", diag) ||
      !optText(j, "actionsTaken", actions) || !optText(j, "testResult", testResult) ||
      !optText(j, "testNotes", testNotes) || !optText(j, "warrantySource", source) ||
      !optText(j, "warrantyScope", scope) || !optText(j, "warrantyReason", reason))
    throw core::Error::refusal(codes::kInvalidBody);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const MaintenanceTicketRow t = loadTicket(w, id);
  if (t.status != states::maintenance_ticket::kAssigned && t.status != states::maintenance_ticket::kInWork)
    throw core::Error::refusal(codes::kTicketNotEditable);
  assertTicketTechnicianOrCoordinator(w.user(), t.technicianUserId);
  // Trimmed before the comparison, so that added spaces alone do not count as a warranty decision.
  source = core::text::trimmed(source);
  scope = core::text::trimmed(scope);
  reason = core::text::trimToVarchar222(reason);
  // True when a warranty field differs from what is stored. With "None" stored, " None " is no
  // change, but leaving the source out is one, because the empty text differs.
  const bool decided = source != core::text::trimmed(t.warrantySource) ||
                       scope != core::text::trimmed(t.warrantyScope) || reason != core::text::trimmed(t.warrantyReason);
  const auto& u = w.user();
  // Who bears a repair is decided by the warranty right, a coordinator, or
  // the ticket's own technician at work on it.
  const bool ownTechnician =
      u.ID > 0 && u.ID == t.technicianUserId && auth::OperationAllowed(u, "maintenance.ticket.work");
  // One of the three is enough: being the ticket's own technician with the work right, the
  // warranty right, or the assign right. Whoever changes no warranty field is not asked for them.
  if (decided && !ownTechnician && !auth::OperationAllowed(u, "maintenance.warranty.decide") &&
      !auth::OperationAllowed(u, "maintenance.dispatch.assign"))
    throw core::Error::refusal(codes::kWarrantyDecideRequired);
  const db::Value user = handler::writerID(u.ID);
  std::string sql =
      "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketWorkNotes\" = ?, \"maintenanceTicketDiagnosedFault\" = ?, "
      "\"maintenanceTicketActionsTaken\" = ?, \"maintenanceTicketTestResult\" = ?, \"maintenanceTicketTestNotes\" = ?, "
      "\"maintenanceTicketWarrantySource\" = ?, \"maintenanceTicketWarrantyScope\" = ?, "
      "\"maintenanceTicketWarrantyReason\" = ?, \"maintenanceTicketUserId\" = ?, \"maintenanceTicketDateTime\" = "
      "CURRENT_TIMESTAMP";
  // Same order as the columns above. The test notes and the reason do not pass through
  // trimmedOrNull, so they are handed over as text even when empty.
  std::vector<db::Value> params{trimmedOrNull(workNotes),
                                trimmedOrNull(diag),
                                trimmedOrNull(actions),
                                trimmedOrNull(testResult),
                                core::text::trimToVarchar222(testNotes),
                                trimmedOrNull(source),
                                trimmedOrNull(scope),
                                reason,
                                user};
  // Who decided and when is renewed only by an actual change, so saving work notes leaves the
  // earlier decision's user and time alone. The two columns go in before the where clause, and the
  // ticket's id must remain the last parameter.
  if (decided) {
    sql +=
        ", \"maintenanceTicketWarrantyDecidedByUserId\" = ?, \"maintenanceTicketWarrantyDecidedAt\" = CURRENT_TIMESTAMP";
    params.push_back(user);
  }
  sql +=
      " WHERE \"maintenanceTicketId\" = ? AND \"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE AND "
      "\"maintenanceTicketStatus\" IN ('Assigned', 'InWork')";
  params.emplace_back(id);
  int64_t n = 0;
  {
    db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_write());
    n = tx.exec(w.ctx(), sql, params);
    tx.commit();
  }
  // Refusing after the commit loses nothing: n is 0 only when the UPDATE found no ticket in an
  // editable status and so changed no row.
  if (n == 0) throw core::Error::refusal(codes::kTicketNotEditable);
  c.json(200, {{"status", "ok"}});
}

namespace {

// Serves both start, from Assigned to InWork, and submit, from InWork to Submitted. The block may
// run again after a conflict while t remains as loaded before it, so the status condition in each
// UPDATE is what tests the current state. The ticket is updated before the request, and a refusal
// at the ticket leaves the request untouched.
void transition(http::Ctx& c, bool start) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  // Only submit reads a branch setting, namely whether a passed test is required.
  if (!start) w.ensure(pos::ensurePosBranchSettingSchema);
  const MaintenanceTicketRow t = loadTicket(w, id);
  assertTicketTechnicianOrCoordinator(w.user(), t.technicianUserId);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    if (start) {
      if (t.status != states::maintenance_ticket::kAssigned) throw core::Error::refusal(codes::kTicketNotStartable);
      const int64_t n =
          tx.exec(w.ctx(),
                  "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'InWork', "
                  "\"maintenanceTicketStartedAt\" = CURRENT_TIMESTAMP, \"maintenanceTicketUserId\" = ?, "
                  "\"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceTicketId\" = ? AND "
                  "\"maintenanceTicketStatus\" = 'Assigned'",
                  {user, id});
      // Another call started or moved the ticket after it was loaded. Stopping here keeps the
      // start time already recorded.
      if (n == 0) throw core::Error::refusal(codes::kTicketNotStartable);
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, \"maintenanceRequestUserId\" "
              "= ?, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" = ?",
              {std::string(states::repair_request::targetOf(states::repair_request::kStartWork)), user, t.requestId});
      touchMaintenanceRequestInRepairAtTx(w.ctx(), tx, t.requestId, uid);
      return;
    }
    if (t.status != states::maintenance_ticket::kInWork) throw core::Error::refusal(codes::kTicketNotSubmittable);
    // Read afresh in this transaction, so the checks judge the work texts as they are now. The
    // left join lets a ticket without its request through with branch 0.
    auto r = tx.query_row(w.ctx(),
                          "SELECT t.\"maintenanceTicketDiagnosedFault\", t.\"maintenanceTicketActionsTaken\", "
                          "t.\"maintenanceTicketTestResult\", COALESCE(r.\"maintenanceRequestBranchId\", 0) FROM "
                          "\"maintenanceTicket\" t LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                          "t.\"maintenanceTicketMaintenanceRequestId\" WHERE t.\"maintenanceTicketId\" = ?",
                          {id});
    if (!r) notFound();
    // A text of spaces counts as missing. The checks run in a fixed order, diagnosis, actions,
    // test and pending materials, and only the first failure is reported.
    if (core::text::trimmed(r->opt_string(0).value_or("")).empty())
      throw core::Error::refusal(codes::kDiagnosisRequired);
    if (core::text::trimmed(r->opt_string(1).value_or("")).empty()) throw core::Error::refusal(codes::kActionsRequired);
    const std::string test = core::text::trimmed(r->opt_string(2).value_or(""));
    // Where the branch requires a test, only "Passed" and "NotApplicable" let the ticket through,
    // in exactly this spelling; "Failed" or an empty result is refused. Without that setting the
    // result is not looked at.
    if (maintenanceRepairRequireTestPassed(w.ctx(), tx, r->get_int64(3)) && test != "Passed" && test != "NotApplicable")
      throw core::Error::refusal(codes::kTestPassedRequired);
    // The lines of a material request are meant for a ticket in work, so one still pending holds
    // the submit back.
    if (ticketPendingMaterialRequestTx(w.ctx(), tx, id)) throw core::Error::refusal(codes::kPendingMaterialRequest);
    const int64_t n = tx.exec(w.ctx(),
                              "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'Submitted', "
                              "\"maintenanceTicketSubmittedAt\" = CURRENT_TIMESTAMP, \"maintenanceTicketUserId\" = ?, "
                              "\"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceTicketId\" = ? AND "
                              "\"maintenanceTicketStatus\" = 'InWork'",
                              {user, id});
    if (n == 0) throw core::Error::refusal(codes::kTicketNotSubmittable);
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, \"maintenanceRequestUserId\" "
            "= ?, \"maintenanceRequestDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" = ?",
            {std::string(states::repair_request::targetOf(states::repair_request::kSubmit)), user, t.requestId});
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace

void StartMaintenanceTicket(http::Ctx& c) { transition(c, true); }
void SubmitMaintenanceTicket(http::Ctx& c) { transition(c, false); }

// Closes a ticket without a repair: the fitted parts go back to custody, the ticket becomes
// ReturnedUnrepaired and the request follows, all in one transaction. It is open to tickets that
// are Assigned or InWork.
void ReturnMaintenanceTicketUnrepaired(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const nlohmann::json j = objectBody(c, "invalidBody");
  std::string reason;
  if (!handler::readText(j, "returnReason", reason)) throw core::Error::refusal(codes::kInvalidBody);
  reason = core::text::trimToVarchar222(reason);
  // Tested after trimming, so a reason made of spaces is refused like a missing one.
  if (reason.empty()) throw core::Error::refusal(codes::kReturnReasonRequired);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const MaintenanceTicketRow t = loadTicket(w, id);
  if (t.status != states::maintenance_ticket::kAssigned && t.status != states::maintenance_ticket::kInWork)
    throw core::Error::refusal(codes::kTicketNotReturnable);
  assertTicketTechnicianOrCoordinator(w.user(), t.technicianUserId);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    auto b = tx.query_row(w.ctx(),
                          "SELECT COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                          "\"maintenanceRequestId\" = ?",
                          {t.requestId});
    // A missing request row gives branch 0 and does not stop the return.
    const int64_t branch = b ? b->get_int64(0) : 0;
    // The parts are returned before the status condition is tested. If the UPDATE below then finds
    // no row, the throw undoes this step too, so parts are not given back for a ticket that stays
    // as it was.
    asRule([&] { restoreTicketMaterialLinesToCustodyTx(w.ctx(), tx, id, branch, uid); });
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'ReturnedUnrepaired', "
                "\"maintenanceTicketReturnReason\" = ?, \"maintenanceTicketReturnedAt\" = CURRENT_TIMESTAMP, "
                "\"maintenanceTicketUserId\" = ?, \"maintenanceTicketDateTime\" = CURRENT_TIMESTAMP WHERE "
                "\"maintenanceTicketId\" = ? AND \"maintenanceTicketStatus\" IN ('Assigned', 'InWork')",
                {reason, user, id});
    if (n == 0) throw core::Error::refusal(codes::kTicketNotReturnable);
    // The reason is written to the request as well as the ticket, so it can be read from either.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = ?, "
            "\"maintenanceRequestReturnedReason\" = ?, \"maintenanceRequestUserId\" = ?, \"maintenanceRequestDateTime\" = "
            "CURRENT_TIMESTAMP WHERE \"maintenanceRequestId\" = ?",
            {std::string(states::repair_request::targetOf(states::repair_request::kReturnUnrepaired)), reason, user,
             t.requestId});
  });
  c.json(200, {{"status", "ok"}});
}

// Lists the live charge lines and works out each total while reading; no total comes from the
// table. A line with no tax, or whose tax row is gone, counts as 0 percent.
void ListMaintenanceTicketChargeLines(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  const auto b = workbench(w, id);
  refuseOtherBranchRequest(w.branch(), b.branchID);
  OJ items = OJ::array();
  w.read([&](db::Tx& tx) {
    db::Rows rs = tx.query(
        w.ctx(),
        "SELECT l.\"maintenanceTicketChargeLineId\", COALESCE(l.\"maintenanceTicketChargeLineKind\", ''), "
        "COALESCE(l.\"maintenanceTicketChargeLineTxt\", ''), COALESCE(l.\"maintenanceTicketChargeLineQty\", 0), "
        "COALESCE(l.\"maintenanceTicketChargeLineUnitPrice\", 0), COALESCE(l.\"maintenanceTicketChargeLineDiscountAmount\", "
        "0), COALESCE(l.\"maintenanceTicketChargeLineTaxId\", 0), COALESCE(tx.\"taxPercent\", 0) FROM "
        "\"maintenanceTicketChargeLine\" l LEFT JOIN \"tax\" tx ON tx.\"taxId\" = l.\"maintenanceTicketChargeLineTaxId\" "
        "WHERE l.\"maintenanceTicketChargeLineMaintenanceTicketId\" = ? AND l.\"maintenanceTicketChargeLineIsDeleted\" IS "
        "DISTINCT FROM TRUE ORDER BY l.\"maintenanceTicketChargeLineId\"",
        {id});
    while (rs.next()) {
      // The discount is for the whole line, not for each unit, and comes off before tax. With 3 at
      // 50, a discount of 10 and 15 percent tax, the net is 140, the tax 21 and the total 161.
      const core::Decimal net = rs.get_decimal(4) * rs.get_decimal(3) - rs.get_decimal(5);
      const core::Decimal total = net + net * rs.get_decimal(7) / core::Decimal::from_int(100);
      items.push_back({{"id", rs.get_int64(0)},
                       {"maintenanceTicketId", id},
                       {"kind", rs.get_string(1)},
                       {"txt", rs.get_string(2)},
                       {"qty", num(rs.get_decimal(3))},
                       {"unitPrice", num(rs.get_decimal(4))},
                       {"discountAmount", num(rs.get_decimal(5))},
                       {"taxId", rs.get_int64(6)},
                       {"taxPercent", num(rs.get_decimal(7))},
                       {"lineTotal", num(total)}});
    }
  });
  c.json_text(200, OJ{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// Adds a labour or other charge to a ticket in work. The doubles read here only test the values;
// the amounts stored are read again from the body as exact decimals.
void CreateMaintenanceTicketChargeLine(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const nlohmann::json j = objectBody(c, "dataError");
  std::string kind, txt;
  std::optional<double> qty, price, discount;
  std::optional<int64_t> taxId;
  if (!handler::readText(j, "kind", kind) || !handler::readText(j, "txt", txt) || !handler::readNumber(j, "qty", qty) ||
      !handler::readNumber(j, "unitPrice", price) || !handler::readNumber(j, "discountAmount", discount) ||
      !handler::readInteger(j, "taxId", taxId))
    throw core::Error::refusal(codes::kDataError);
  const double p = price.value_or(0);
  // Refuses a negative price, and a positive one so small that it is practically nothing. Exactly
  // 0 passes as a free line.
  if (p < 0 || (p > 0 && p < 1e-9)) throw core::Error::refusal(codes::kInvalidAmount);
  handler::Work w(c);
  const auto b = workbench(w, id);
  requireTicketInWork(w, b);
  // A line without a price needs no price right, so a technician lacking it can still record the
  // work.
  if (p != 0 && !sessionAllowsMaintenancePriceEdit(w.user())) throw core::Error::refusal(codes::kForbiddenOperation);
  w.ensure(pos::ensurePosBranchSettingSchema);
  int64_t tax = taxId.value_or(0);
  // No tax given means the branch's default for labour. If that is also 0, or the id is too large
  // for the column, the line is stored without a tax.
  if (tax < 1) tax = maintenanceDefaultLaborTaxID(w.ctx(), w.db(), b.branchID);
  kind = core::text::trimmed(kind);
  if (kind.empty()) kind = "Labor";
  // A missing, zero or negative quantity is not refused: it is stored as 1, so a charge can be
  // entered with only a price.
  const double q = qty.value_or(0);
  // Until the commit below, a throw drops the transaction and the line with it.
  db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_write());
  auto r = tx.query_row(
      w.ctx(),
      "INSERT INTO \"maintenanceTicketChargeLine\" (\"maintenanceTicketChargeLineMaintenanceTicketId\", "
      "\"maintenanceTicketChargeLineKind\", \"maintenanceTicketChargeLineTxt\", \"maintenanceTicketChargeLineQty\", "
      "\"maintenanceTicketChargeLineUnitPrice\", \"maintenanceTicketChargeLineDiscountAmount\", "
      "\"maintenanceTicketChargeLineTaxId\", \"maintenanceTicketChargeLineIsDeleted\", "
      "\"maintenanceTicketChargeLineUserId\", \"maintenanceTicketChargeLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, "
      "FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"maintenanceTicketChargeLineId\"",
      {id, core::text::trimToVarchar222(kind), core::text::trimToVarchar222(txt),
       q <= 1e-9 ? core::Decimal::from_int(1) : handler::decimalOr(j, "qty"), handler::decimalOr(j, "unitPrice"),
       handler::decimalOr(j, "discountAmount"),
       tax > 0 && handler::fitsIntegerColumn(tax) ? db::Value(tax) : db::Value(), handler::writerID(w.user().ID)});
  if (!r) handler::failNoRows();
  tx.commit();
  c.json_text(200, OJ{{"status", "ok"}, {"id", r->get_int64(0)}}.dump());
}

// Flags a charge line as deleted and keeps the row. No stock is involved, unlike with material
// lines.
void DeleteMaintenanceTicketChargeLine(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  const int64_t line = parsePositiveIDParam(c, "lineId");
  handler::Work w(c);
  const auto b = workbench(w, id);
  requireTicketInWork(w, b);
  const int64_t n = w.write([&](db::Tx& tx) {
    // An id the column cannot hold counts as zero changed rows and ends as not found below.
    if (!handler::fitsIntegerColumn(line)) return int64_t{0};
    return tx.exec(w.ctx(),
                   "UPDATE \"maintenanceTicketChargeLine\" SET \"maintenanceTicketChargeLineIsDeleted\" = TRUE, "
                   "\"maintenanceTicketChargeLineUserId\" = ?, \"maintenanceTicketChargeLineDateTime\" = "
                   "CURRENT_TIMESTAMP WHERE \"maintenanceTicketChargeLineId\" = ? AND "
                   "\"maintenanceTicketChargeLineMaintenanceTicketId\" = ? AND \"maintenanceTicketChargeLineIsDeleted\" "
                   "IS DISTINCT FROM TRUE",
                   {handler::writerID(w.user().ID), line, id});
  });
  // The UPDATE also asks for the ticket's id and a live line, so a line of another ticket and one
  // already deleted both end here.
  if (n != 1) notFound();
  c.json(200, {{"status", "ok"}});
}

// Only works out the figure and stores nothing; the transaction is read only and ends with its
// block.
void GetMaintenanceTicketSuggestRepairAmount(http::Ctx& c) {
  const int64_t id = parsePositiveIDParam(c, "id");
  handler::Work w(c);
  const auto b = workbench(w, id);
  refuseOtherBranchRequest(w.branch(), b.branchID);
  core::Decimal s;
  {
    db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_only());
    s = computeTicketSuggestRepairAmountTx(w.ctx(), tx, id);
  }
  c.json_text(200, OJ{{"status", "ok"}, {"suggestRepairAmount", num(s)}}.dump());
}

// Shows what billing a request would come to; the id is the request's, not the ticket's. When the
// ticket has workbench lines, they go through the invoice line builder and the sales normalizer,
// which give lines, tax and net total. Otherwise only a suggested amount is returned. Both ways
// end in the comparison with the estimate.
void GetMaintenanceInvoicePreview(http::Ctx& c) {
  const auto pid = core::text::parse_int64(core::text::trimmed(c.param("id")));
  // Parsed here and not by parsePositiveIDParam, so that a malformed id gets this route's own
  // code.
  if (!pid || *pid < 1) throw core::Error::refusal(codes::kNotFoundAt400);
  const int64_t id = *pid;
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  w.ensure(pos::ensurePosBranchSettingSchema);
  if (!handler::fitsIntegerColumn(id)) notFound();
  // The deposit is chosen in the query. An applied amount above 0 wins, say 120. Otherwise a
  // deposit of 200 with an invoice and 50 refunded counts as 150, and one without an invoice
  // counts as 0.
  auto r =
      w.db()->query_row(w.ctx(),
                        "SELECT COALESCE(\"maintenanceRequestReceiptNo\", ''), "
                        "IIF(COALESCE(\"maintenanceRequestDepositAppliedAmount\", 0) > 0, "
                        "\"maintenanceRequestDepositAppliedAmount\", "
                        "IIF(COALESCE(\"maintenanceRequestDepositSalesInvoiceId\", 0) > 0, "
                        "COALESCE(\"maintenanceRequestDepositAmount\", 0) - "
                        "COALESCE(\"maintenanceRequestDepositRefundedAmount\", 0), 0)), "
                        "COALESCE(\"maintenanceRequestEstimatedCost\", 0), COALESCE(\"maintenanceRequestCustomerId\", "
                        "0), COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                        "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) notFound();
  const std::string receipt = r->get_string(0);
  // What billing would take: the applied part once billed, else the paid
  // deposit not refunded.
  core::Decimal deposit = r->get_decimal(1);
  const core::Decimal estimate = r->get_decimal(2);
  // More refunded than paid in would give a negative deposit, which is taken as none.
  if (deposit.micros() < 0) deposit = core::Decimal();
  const int64_t customer = r->get_int64(3), branch = r->get_int64(4);
  // Read only and never committed: the preview writes nothing.
  db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_only());
  const int64_t ticket = loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id);
  bool itemized = false;
  if (ticket > 0) {
    // If the lines cannot be examined, the preview goes on as not itemized and does not fail.
    try {
      itemized = ticketHasWorkbenchLinesTx(w.ctx(), tx, ticket);
    } catch (const std::exception&) {
      itemized = false;
    }
  }
  OJ out{{"status", "ok"}, {"itemized", itemized}, {"depositApplied", num(deposit)}};
  core::Decimal repair;
  if (!itemized) {
    if (ticket > 0) {
      try {
        // repair starts at 0, so the larger of the two keeps a negative suggestion out. When the
        // calculation fails, the amount stays 0 and the reply is still sent.
        repair = std::max(repair, computeTicketSuggestRepairAmountTx(w.ctx(), tx, ticket));
      } catch (const std::exception&) {
      }
    }
    out["repairAmount"] = num(repair);
    out["netTotal"] = 0;
  } else {
    const MaintenanceTicketWarrantyFields wf = loadMaintenanceTicketWarrantyTx(w.ctx(), tx, ticket);
    const MaintenanceRepairInvoiceLines built =
        asRule([&] { return buildMaintenanceRepairInvoiceLinesTx(w.ctx(), tx, ticket, receipt, deposit, wf); });
    // Filled in memory only, as input for the normalizer. Customer, branch and currency are set
    // only when above 0, so an unknown one stays unset and is not passed as 0.
    sales::SalesInvoiceWriteRequest req;
    req.salesChannel = "MaintenanceRepair";
    req.fulfillmentMode = "Immediate";
    if (customer > 0) req.customerId = customer;
    if (branch > 0) req.branchId = branch;
    int64_t currency = 0;
    // A currency that cannot be determined leaves the field unset and does not end the preview
    // here.
    try {
      currency = handler::pickDocumentCurrencyID(w.ctx(), tx, {.branchID = branch});
    } catch (const std::exception&) {
    }
    if (currency > 0) req.currencyId = currency;
    req.exchangeRate = core::Decimal::from_int(1);
    req.docDate = core::formatDBTimeRFC3339(handler::wallNowTime());
    req.lines = built.lines;
    const sales::SalesInvoiceNorm n =
        asRule([&] { return sales::normalizeSalesInvoiceWrite(w.ctx(), tx, req, 0, true); });
    // Taken over so that the estimate comparison below works on the same amount in both cases.
    repair = built.repairAmount;
    out["repairAmount"] = num(built.repairAmount);
    out["warrantyCostAmount"] = num(built.warrantyCost);
    out["netTotal"] = num(n.netTotal);
    out["taxTotal"] = num(n.taxTotal);
    out["subtotal"] = num(n.subtotal);
    out["warranty"] = {{"source", wf.Source}, {"scope", wf.Scope}, {"reason", wf.Reason}};
    out["warrantyChargeTarget"] =
        maintenanceWarrantyChargeTarget(wf.Source, loadCustomerDeviceAgentPartyAccountForRequestTx(w.ctx(), tx, id));
    // The cost right is asked once, and without it the lines carry no cost key at all. The other
    // amounts are shown either way.
    const bool costs = auth::OperationAllowed(w.user(), "maintenance.cost.view");
    OJ lines = OJ::array();
    for (const auto& l : n.lines) {
      OJ line{{"lineKind", l.write.lineKind},
              {"txt", l.txt},
              {"code", l.code},
              {"qty", num(l.write.qty)},
              {"unitPrice", num(l.write.unitPrice.rounded())},
              {"lineNet", num(l.lineNet)},
              {"lineTax", num(l.lineTax)},
              {"lineTotal", num(l.lineTotal)}};
      if (costs) line["cost"] = num(l.cost);
      lines.push_back(std::move(line));
    }
    out["lines"] = std::move(lines);
  }
  const int64_t warn = maintenanceRepairEstimateVarianceWarnPercent(w.ctx(), tx, branch);
  double variance = 0;
  bool warning = false;
  // An estimate of 200 and a repair of 250 give 25 percent, which warns at a limit of 20 but not
  // at 30. The small tolerance lets a variance exactly at the limit warn despite floating point
  // error. A limit of 0 turns the warning off while the percentage is still reported. With no
  // estimate, or a repair within it, both stay at zero and false.
  if (estimate.micros() > 0 && repair.micros() > estimate.micros()) {
    variance = (repair - estimate).to_double() / estimate.to_double() * 100.0;
    warning = warn > 0 && variance >= static_cast<double>(warn) - 1e-9;
  }
  out["estimatedCost"] = num(estimate);
  out["estimateVariancePercent"] = variance;
  out["estimateVarianceWarn"] = warning;
  out["estimateVarianceWarnPercent"] = warn;
  c.json_text(200, out.dump());
}

}  // namespace qorvan::workshop
