// Changes of a pending material request: the update (which rebuilds its
// Draft transfer), cancel, reject, the refused approve, and the creation of
// its Draft stock transfer.
//
// The linked transfer is locked before the request, the order the stock
// transfer's post takes them in: the link is read unlocked, the transfer
// locked, then the request locked and read again; a link changed in between
// is a conflict ("recordLocked"), nothing written.
#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_request_rows.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/workbench.hpp"
#include "workshop/server/workshop_warehouses.hpp"
#include "sales/codes.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

struct LockedRequest {
  // A null id column arrives here as 0, so code tests for above 0 rather than for null.
  int64_t technician = 0, transfer = 0, revision = 0, request = 0, warehouse = 0, supply = 0, branch = 0;
  std::string status;
  bool transferLive = false;  // the linked transfer's row is locked
};

// Callers read the columns by position: 0 technician, 1 transfer, 2 revision, 3 repair request, 4
// warehouse, 5 supply warehouse, 6 status. The locked and unlocked reads share one SELECT, so a
// column added in the middle shifts the positions for lockRequestAndTransfer and the approve
// handler alike.
std::optional<db::Row> readRequest(const core::Context& ctx, db::Tx& tx, int64_t id, bool lock) {
  return tx.query_row(ctx,
                      std::string(
                          "SELECT COALESCE(m.\"maintenanceMaterialRequestTechnicianUserId\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestStockTransferId\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestRevision\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestMaintenanceRequestId\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestWarehouseId\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestSupplyWarehouseId\", 0), "
                          "COALESCE(m.\"maintenanceMaterialRequestStatus\", '') FROM \"maintenanceMaterialRequest\" m "
                          "WHERE m.\"maintenanceMaterialRequestId\" = ? AND m.\"maintenanceMaterialRequestIsDeleted\" "
                          "IS DISTINCT FROM TRUE") +
                          (lock ? " WITH LOCK" : ""),
                      {id});
}

// The transfer (when linked), then the request, locked; 404 for no live
// request, 404 for its repair request missing (deleted flag ignored unless
// liveRequest).
LockedRequest lockRequestAndTransfer(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) refuse(404, "notFound");
  auto first = readRequest(ctx, tx, id, false);
  if (!first) refuse(404, "notFound");
  LockedRequest m;
  const int64_t link = first->get_int64(1);
  if (link > 0) {
    // A link may point to a transfer that no longer exists. That one failure is swallowed and
    // leaves transferLive false, which the update later uses to drop the link; any other failure
    // goes on to the caller.
    try {
      lockStockTransferRowTx(ctx, tx, link);
      m.transferLive = true;
    } catch (const core::Error& e) {
      if (e.text() != handler::ErrNoRows) throw;
    }
  }
  auto r = readRequest(ctx, tx, id, true);
  if (!r) refuse(404, "notFound");
  // The lock taken above is on the transfer seen in the first read. If that read gave 41 and this
  // one gives 42, the wrong row is locked, so the work stops. The same holds for a link that went
  // from 0 to 42.
  if (r->get_int64(1) != link) refuse(409, "recordLocked");
  m.technician = r->get_int64(0);
  m.transfer = link;
  m.revision = r->get_int64(2);
  m.request = r->get_int64(3);
  m.warehouse = r->get_int64(4);
  m.supply = r->get_int64(5);
  m.status = r->get_string(6);
  return m;
}

// With liveOnly a deleted or missing repair request is a 404 to the client; without it a deleted
// one still yields its branch, and only a missing row fails.
int64_t requestBranch(const core::Context& ctx, db::Tx& tx, int64_t request, bool liveOnly) {
  auto b =
      tx.query_row(ctx,
                   std::string("SELECT COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                               "\"maintenanceRequestId\" = ?") +
                       (liveOnly ? " AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE" : ""),
                   {request});
  if (!b) {
    if (liveOnly) refuse(404, "notFound");
    handler::failNoRows();
  }
  return b->get_int64(0);
}

