/*
 * Puts issued parts into a technician's custody and lists what technicians hold. Issuing runs in
 * the caller's transaction and adds each transfer line in base units. The list builds one FROM and
 * WHERE text with a matching parameter list, and uses them for the total and for the page; the
 * caller's permissions set its scope.
 */
#include "workshop/server/custody.hpp"

#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "auth/user_identity.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_request_rows.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/workbench.hpp"
#include "handler/codes.hpp"
#include "sales/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

}  // namespace

void issueMaintenanceMaterialRequestToTechnicianStockTx(const core::Context& ctx, db::Tx& tx, int64_t materialRequestID,
                                                        int64_t technicianUserID, int64_t branchID, int64_t userID) {
  // Both ids are checked before the first line is applied, so a call refused here has changed no
  // custody.
  if (technicianUserID < 1) throw core::Error::coded(codes::kTechnicianRequired);
  if (branchID < 1) throw core::Error::coded(codes::kBranchRequired);
  for (const auto& l : loadMaintenanceMRTransferLines(ctx, tx, materialRequestID)) {
    // Custody is kept in base units: 2 boxes of 12 pieces go in as 24. Lines of the same item are
    // applied one after another. If a later line throws, the earlier ones are undone only by the
    // caller's rollback.
    const core::Decimal base = maintenanceMaterialRequestLineQtyBase(ctx, tx, l.itemID, l.itemUnitID, l.qty);
    applyMaintenanceTechnicianStockDeltaTx(ctx, tx, branchID, technicianUserID, l.itemID, base, userID);
  }
}

void ListMaintenanceTechnicianStock(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  const auto& u = w.user();
  if (u.ID < 1) throw core::Error::refusal(codes::kUnauthorized);
  // The wide permission also decides the scope: it is passed on to addTechnicianScopeSQL along
  // with the user's own id. Without it, one of the three narrower permissions is enough to see the
  // list.
  const bool all = auth::OperationAllowed(u, "maintenance.warehouse.techIssues.read");
  if (!all && !auth::OperationAllowed(u, "maintenance.damage.create") &&
      !auth::OperationAllowed(u, "maintenance.damage.read") && !auth::OperationAllowed(u, "maintenance.ticket.work"))
    throw core::Error::refusal(codes::kForbiddenOperation);
  w.ensure(ensureMaintenanceWave5Schema);
  // Custody that was used up can remain as a row with quantity 0; such rows are left out.
  std::string where =
      " WHERE s.\"maintenanceTechnicianStockIsDeleted\" IS DISTINCT FROM TRUE AND "
      "COALESCE(s.\"maintenanceTechnicianStockQty\", 0) > 0";
  std::vector<db::Value> params;
  // Text and values grow together from here on: each added placeholder needs its value appended at
  // the same moment, or the later ones shift.
  addTechnicianScopeSQL(c, w.branch(), all, u.ID, " AND s.\"maintenanceTechnicianStockBranchId\" = ?",
                        " AND s.\"maintenanceTechnicianStockTechnicianUserId\" = ?", where, params);
  if (const int64_t item =
          core::text::parse_int64(core::text::trimmed(c.req().query_param("itemId").value_or(""))).value_or(0);
      item > 0) {
    where += " AND s.\"maintenanceTechnicianStockItemId\" = ?";
    // An id too large for the column becomes -1, so the filter stays and finds nothing. An id that
    // is absent, unreadable or below 1 adds no filter at all.
    params.emplace_back(handler::fitsIntegerColumn(item) ? item : int64_t{-1});
  }
  if (!q.Search.empty()) where += custodySearchSQL({}, q.Search, params);
  static const std::string from =
      " FROM \"maintenanceTechnicianStock\" s JOIN \"item\" i ON i.\"itemId\" = s.\"maintenanceTechnicianStockItemId\" "
      "LEFT JOIN \"user\" tech ON tech.\"userId\" = s.\"maintenanceTechnicianStockTechnicianUserId\" LEFT JOIN "
      "\"account\" empTech ON empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND empTech.\"accountType\" = 0 AND "
      "empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
  const std::string key = core::text::ascii_lower(q.SortBy);
  std::string order = "s.\"maintenanceTechnicianStockId\"";
  if (key == "qty") order = "s.\"maintenanceTechnicianStockQty\"";
  else if (key == "item") order = "i.\"itemTxt\"";
  else if (key == "code") order = "i.\"itemCode\"";
  order = technicianListOrder(key, std::move(order), q);
  OJ items = OJ::array();
  int64_t total = 0;
  w.read([&](db::Tx& tx) {
    // Must come before the page query: it sets the total and returns the parameters that query
    // needs, with the values for OFFSET and FETCH behind those of the filter.
    const std::vector<db::Value> page = cappedListPage(w.ctx(), tx, from + where, params, q, total);
    db::Rows rs =
        tx.query(w.ctx(),
                 "SELECT s.\"maintenanceTechnicianStockId\", s.\"maintenanceTechnicianStockTechnicianUserId\", " +
                     std::string(kMaintenanceMaterialTechnicianLabelSQL) +
                     ", s.\"maintenanceTechnicianStockItemId\", COALESCE(i.\"itemCode\", ''), "
                     "COALESCE(i.\"itemTxt\", ''), COALESCE(s.\"maintenanceTechnicianStockQty\", 0)" +
                     from + where + " ORDER BY " + order + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                 page);
    while (rs.next()) {
      items.push_back({{"id", rs.get_int64(0)},
                       {"technicianUserId", rs.opt_int64(1).value_or(0)},
                       {"technicianTxt", auth::ReadableUsername(rs.get_string(2))},
                       {"itemId", rs.opt_int64(3).value_or(0)},
                       {"itemCode", rs.get_string(4)},
                       {"itemTxt", rs.get_string(5)},
                       {"qty", rs.get_decimal(6).to_double()}});
    }
  });
  c.json_text(200, cappedListReply(std::move(items), total, q));
}

}  // namespace qorvan::workshop
