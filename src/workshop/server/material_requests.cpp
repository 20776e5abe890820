// Material request records: the list, the detail, the creation, and the two
// look-ups the request form makes first.
#include "handler/document_writes.hpp"
#include "masters/records.hpp"
#include "workshop/server/material_requests.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "auth/permission_tokens.hpp"
#include "auth/user_identity.hpp"
#include "catalog/item_schema.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "handler/app.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "ledger/journal_schema.hpp"
#include "sales/till/branch_settings.hpp"
#include "stock/stock_document_schema.hpp"
#include "workshop/server/list_page.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_request_rows.hpp"
#include "workshop/server/report_tallies.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/workbench.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "http/lists/list_skip.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

// Declared noreturn, so callers can use it as a plain statement and read an optional or a row
// straight after the check that guards it.
[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// A missing, blank or unreadable parameter comes back as 0. The callers here test for a value
// above 0, so branchId=abc acts as if no branch had been asked for.
int64_t queryInt(const http::Ctx& c, const char* name) {
  const auto v = core::text::parse_int64(core::text::trimmed(c.req().query_param(name).value_or("")));
  return v.value_or(0);
}

}  // namespace

// Stricter than queryInt: an id that is absent, unreadable or below 1 is refused with 400 and the
// caller's code. The upper range is not tested here, so a caller that binds the id to an integer
// column checks fitsIntegerColumn itself.
int64_t materialPathID(const http::Ctx& c, std::string_view name, const char* code) {
  const auto v = core::text::parse_int64(core::text::trimmed(c.param(name)));
  if (!v || *v < 1) throw core::Error::refusal(400, code);
  return *v;
}

// Counts the rows under the filter, then returns the filter's values followed by skip and page
// size. The caller's page query must therefore place its own two markers after the filter's, skip
// first and size second.
std::vector<db::Value> cappedListPage(const core::Context& ctx, db::Tx& tx, const std::string& fromWhere,
                                      const std::vector<db::Value>& params, http::ListQuery& q, int64_t& total) {
  auto n = tx.query_row(ctx, "SELECT COUNT(*)" + fromWhere, params);
  total = n ? n->get_int64(0) : 0;
  // Has to stand between the count, which it takes as input, and the two reads of q below.
  http::applyListAll(q, total);
  std::vector<db::Value> page = params;
  page.emplace_back(http::listSkip(q));
  page.emplace_back(q.PageSize);
  return page;
}

namespace {
// A user name that begins with the encryption prefix becomes an empty string, so a search does not
// match against encrypted text. Otherwise the user name is used, and the lookup name when the user
// name is NULL. An empty user name is not NULL and stays empty.
const std::string kStoredName = fmt::format(
    "CASE WHEN TRIM(COALESCE(tech.\"userName\", '')) STARTING WITH '{}' THEN '' ELSE "
    "COALESCE(tech.\"userName\", tech.\"userNameLookup\", '') END",
    auth::kEncryptedUsernamePrefix);
}  // namespace

// A view into the string above, so it must stay below it: objects of one source file are
// initialised in the order of their definitions.
const std::string_view kTechnicianStoredNameSearchSQL = kStoredName;

// Builds one bracketed condition that is true when at least one expression contains the search
// text. It adds one copy of the pattern to params for each expression: with one extra expression
// there are six markers and six values. The caller must append the returned text at the matching
// place among its other conditions, or markers and values no longer line up.
std::string custodySearchSQL(std::initializer_list<std::string_view> more, const std::string& search,
                             std::vector<db::Value>& params) {
  std::vector<std::string_view> exprs = {"i.\"itemCode\"", "i.\"itemTxt\""};
  exprs.insert(exprs.end(), more.begin(), more.end());
  for (std::string_view e : {kTechnicianStoredNameSearchSQL, std::string_view("empTech.\"accountCode\""),
                             std::string_view("empTech.\"accountTxt\"")})
    exprs.push_back(e);
  // Lowered here, with LOWER around each column below, so that the match ignores case.
  const std::string pattern = "%" + core::text::to_lower(search) + "%";
  std::string sql;
  for (std::string_view e : exprs) {
    // The first expression opens the bracket and the later ones join with OR. Without the bracket,
    // an OR would escape the conditions that stand before it in the WHERE clause.
    sql += sql.empty() ? " AND (" : " OR ";
    sql += "LOWER(" + std::string(e) + ") LIKE ?";
    params.emplace_back(pattern);
  }
  return sql + ")";
}