bool approver(const session::UserInfo& u) {
  return auth::OperationAllowed(u, "maintenance.materialRequest.approve") ||
         auth::OperationAllowed(u, "maintenance.materialRequest.approveAny");
}

// Cancel and reject: the Draft released, then the new status.
void settle(http::Ctx& c, bool reject) {
  const int64_t id = materialPathID(c, "id", "notFound");
  std::string reason;
  // The body is read and checked before the work is opened, so a bad reason is refused without
  // touching the database.
  if (reject) {
    const nlohmann::json j = materialObjectBody(c, "dataError");
    if (!handler::readText(j, "reason", reason)) refuse(400, "dataError");
    // Trimming comes before the empty test, so a reason made of blanks is refused too.
    reason = core::text::trimToVarchar222(reason);
    if (reason.empty()) refuse(400, "rejectReasonRequired");
  }
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  const int64_t uid = w.user().ID;
  // The block may run again after an update conflict, so it reads the request afresh each time and
  // takes from outside only values that do not change, such as the id, the reason and the user.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    const LockedRequest m = lockRequestAndTransfer(w.ctx(), tx, id);
    if (!reject && !maintenanceMaterialRequestEditAllowed(w.user(), m.technician))
      refuse(403, "materialRequestCancelForbidden");
    if (!core::text::equal_fold(m.status, "Pending")) refuse(400, "materialRequestNotPending");
    // The deleted flag of the repair request is ignored here, so a material request left pending
    // under a deleted repair can still be cancelled or rejected.
    const int64_t branch = requestBranch(w.ctx(), tx, m.request, false);
    refusingCodes(403, {"forbiddenOperation"}, [&] { assertMaintenanceMaterialRequestBranch(w.branch(), branch); });
    // The release comes before the status is written, so when the transfer turns out to be
    // executed already, the refusal leaves this function before any UPDATE of the request.
    refusingCodes(400, {"materialRequestAlreadyExecuted"},
                  [&] { releasePendingMRLinkedDraftStockTransferTx(w.ctx(), tx, id, m.transfer, uid); });
    if (reject) {
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Rejected', "
              "\"maintenanceMaterialRequestRejectReason\" = ?, \"maintenanceMaterialRequestUserId\" = ? WHERE "
              "\"maintenanceMaterialRequestId\" = ?",
              {reason, handler::writerID(uid), id});
      // Only a rejection takes this step, after its status is set and in the same transaction.
      addMaintenanceMaterialRequestSupplyWaitMinutesTx(w.ctx(), tx, id, uid);
    } else {
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestStatus\" = 'Cancelled', "
              "\"maintenanceMaterialRequestUserId\" = ? WHERE \"maintenanceMaterialRequestId\" = ?",
              {handler::writerID(uid), id});
    }
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace

// Replaces the request's lines as a whole and raises its revision by one. The locks come first,
// then rights, branch and status, then the state of the linked transfer, the warehouses and the
// stock; only after these are the lines and the header rewritten and the linked transfer brought
// into line.
void UpdateMaintenanceMaterialRequest(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  MaintenanceMaterialRequestWrite body = parseMaintenanceMaterialRequestWrite(c);
  if (body.lines.empty()) refuse(400, "materialLinesRequired");
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  const int64_t uid = w.user().ID;
  const int64_t revision = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    LockedRequest m = lockRequestAndTransfer(w.ctx(), tx, id);
    // Unlike cancel and reject, an edit needs a live repair request and answers 404 for a deleted
    // one.
    const int64_t branch = requestBranch(w.ctx(), tx, m.request, true);
    if (!maintenanceMaterialRequestEditAllowed(w.user(), m.technician)) refuse(403, "forbiddenOperation");
    refusingCodes(403, {"forbiddenOperation"}, [&] { assertMaintenanceMaterialRequestBranch(w.branch(), branch); });
    if (!core::text::equal_fold(m.status, "Pending")) refuse(400, "materialRequestNotPending");
    // Becomes true only for a transfer whose row is locked, which still exists and is not posted.
    // Later steps must test this flag and not m.transfer, which keeps the old id even after the
    // link is cleared below.
    bool linked = false;
    if (m.transfer > 0) {
      const auto st = maintenanceMRLinkedTransferState(w.ctx(), tx, m.transfer);
      if (!m.transferLive || st.gone) {
        stock::clearMRStockTransferLinkTx(w.ctx(), tx, id, uid);
      } else if (core::text::equal_fold(st.status, "Posted")) {
        refuse(400, "materialRequestAlreadyExecuted");
      } else {
        linked = true;
      }
    }
    // A body without a warehouse keeps the stored one: body 0 and stored 7 give 7, and 0 in both
    // is refused. The checks below run only for a change, so a request can be edited while its
    // stored warehouse no longer passes them.
    const int64_t warehouse = body.warehouseID > 0 ? body.warehouseID : m.warehouse;
    if (warehouse < 1) refuse(400, "warehouseRequired");
    if (warehouse != m.warehouse) {
      // A warehouse the body names must be a usable one of the branch.
      refusingCodes(400, {"technicianWarehouseRequired"},
                    [&] { assertTechnicianWarehouseValidForBranch(w.ctx(), tx, warehouse, branch); });
      if (approver(w.user()) && !maintenanceMaterialWarehouseAllowed(w.ctx(), w.user(), tx, warehouse, branch))
        refuse(403, "materialWarehouseForbidden");
    }
    std::vector<MaintenanceMRTransferLine> lines;
    for (const auto& l : body.lines) {
      // Every line is checked here, before any stored line is touched; one zero or negative
      // quantity refuses the whole update.
      if (l.itemID < 1 || l.qty.micros() <= 0) refuse(400, "invalidAmount");
      lines.push_back({l.itemID, l.unitID, l.qty, {}});
    }
    // The warehouse named in the body wins over the stored one, but the resolver has the last
    // word, and it is also called when both are 0.
    const int64_t supply = refusingCodes(400, {"warehouseRequired"}, [&] {
      return resolveMaintenanceMaterialRequestSupplyWarehouseID(w.ctx(), tx, branch,
                                                                body.supplyWarehouseID > 0 ? body.supplyWarehouseID
                                                                                           : m.supply);
    });
    if (supply < 1) refuse(400, "warehouseRequired");
    // Compares the resolved id, so it must follow the resolver: with nothing named or stored, a
    // resolver answer of 5 still clashes with a target warehouse of 5.
    if (supply == warehouse) refuse(400, "warehousesMustDiffer");
    asWorkshopRefusal([&] { validateAggregatedMRStockTx(w.ctx(), w.db(), tx, supply, lines); });
    // The old lines must be marked deleted before the new ones are inserted. This UPDATE matches
    // every live line of the request, so in the reverse order it would delete the new lines as
    // well.
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceMaterialRequestLine\" SET \"maintenanceMaterialRequestLineIsDeleted\" = TRUE, "
            "\"maintenanceMaterialRequestLineUserId\" = ?, \"maintenanceMaterialRequestLineDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"maintenanceMaterialRequestLineMaintenanceMaterialRequestId\" = ? AND "
            "\"maintenanceMaterialRequestLineIsDeleted\" IS DISTINCT FROM TRUE",
            {handler::writerID(uid), id});
    for (const auto& l : body.lines) {
      // Whatever fails while the item is loaded is turned into the one invalid-item code, so the
      // caller sees no difference between an unknown item and another failure of that read.
      const auto s = refusingCodes(400, {"invalidItem"}, [&] {
        try {
          return loadMaintenanceItemSaleSnapshot(w.ctx(), tx, l.itemID, l.unitID);
        } catch (const std::exception&) {
          throw core::Error::coded(codes::kInvalidItem);
        }
      });
      // The unit stored is the one the snapshot returns, not the one the body sent.
      insertMaintenanceMaterialRequestLineTx(w.ctx(), tx, id, l.itemID, s.unitID, l.qty, uid);
    }
    // The revision was read under the request's lock, so two updates cannot both go from 3 to 4.
    // The same number is written to the request, handed to the transfer's resync and returned to
    // the client.
    const int64_t next = m.revision + 1;
    tx.exec(w.ctx(),
            "UPDATE \"maintenanceMaterialRequest\" SET \"maintenanceMaterialRequestWarehouseId\" = ?, "
            "\"maintenanceMaterialRequestSupplyWarehouseId\" = ?, \"maintenanceMaterialRequestNotes\" = ?, "
            "\"maintenanceMaterialRequestRevision\" = ?, \"maintenanceMaterialRequestUserId\" = ? WHERE "
            "\"maintenanceMaterialRequestId\" = ?",
            {warehouse, supply, core::text::trimmed(body.notes), next, handler::writerID(uid), id});
    // The resync is given the request's id but not its lines, so it has to run after the new lines
    // and header are written. It is skipped when there was no transfer or its link was just
    // cleared.
    if (linked) {
      asWorkshopRefusal([&] {
        resyncStockTransferLinesFromMaterialRequestTx(w.ctx(), w.db(), tx, id, m.transfer, warehouse, branch, uid, next);
      });
    }
    return next;
  });
  c.json(200, {{"status", "ok"}, {"id", id}, {"revision", revision}});
}

