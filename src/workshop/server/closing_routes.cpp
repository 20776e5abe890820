#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "workshop/server/requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"

namespace qorvan::workshop {
namespace {

[[noreturn]] void notFound() { throw core::Error::refusal(404, std::string(handler::ErrNotFound)); }

// The money and closing routes answer a bad path id as "notFound".
int64_t closingPathID(const http::Ctx& c) {
  const auto v = core::text::parse_int64(handler::trimmed(c.param("id")));
  if (!v || *v < 1) throw core::Error::refusal(400, std::string(handler::ErrNotFound));
  return *v;
}

nlohmann::json closingBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body.empty() ? std::string("{}") : c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(400, "dataError");
  return std::move(*j);
}

struct StatusAndBranch {
  std::string status;
  int64_t branch = 0;
};

StatusAndBranch liveRequest(const handler::Work& w, int64_t id) {
  if (!handler::fitsIntegerColumn(id)) notFound();
  auto r = w.db()->query_row(w.ctx(),
                             "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
                             "COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                             "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                             {id});
  if (!r) notFound();
  return {r->get_string(0), r->get_int64(1)};
}

}  // namespace

bool maintenanceRequestStatusAllowsDeliver(std::string_view status) {
  const std::string s = handler::trimmed(status);
  return core::text::equal_fold(s, "Evaluated") || core::text::equal_fold(s, "Approved");
}

void RejectMaintenanceInvoice(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const nlohmann::json j = closingBody(c);
  std::string reason;
  if (!handler::readText(j, "reason", reason)) throw core::Error::refusal(400, "dataError");
  reason = core::trim222(reason);
  if (reason.empty()) throw core::Error::refusal(400, "rejectReasonRequired");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave10Schema);
  const int64_t uid = w.user().ID;
  const db::Value user = handler::writerID(uid);
  w.write([&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(id)) notFound();
    auto r = tx.query_row(w.ctx(),
                          "SELECT TRIM(COALESCE(\"maintenanceRequestStatus\", '')), "
                          "COALESCE(\"maintenanceRequestBranchId\", 0) FROM \"maintenanceRequest\" WHERE "
                          "\"maintenanceRequestId\" = ? AND \"maintenanceRequestIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
    if (!r) notFound();
    refuseOtherBranchRequest(w.branch(), r->get_int64(1));
    if (!core::text::equal_fold(r->get_string(0), "Submitted")) throw core::Error::refusal(400, "requestNotApprovable");
    const int64_t ticket = loadMaintenanceTicketIDForRequestTx(w.ctx(), tx, id);
    // The status condition keeps a request approved meanwhile as it is.
    const int64_t n = tx.exec(w.ctx(),
                              "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'InRepair', "
                              "\"maintenanceRequestInvoiceRejectedReason\" = ?, \"maintenanceRequestInvoiceRejectedAt\" = "
                              "CURRENT_TIMESTAMP, \"maintenanceRequestInvoiceRejectedByUserId\" = ?, "
                              "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND "
                              "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) = 'SUBMITTED'",
                              {reason, user, user, id});
    if (n == 0) throw core::Error::refusal(400, "requestNotApprovable");
    if (ticket > 0)
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceTicket\" SET \"maintenanceTicketStatus\" = 'InWork', \"maintenanceTicketUserId\" = ? "
              "WHERE \"maintenanceTicketId\" = ?",
              {user, ticket});
    touchMaintenanceRequestInRepairAtTx(w.ctx(), tx, id, uid);
  });
  c.json(200, {{"status", "ok"}});
}

void EvaluateMaintenanceRequest(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  const nlohmann::json j = closingBody(c);
  std::optional<int64_t> score;
  std::string notes;
  if (!handler::readInt(j, "score", score) || !handler::readText(j, "notes", notes))
    throw core::Error::refusal(400, "dataError");
  if (score.value_or(0) < 1 || *score > 5) throw core::Error::refusal(400, "evaluationScoreRequired");
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave10Schema);
  const StatusAndBranch r = liveRequest(w, id);
  refuseOtherBranchRequest(w.branch(), r.branch);
  if (!core::text::equal_fold(r.status, "Approved")) throw core::Error::refusal(400, "requestNotEvaluable");
  const db::Value user = handler::writerID(w.user().ID);
  const std::string trimmedNotes = handler::trimmed(notes);
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Evaluated', "
                   "\"maintenanceRequestEvaluationScore\" = ?, \"maintenanceRequestEvaluationNotes\" = ?, "
                   "\"maintenanceRequestEvaluatedAt\" = CURRENT_TIMESTAMP, \"maintenanceRequestEvaluatedByUserId\" = ?, "
                   "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND "
                   "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) = 'APPROVED'",
                   {*score, trimmedNotes.empty() ? db::Value() : db::Value(trimmedNotes), user, user, id});
  });
  if (n == 0) throw core::Error::refusal(400, "requestNotEvaluable");
  c.json(200, {{"status", "ok"}});
}

void DeliverMaintenanceRequest(http::Ctx& c) {
  const int64_t id = closingPathID(c);
  handler::Work w(c);
  w.ensure(ensureMaintenanceWave11Schema);
  const StatusAndBranch r = liveRequest(w, id);
  refuseOtherBranchRequest(w.branch(), r.branch);
  if (!maintenanceRequestStatusAllowsDeliver(r.status)) throw core::Error::refusal(400, "requestNotDeliverable");
  const db::Value user = handler::writerID(w.user().ID);
  const int64_t n = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"maintenanceRequest\" SET \"maintenanceRequestStatus\" = 'Delivered', "
                   "\"maintenanceRequestDeliveredAt\" = CURRENT_TIMESTAMP, \"maintenanceRequestDeliveredByUserId\" = ?, "
                   "\"maintenanceRequestUserId\" = ? WHERE \"maintenanceRequestId\" = ? AND "
                   "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) IN ('APPROVED', 'EVALUATED')",
                   {user, user, id});
  });
  if (n == 0) throw core::Error::refusal(400, "requestNotDeliverable");
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::workshop