// The key is compared but not written into the SQL, while the column goes in as given, so callers
// must pass a column expression of their own and not request text. A direction other than exactly
// "desc" sorts ascending.
std::string technicianListOrder(std::string_view key, std::string column, const http::ListQuery& q) {
  if (key == "technician") column = std::string(kMaintenanceMaterialTechnicianLabelSQL);
  return column + (q.SortDir == "desc" ? " DESC" : " ASC");
}

// Narrows a list to a branch and a technician, adding each condition and its value together so
// that markers and values keep the same order. The two conditions come from the caller, since
// lists differ in the columns they filter on, and each must hold exactly one marker.
void addTechnicianScopeSQL(const http::Ctx& c, int64_t branchID, bool all, int64_t userID, const char* branchCondition,
                           const char* technicianCondition, std::string& where, std::vector<db::Value>& params) {
  const auto addInt = [&](const char* sql, int64_t v) {
    where += sql;
    // A number too large for the column is bound as -1. The condition stays in place, so an
    // impossible id does not widen the list to all rows.
    params.emplace_back(handler::fitsIntegerColumn(v) ? v : int64_t{-1});
  };
  if (branchID > 0) addInt(branchCondition, branchID);
  int64_t tech =
      core::text::parse_int64(core::text::trimmed(c.req().query_param("technicianUserId").value_or(""))).value_or(0);
  // Overrides the query parameter: without the right to see all, a user who asks for
  // technicianUserId=9 still gets the filter on his own id.
  if (!all) tech = userID;
  if (tech > 0) addInt(technicianCondition, tech);
}

// The ordered JSON type writes the keys in the order given here. Page and size are read from q, so
// call this after cappedListPage has worked on it.
std::string cappedListReply(OJ items, int64_t total, const http::ListQuery& q) {
  return OJ{
      {"status", "ok"}, {"items", std::move(items)}, {"page", q.Page}, {"pageSize", q.PageSize}, {"totalCount", total}}
      .dump();
}

void ensureMaintenanceMaterialRequestSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  stock::ensureWarehouseSchema(ctx, db);
  catalog::ensureItemSchema(ctx, db);
  pos::ensurePosBranchSettingSchema(ctx, db);
  ledger::ensureJournalSchema(ctx, db);
  ensureMaintenanceWave11Schema(ctx, db);
}

namespace {

// The list's count is the kept tally's; the tallies go through the
// workshop's chain again, whose steady checks the first step has just run.
void ensureMaterialRequestListSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureMaintenanceMaterialRequestSchemas(ctx, db);
  QORVAN_ENSURE_ONCE(ctx, db);
  ensureMaintenanceReportTallies(ctx, db);
}

}  // namespace

// Either approval permission is enough for a request of whichever technician. The create
// permission covers the user's own requests: user 7 may edit one whose technician is 7, but not
// one whose technician is 8. The test on the user id comes first, so an absent user with id 0
// cannot match a request without a technician.
bool maintenanceMaterialRequestEditAllowed(const session::UserInfo& user, int64_t technicianUserID) {
  if (user.ID < 1) return false;
  if (auth::OperationAllowed(user, "maintenance.materialRequest.approveAny") ||
      auth::OperationAllowed(user, "maintenance.materialRequest.approve"))
    return true;
  return auth::OperationAllowed(user, "maintenance.materialRequest.create") && technicianUserID == user.ID;
}

// An empty result means the line is malformed. Fields the readers accept but leave unset become 0
// and pass here; the creation later refuses a line whose item id or quantity is not positive.
std::optional<MaintenanceMaterialRequestLineWrite> MaintenanceMaterialRequestLineWrite::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  MaintenanceMaterialRequestLineWrite l;
  std::optional<int64_t> item, unit;
  std::optional<core::Decimal> qty;
  // An exception from a reader is turned into the same empty result as a refused field, so the
  // client gets the ordinary dataError answer.
  try {
    if (!handler::readInteger(j, "itemId", item) || !handler::readInteger(j, "unitId", unit) ||
        !handler::readDecimal(j, "qty", qty))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  l.itemID = item.value_or(0);
  l.unitID = unit.value_or(0);
  l.qty = qty.value_or(core::Decimal());
  return l;
}