void CancelMaintenanceMaterialRequest(http::Ctx& c) { settle(c, false); }
void RejectMaintenanceMaterialRequest(http::Ctx& c) { settle(c, true); }

// Changes nothing and never answers with success. The read only picks the refusal: 404 for no live
// request, 400 when it is not pending, 403 for another branch, and otherwise the final 400 that
// points to the stock transfer.
void ApproveMaintenanceMaterialRequest(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  handler::Work w(c);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  w.read([&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(id)) refuse(404, "notFound");
    auto m = readRequest(w.ctx(), tx, id, false);
    if (!m) refuse(404, "notFound");
    if (!core::text::equal_fold(m->get_string(6), "Pending")) refuse(400, "materialRequestNotPending");
    const int64_t branch = requestBranch(w.ctx(), tx, m->get_int64(3), false);
    refusingCodes(403, {"forbiddenOperation"}, [&] { assertMaintenanceMaterialRequestBranch(w.branch(), branch); });
  });
  refuse(400, "materialRequestApproveViaStockTransferOnly");
}

void CreateMaintenanceMaterialRequestStockTransfer(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  int64_t to = 0;
  {
    std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
    std::optional<int64_t> v;
    // The body is optional: an empty one leaves the target warehouse at 0. A body that is sent
    // must be an object with a readable toWarehouseId, and the order of the tests keeps a failed
    // parse from being dereferenced.
    if (!c.req().body.empty() && (!j || !j->is_object() || !handler::readInteger(*j, "toWarehouseId", v)))
      refuse(400, "dataError");
    to = v.value_or(0);
  }
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureMaintenanceMaterialRequestSchemas);
  if (!approver(w.user())) refuse(403, "forbiddenOperation");
  // The transfer's number is made under the turn of the transfers' numbers.
  const db::NumberTurn turn(w.ctx(), w.db(), {"stockTransfer"});
  // The number turn is declared outside this block, so it is held across every rerun and until the
  // handler returns.
  const auto made = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Passed on as a callback because the warehouse and branch to check are not known here; the
    // handler has only the body's choice, which may be 0. What it throws passes through
    // asWorkshopRefusal, which answers 403 for a forbidden warehouse or operation.
    const auto check = [&](int64_t warehouse, int64_t branch) {
      assertMaintenanceMaterialRequestBranch(w.branch(), branch);
      if (!maintenanceMaterialWarehouseAllowed(w.ctx(), w.user(), tx, warehouse, branch))
        throw core::Error::coded(codes::kMaterialWarehouseForbidden);
    };
    return asWorkshopRefusal([&] {
      return createMaintenanceMaterialRequestStockTransferTx(w.ctx(), w.db(), tx, id, to, w.user().ID, check);
    });
  });
  c.json(200, {{"status", "ok"}, {"stockTransferId", made.id}, {"documentNo", made.documentNo}});
}

}  // namespace qorvan::workshop