// Checks the shape of the body, not its meaning: absent ids become 0, and the creation decides
// which of them it requires. One malformed line rejects the whole body, so a request is not stored
// with some of its lines silently dropped.
std::optional<MaintenanceMaterialRequestWrite> MaintenanceMaterialRequestWrite::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  MaintenanceMaterialRequestWrite w;
  std::optional<int64_t> request, ticket, warehouse, supply;
  if (!handler::readInteger(j, "maintenanceRequestId", request) ||
      !handler::readInteger(j, "maintenanceTicketId", ticket) || !handler::readInteger(j, "warehouseId", warehouse) ||
      !handler::readInteger(j, "supplyWarehouseId", supply) || !handler::readText(j, "notes", w.notes))
    return std::nullopt;
  w.requestID = request.value_or(0);
  w.ticketID = ticket.value_or(0);
  w.warehouseID = warehouse.value_or(0);
  w.supplyWarehouseID = supply.value_or(0);
  // The key is tested before it is read because indexing a const JSON object by a missing key is
  // undefined. Absent or null lines give an empty list, which the creation refuses as
  // materialLinesRequired, while a value that is not an array is a malformed body.
  if (j.contains("lines") && !j["lines"].is_null()) {
    if (!j["lines"].is_array()) return std::nullopt;
    for (const auto& l : j["lines"]) {
      auto line = MaintenanceMaterialRequestLineWrite::fromJSON(l);
      if (!line) return std::nullopt;
      w.lines.push_back(*line);
    }
  }
  return w;
}

// Unreadable JSON and JSON of the wrong shape both end in the same 400. Since refuse throws, w
// holds a value when it is moved out.
MaintenanceMaterialRequestWrite parseMaintenanceMaterialRequestWrite(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<MaintenanceMaterialRequestWrite> w;
  if (j) w = MaintenanceMaterialRequestWrite::fromJSON(*j);
  if (!w) refuse(400, "dataError");
  return std::move(*w);
}

// Builds the filter twice, over the live tables and over the kept tally, then reads the page in
// one of two ways. Without a search, and with an order the narrow join can supply, it picks the
// page's ids first and joins the remaining tables for those rows. Otherwise it sorts the full
// join. A new filter must be added to both conditions or must switch the tally off.
void ListMaintenanceMaterialRequests(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  std::string where =
      " WHERE m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE AND r.\"maintenanceRequestIsDeleted\" IS "
      "DISTINCT FROM TRUE";
  w.ensure(ensureMaterialRequestListSchemas);
  std::vector<db::Value> params;
  // The same conditions over the kept tally's columns, while every filter
  // has one there.
  std::string tallyWhere = " WHERE 1 = 1";
  std::vector<db::Value> tallyParams;
  // A search looks at text the tally conditions do not cover, so the kept count cannot be used for
  // it.
  bool tallied = q.Search.empty();
  // Adds an integer condition to both filters. A null tallySql says the tally has no matching
  // column; the tally is then given up for this call, because a count that ignored one filter
  // would be too high.
  const auto addInt = [&](const char* sql, const char* tallySql, int64_t v) {
    const int64_t bound = handler::fitsIntegerColumn(v) ? v : int64_t{-1};
    where += sql;
    params.emplace_back(bound);
    if (!tallySql) {
      tallied = false;
      return;
    }
    tallyWhere += tallySql;
    tallyParams.emplace_back(bound);
  };
  // Adds text alone. If the condition has a marker, the caller must push the value to both
  // parameter lists itself, as the status filter does.
  const auto addBoth = [&](const char* sql, const char* tallySql) {
    where += sql;
    tallyWhere += tallySql;
  };
  constexpr const char* kTallyBranch = " AND k.\"maintenanceMaterialRequestTallyBranchId\" = ?";
  // The session's branch and the branchId parameter are separate conditions joined by AND. A user
  // of branch 3 who asks for branchId=5 gets an empty list, not the rows of branch 5.
  if (w.branch() > 0) addInt(" AND r.\"maintenanceRequestBranchId\" = ?", kTallyBranch, w.branch());
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  if (!status.empty()) {
    addBoth(" AND m.\"maintenanceMaterialRequestStatus\" = ?", " AND k.\"maintenanceMaterialRequestTallyStatus\" = ?");
    // A status longer than a text column can hold is replaced by an empty string before it is
    // bound. The tally receives the same bound value on the next line.
    params.emplace_back(status.size() > handler::kTextColumnChars ? std::string() : status);
    tallyParams.push_back(params.back());
  }
  if (const int64_t t = queryInt(c, "maintenanceTicketId"); t > 0)
    addInt(" AND m.\"maintenanceMaterialRequestMaintenanceTicketId\" = ?", nullptr, t);
  if (const int64_t b = queryInt(c, "branchId"); b > 0)
    addInt(" AND r.\"maintenanceRequestBranchId\" = ?", kTallyBranch, b);
  // A value other than none, draft or posted adds no condition. In the narrow join below, a
  // deleted transfer is excluded by the join condition and leaves NULLs, so its request is found
  // under "none".
  const std::string linked =
      core::text::ascii_lower(core::text::trimmed(c.req().query_param("linkedTransferStatus").value_or("")));
  if (linked == "none")
    addBoth(" AND st.\"stockTransferId\" IS NULL", " AND k.\"maintenanceMaterialRequestTallyTransfer\" = 0");
  else if (linked == "draft")
    addBoth(" AND st.\"stockTransferStatus\" = 'Draft'",
            " AND k.\"maintenanceMaterialRequestTallyTransferStatus\" = 'Draft'");
  else if (linked == "posted")
    addBoth(" AND st.\"stockTransferStatus\" = 'Posted'",
            " AND k.\"maintenanceMaterialRequestTallyTransferStatus\" = 'Posted'");
  // Awaiting means pending with no posted transfer: no transfer at all, or one whose status is
  // anything else, NULL included. It is added to the status filter, so together with a status
  // other than Pending the list is empty.
  const bool awaiting =
      core::text::equal_fold(core::text::trimmed(c.req().query_param("awaitingExecution").value_or("")), "true");
  if (awaiting)
    addBoth(
        " AND m.\"maintenanceMaterialRequestStatus\" = 'Pending' AND (st.\"stockTransferId\" IS NULL OR "
        "st.\"stockTransferStatus\" IS DISTINCT FROM 'Posted')",
        " AND k.\"maintenanceMaterialRequestTallyStatus\" = 'Pending' AND "
        "(k.\"maintenanceMaterialRequestTallyTransfer\" = 0 OR "
        "k.\"maintenanceMaterialRequestTallyTransferStatus\" IS DISTINCT FROM 'Posted')");
  // These expressions use the technician and party tables, which the narrow join does not have.
  // That is why a search goes through the full join, for the count as well as the page.
  if (!q.Search.empty()) {
    const std::string_view exprs[] = {"r.\"maintenanceRequestReceiptNo\"", kTechnicianStoredNameSearchSQL,
                                      "empTech.\"accountCode\"", "empTech.\"accountTxt\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  // The requested sort key selects one of the fixed expressions below and is not itself put into
  // the SQL. An unknown or empty key leaves the order by id.
  std::string key = core::text::ascii_lower(q.SortBy);
  std::string order = "m.\"maintenanceMaterialRequestId\"";
  // Turned off for the warehouse and technician orders, whose tables the narrow join lacks. The
  // receipt number can stay, as the maintenance request is part of that join.
  bool leanOrder = true;
  if (key == "status") order = "m.\"maintenanceMaterialRequestStatus\"";
  else if (key == "receipt" || key == "receiptno") order = "r.\"maintenanceRequestReceiptNo\"";
  else if (key == "warehouse") order = "w.\"warehouseTxt\"", leanOrder = false;
  else if (key == "technician") order = std::string(kMaintenanceMaterialTechnicianLabelSQL), leanOrder = false;
  const std::string dir = q.SortDir == "desc" ? " DESC" : " ASC";
  OJ items = OJ::array();
  int64_t total = 0, tallyRows = 0;
  w.read([&](db::Tx& tx) {
    // Without a search the filters need the request and its transfer alone:
    // the count and the page's ids read those, and only the page's rows
    // join the warehouses, the technician and his party.
    static const std::string table = " FROM \"maintenanceMaterialRequest\" m";
    static const std::string lean =
        table +
        " JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
        "m.\"maintenanceMaterialRequestMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM "
        "TRUE LEFT JOIN \"stockTransfer\" st ON st.\"stockTransferId\" = m.\"maintenanceMaterialRequestStockTransferId\" "
        "AND st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE";
    // The ids query further down cuts the opening table text off this string by its length to join
    // the rest to the chosen ids. The shared FROM text must therefore begin with exactly the text
    // in table, alias included.
    const std::string full(kMaintenanceMaterialRequestFromSQL);
    const bool narrow = q.Search.empty();
    std::optional<int64_t> kept;
    // When the tally cannot answer, kept stays empty. The call also reports through tallyRows how
    // many tally rows it met, which is used after the read.
    if (tallied) kept = materialRequestTallyCountTx(w.ctx(), tx, tallyWhere, tallyParams, &tallyRows);
    const auto page = workshopListPage(w.ctx(), tx, (narrow ? lean : full) + where, params, q, total, kept);
    // Leaves items an empty array, and the reply still carries the total.
    if (!page) return;
    if (narrow && leanOrder) {
      // An order of the material request alone reads it first, its request
      // and transfer by key, down the primary key or the (status, id) index
      // when one status is asked; the id is named once at the end, or the
      // order no longer matches the index.
      static const std::string idColumn = "m.\"maintenanceMaterialRequestId\"",
                               statusColumn = "m.\"maintenanceMaterialRequestStatus\"";
      // The left join keeps the material request as the first table read, where an inner join
      // would let the optimiser start from the maintenance request. The IS NOT NULL test added to
      // the ids query then removes the rows whose request is deleted, which gives the inner join's
      // result again.
      static const std::string materialFirst =
          table +
          " LEFT JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
          "m.\"maintenanceMaterialRequestMaintenanceRequestId\" AND r.\"maintenanceRequestIsDeleted\" IS "
          "DISTINCT FROM TRUE LEFT JOIN \"stockTransfer\" st ON st.\"stockTransferId\" = "
          "m.\"maintenanceMaterialRequestStockTransferId\" AND st.\"stockTransferIsDeleted\" IS DISTINCT FROM TRUE";
      const bool alone = order == idColumn || order == statusColumn;
      std::string idsOrder = idColumn + dir;
      // With a single status asked, putting the status before the id does not change the sequence,
      // as the status is equal in all rows, but it matches the index. For example, status=Pending
      // with a descending id order gives status DESC, id DESC. An order by receipt number takes
      // the branch below and uses the id to settle ties.
      if (order == statusColumn || (alone && (awaiting || !status.empty())))
        idsOrder = statusColumn + dir + ", " + idsOrder;
      else if (!alone) idsOrder = order + dir + ", " + idsOrder;
      // The page's size and skip bound, so that every page shares one
      // prepared statement; no parameter comes before them.
      const std::string ids = "SELECT FIRST ? SKIP ? m.\"maintenanceMaterialRequestId\" AS \"pageId\", " + order +
                              " AS \"pageOrder\"" + (alone ? materialFirst : lean) + where +
                              (alone ? " AND r.\"maintenanceRequestId\" IS NOT NULL" : "") + " ORDER BY " + idsOrder;
      // The outer query sorts again, because joining the chosen ids to the other tables does not
      // guarantee their order. The parameters come from listPageParams and not from page, since
      // the size and skip markers stand before the filter's here.
      db::Rows rs = tx.query(w.ctx(),
                             std::string(kMaintenanceMaterialRequestSelectSQL) + " FROM (" + ids +
                                 ") p JOIN \"maintenanceMaterialRequest\" m ON m.\"maintenanceMaterialRequestId\" = "
                                 "p.\"pageId\"" +
                                 full.substr(table.size()) + " ORDER BY p.\"pageOrder\"" + dir +
                                 ", m.\"maintenanceMaterialRequestId\"" + dir,
                             org::listPageParams(q, params));
      while (rs.next()) items.push_back(maintenanceMaterialRequestRowJSON(rs));
      return;
    }
    // The route for searches and for orders by warehouse or technician. Its markers for skip and
    // size come last, which is the layout page holds.
    db::Rows rs = tx.query(w.ctx(),
                           std::string(kMaintenanceMaterialRequestSelectSQL) + full + where + " ORDER BY " + order +
                               dir + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                           *page);
    while (rs.next()) items.push_back(maintenanceMaterialRequestRowJSON(rs));
  });
  // Done after the read has ended and handed to the background runner, so folding an overgrown
  // tally is not part of the list's own transaction.
  if (tallyRows > kTallyFoldRows) foldMaintenanceReportTalliesLater(w.ctx(), w.app().background, w.db());
  c.json_text(200, workshopListReply(std::move(items), total, q));
}

void GetMaintenanceMaterialRequest(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  // An id beyond the column's range cannot belong to a stored row, so it gets the same 404 as an
  // unknown one without being bound to a query.
  if (!handler::fitsIntegerColumn(id)) refuse(404, "notFound");
  OJ row, lines = OJ::array();
  // The row, its branch and its lines are read in one transaction. A refusal inside throws before
  // the reply is built, so nothing already loaded is sent.
  w.read([&](db::Tx& tx) {
    db::Rows rs = tx.query(w.ctx(),
                           std::string(kMaintenanceMaterialRequestSelectSQL) +
                               std::string(kMaintenanceMaterialRequestAnyFromSQL) +
                               " WHERE m.\"maintenanceMaterialRequestId\" = ? AND "
                               "m.\"maintenanceMaterialRequestIsDeleted\" IS DISTINCT FROM TRUE",
                           {id});
    if (!rs.next()) refuse(404, "notFound");
    // This join does not test whether the maintenance request is deleted, so the branch is still
    // found when the parent has been deleted. If no row comes back, the check below receives
    // branch 0.
    auto owner =
        tx.query_row(w.ctx(),
                     "SELECT COALESCE(r.\"maintenanceRequestBranchId\", 0) FROM \"maintenanceMaterialRequest\" m "
                     "JOIN \"maintenanceRequest\" r ON r.\"maintenanceRequestId\" = "
                     "m.\"maintenanceMaterialRequestMaintenanceRequestId\" WHERE m.\"maintenanceMaterialRequestId\" = ?",
                     {id});
    // Another branch's request is not read, as the list does not show it.
    assertMaintenanceMaterialRequestBranch(w.branch(), owner ? owner->get_int64(0) : 0);
    row = maintenanceMaterialRequestRowJSON(rs);
    lines = loadMaintenanceMaterialRequestLinesJSON(w.ctx(), tx, id);
  });
  c.json_text(200, OJ{{"status", "ok"}, {"materialRequest", std::move(row)}, {"lines", std::move(lines)}}.dump());
}

// Settles everything that can be refused without writing first: body, maintenance request, branch,
// ticket, warehouses and lines. Then one transaction stores the header and the lines and checks
// the stock. The order of the checks decides which code a body with several mistakes gets.
void CreateMaintenanceMaterialRequest(http::Ctx& c) {
  MaintenanceMaterialRequestWrite body = parseMaintenanceMaterialRequestWrite(c);
  if (body.requestID < 1) refuse(400, "requestRequired");
  if (body.lines.empty()) refuse(400, "materialLinesRequired");
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  const int64_t uid = w.user().ID;
  if (!handler::fitsIntegerColumn(body.requestID)) refuse(404, "notFound");
  // Both subqueries use the same filter and the same order by id, so the ticket and the technician
  // come from the same row, the oldest id not deleted. Change them together. Without a ticket both
  // are NULL and become 0 below.
  auto r = w.db()->query_row(
      w.ctx(),
      "SELECT COALESCE(r.\"maintenanceRequestStatus\", ''), COALESCE(r.\"maintenanceRequestBranchId\", 0), "
      "(SELECT FIRST 1 t.\"maintenanceTicketId\" FROM \"maintenanceTicket\" t WHERE t.\"maintenanceTicketMaintenanceRequestId\" "
      "= r.\"maintenanceRequestId\" AND t.\"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE ORDER BY "
      "t.\"maintenanceTicketId\"), (SELECT FIRST 1 t.\"maintenanceTicketTechnicianUserId\" FROM \"maintenanceTicket\" t "
      "WHERE t.\"maintenanceTicketMaintenanceRequestId\" = r.\"maintenanceRequestId\" AND t.\"maintenanceTicketIsDeleted\" "
      "IS DISTINCT FROM TRUE ORDER BY t.\"maintenanceTicketId\") FROM \"maintenanceRequest\" r WHERE "
      "r.\"maintenanceRequestId\" = ? AND r.\"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
      {body.requestID});
  if (!r) refuse(404, "notFound");
  const std::string status = r->get_string(0);
  const int64_t branch = r->get_int64(1);
  int64_t ticket = r->opt_int64(2).value_or(0), tech = r->opt_int64(3).value_or(0);
  if (!core::text::equal_fold(status, "InRepair") && !core::text::equal_fold(status, "Submitted") &&
      !core::text::equal_fold(status, "Approved"))
    refuse(400, "materialRequestNotAllowed");
  // The branch tested is the one stored on the maintenance request; the body has no say in it.
  refusingCodes(403, {"forbiddenOperation"}, [&] { assertMaintenanceMaterialRequestBranch(w.branch(), branch); });
  if (body.ticketID > 0) {
    std::optional<db::Row> t;
    if (handler::fitsIntegerColumn(body.ticketID))
      t = w.db()->query_row(w.ctx(),
                            "SELECT COALESCE(\"maintenanceTicketMaintenanceRequestId\", 0), "
                            "COALESCE(\"maintenanceTicketTechnicianUserId\", 0) FROM \"maintenanceTicket\" WHERE "
                            "\"maintenanceTicketId\" = ? AND \"maintenanceTicketIsDeleted\" IS DISTINCT FROM TRUE",
                            {body.ticketID});
    // An unknown, deleted or out-of-range ticket gets the same answer as one that belongs to
    // another request.
    if (!t || t->get_int64(0) != body.requestID) refuse(400, "materialRequestTicketMismatch");
    ticket = body.ticketID;
    // A named ticket without a technician keeps the one found with the request. If that is missing
    // too, the current user becomes the technician below.
    if (t->get_int64(1) > 0) tech = t->get_int64(1);
  }
  if (tech < 1) tech = uid;
  int64_t warehouse = body.warehouseID;
  if (warehouse > 0) {
    // A warehouse the body names must be a usable one of the branch.
    refusingCodes(400, {"technicianWarehouseRequired"},
                  [&] { assertTechnicianWarehouseValidForBranch(w.ctx(), w.db(), warehouse, branch); });
  } else if (tech > 0) {
    // With no warehouse in the body, the technician's own is looked up, so the technician must be
    // settled before this point.
    warehouse =
        asWorkshopRefusal([&] { return resolveMaintenanceTechnicianWarehouseID(w.ctx(), w.db(), branch, tech); });
  }
  if (warehouse < 1) refuse(400, "warehouseRequired");
  // A negative supply warehouse is passed as 0, the same as one left out of the body.
  const int64_t supply = refusingCodes(400, {"warehouseRequired"}, [&] {
    return resolveMaintenanceMaterialRequestSupplyWarehouseID(w.ctx(), w.db(), branch,
                                                              std::max<int64_t>(0, body.supplyWarehouseID));
  });
  if (supply < 1) refuse(400, "warehouseRequired");
  if (supply == warehouse) refuse(400, "warehousesMustDiffer");
  // A quantity missing from the body was read as zero and is refused here. All lines are tested
  // before the first item is loaded.
  for (const auto& l : body.lines)
    if (l.itemID < 1 || l.qty.micros() <= 0) refuse(400, "invalidAmount");
  // Kept in step with body.lines: snaps[i] describes lines[i], and the write below pairs them by
  // index. They are loaded before the transaction, so a rerun of the write uses the same units and
  // rates.
  std::vector<MaintenanceItemSaleSnapshot> snaps;
  for (const auto& l : body.lines)
    snaps.push_back(refusingCodes(400, {"invalidItem"}, [&] {
      return loadMaintenanceItemSaleSnapshot(w.ctx(), w.db(), l.itemID, l.unitID);
    }));
  // The function may run again after a conflict, so it must not change anything outside its
  // transaction. It reads body, snaps and the settled ids, and hands the new id back as its
  // result.
  const int64_t id = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // A request without a ticket is stored with NULL in the ticket column, not 0. The row starts
    // as Pending, the status the list's awaitingExecution filter looks for.
    auto h =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"maintenanceMaterialRequest\" (\"maintenanceMaterialRequestMaintenanceRequestId\", "
                     "\"maintenanceMaterialRequestMaintenanceTicketId\", \"maintenanceMaterialRequestTechnicianUserId\", "
                     "\"maintenanceMaterialRequestWarehouseId\", \"maintenanceMaterialRequestSupplyWarehouseId\", "
                     "\"maintenanceMaterialRequestStatus\", \"maintenanceMaterialRequestNotes\", "
                     "\"maintenanceMaterialRequestIsDeleted\", \"maintenanceMaterialRequestUserId\", "
                     "\"maintenanceMaterialRequestDateTime\") VALUES (?, ?, ?, ?, ?, 'Pending', ?, FALSE, ?, "
                     "CURRENT_TIMESTAMP) RETURNING \"maintenanceMaterialRequestId\"",
                     {body.requestID, ticket > 0 ? db::Value(ticket) : db::Value(), handler::writerID(tech), warehouse,
                      supply, core::text::trimmed(body.notes), handler::writerID(uid)});
    if (!h) handler::failNoRows();
    const int64_t mr = h->get_int64(0);
    for (size_t i = 0; i < body.lines.size(); ++i) {
      const auto& l = body.lines[i];
      // Stock is checked in the supply warehouse on the converted quantity, while the line keeps
      // the quantity as entered: 2 of a unit with a rate of 12 checks for 24 and stores 2. The
      // stored unit is the snapshot's, not the body's.
      refusingCodes(400, {"insufficientStock"}, [&] {
        ensureMaintenanceMaterialStockTx(w.ctx(), tx, l.itemID, supply, l.qty * snaps[i].conversionRate);
      });
      insertMaintenanceMaterialRequestLineTx(w.ctx(), tx, mr, l.itemID, snaps[i].unitID, l.qty, uid);
    }
    return mr;
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

// Works out what the form should start with for the current user and writes no material request.
// The creation makes its own checks on whatever the form sends back.
void GetMaintenanceMaterialRequestCreateDefaults(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  const int64_t uid = w.user().ID;
  if (uid < 1) refuse(401, "unauthorized");
  const int64_t branch = w.branch();
  const int64_t warehouse =
      asWorkshopRefusal([&] { return resolveMaintenanceTechnicianWarehouseID(w.ctx(), w.db(), branch, uid); });
  const std::string warehouseTxt = warehouseTxtByID(w.ctx(), w.db(), warehouse);
  const auto tickets = listOpenMaintenanceTicketsForTechnician(w.ctx(), w.db(), branch, uid);
  // The form needs exactly one open ticket to fill in the request. None and several are refused
  // with different codes, so the user can be told which it is.
  if (tickets.empty()) refuse(400, "maintenanceOpenTicketRequiredForMaterialRequest");
  if (tickets.size() > 1) refuse(400, "maintenanceMultipleOpenTicketsForMaterialRequest");
  const auto& t = tickets.front();
  // The supply warehouse follows the branch of the ticket, while the technician's warehouse above
  // was resolved for the session's branch.
  const int64_t supply = resolveMaintenanceMaterialSupplyFromWarehouseID(w.ctx(), w.db(), t.branchID);
  if (supply < 1) refuse(400, "warehouseRequired");
  if (supply == warehouse) refuse(400, "warehousesMustDiffer");
  c.json_text(200, OJ{{"status", "ok"},
                      {"maintenanceRequestId", t.requestID},
                      {"requestReceiptNo", t.requestReceiptNo},
                      {"maintenanceTicketId", t.ticketID},
                      {"warehouseId", warehouse},
                      {"warehouseTxt", warehouseTxt},
                      {"supplyWarehouseId", supply},
                      {"supplyWarehouseTxt", warehouseTxtByID(w.ctx(), w.db(), supply)}}
                       .dump());
}

// Looks up the warehouse of the technician named in the query, for the session's branch. A
// maintenance request id is optional and serves as a check that the request is in that same
// branch; it does not change the branch used.
void GetMaintenanceTechnicianWarehouse(http::Ctx& c) {
  const int64_t tech = queryInt(c, "technicianUserId");
  if (tech < 1) refuse(400, "invalidId");
  const int64_t request = queryInt(c, "maintenanceRequestId");
  handler::Work w(c);
  w.ensure(stock::ensureWarehouseSchema);
  int64_t branch = w.branch();
  if (request > 0) {
    // The table of maintenance requests is needed only when a request is named, so its schema is
    // ensured here and not for each call.
    w.ensure(ensureMaintenanceWave1Schema);
    // Without a session branch there is nothing to compare the request's branch with, so the call
    // is refused before the request is read.
    if (branch < 1) refuse(403, "sessionBranchRequired");
    std::optional<db::Row> r;
    if (handler::fitsIntegerColumn(request))
      r = w.db()->query_row(w.ctx(),
                            "SELECT COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                            "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                            {request});
    if (!r) refuse(404, "notFound");
    if (r->get_int64(0) != branch) refuse(403, "requestBranchMismatch");
  }
  const int64_t warehouse =
      asWorkshopRefusal([&] { return resolveMaintenanceTechnicianWarehouseID(w.ctx(), w.db(), branch, tech); });
  c.json_text(200, OJ{{"status", "ok"},
                      {"warehouseId", warehouse},
                      {"warehouseTxt", warehouseTxtByID(w.ctx(), w.db(), warehouse)}}
                       .dump());
}

}  // namespace qorvan::workshop
