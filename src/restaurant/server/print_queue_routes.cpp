// The print queue as operators see it: the branch's jobs, a status set by
// hand, and a retry that puts a failed, cancelled or stuck job back.
#include <nlohmann/json.hpp>

#include <array>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/printer_schema.hpp"
#include "restaurant/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/production_schema.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "restaurant/server/codes.hpp"

namespace qorvan::restaurant {
namespace {

namespace text = core::text;
using ordered_json = nlohmann::ordered_json;

// The statuses an operator may set, compared exactly, so "queued" in lower case is refused. The
// pending filter and the retry spell the same words out in their SQL, so a renamed status has to
// change there too.
constexpr std::array<std::string_view, 5> kJobStatuses = {"Queued", "Printing", "Printed", "Failed", "Cancelled"};

// The listing joins the printer table as well as the queue's own, so both schemas are ensured. The
// handlers call this before they open a read or write transaction.
void ensureQueue(const handler::Work& w) {
  w.ensure(ensureProductionOpsSchema);
  w.ensure(printing::ensurePrinterSchema);
}

// A missing parameter and one of blanks alone both come back empty, which the listing takes as
// "not given".
std::string query(const http::Ctx& c, const char* key) {
  return std::string(text::trim_space(c.req().query_param(key).value_or("")));
}

// A NULL column becomes a JSON null, so a job without a printer or ticket is told apart from one
// with the id 0.
ordered_json optID(const db::Rows& r, int i) {
  auto v = r.opt_int64(i);
  return v ? ordered_json(*v) : ordered_json();
}

// Reads by position: indexes 0 to 17 follow the SELECT list in ListPrintQueueJobs, so a column
// added or moved there has to move here too. NULL ids stay null while NULL texts become empty
// strings.
ordered_json jobRow(const db::Rows& r) {
  ordered_json j;
  j["id"] = r.get_int64(0);
  j["ticketId"] = optID(r, 1);
  j["centerId"] = optID(r, 2);
  j["centerTxt"] = r.opt_string(3).value_or("");
  j["printerId"] = optID(r, 4);
  j["printerTxt"] = r.opt_string(5).value_or("");
  j["branchId"] = optID(r, 6);
  j["kind"] = r.opt_string(7).value_or("");
  // A job with no stored number of copies shows as 1 copy, whereas missing attempts below show as
  // 0.
  j["copies"] = r.opt_int64(8).value_or(1);
  j["status"] = r.opt_string(9).value_or("");
  j["payload"] = r.opt_string(10).value_or("");
  j["errorTxt"] = r.opt_string(11).value_or("");
  j["attempts"] = r.opt_int64(12).value_or(0);
  j["leaseOwner"] = r.opt_string(13).value_or("");
  // This and the following times arrive as text, since the query casts them; a NULL time, such as
  // that of a job not yet printed, becomes an empty string.
  j["leasedAt"] = r.opt_string(14).value_or("");
  j["nextAttemptAt"] = r.opt_string(15).value_or("");
  j["printedAt"] = r.opt_string(16).value_or("");
  j["dateTime"] = r.opt_string(17).value_or("");
  return j;
}

}  // namespace

// Grows the condition text and the argument list side by side, so that the nth placeholder meets
// the nth value. With status=Failed and branchId=3 the text gains two placeholders and args holds
// "Failed" and "3". The reply carries at most the 200 jobs with the highest ids, newest first, and
// has no paging.
void ListPrintQueueJobs(http::Ctx& c) {
  handler::Work w(c);
  ensureQueue(w);
  // IS DISTINCT FROM TRUE also keeps rows whose flag is NULL, which a plain comparison with TRUE
  // would drop.
  std::string where = "j.\"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> args;
  const std::string status = query(c, "status");
  const std::string pending = query(c, "pendingOnly");
  // A given status wins and pendingOnly is then ignored. The status is bound as received and is
  // not held against kJobStatuses.
  if (!status.empty()) {
    where += " AND j.\"printQueueJobStatus\" = ?";
    args.emplace_back(status);
  } else if (pending == "1" || pending == "true") {
    where += " AND j.\"printQueueJobStatus\" IN ('Queued', 'Failed', 'Printing')";
  }
  // The ids go to the database as received: one it cannot read as a
  // number fails there.
  for (const auto& [key, column] :
       {std::pair{"centerId", "printQueueJobCenterId"}, std::pair{"branchId", "printQueueJobBranchId"}}) {
    const std::string v = query(c, key);
    // A blank value must add neither text nor argument, or the placeholders and values would fall
    // out of step.
    if (v.empty()) continue;
    where += std::string(" AND j.\"") + column + "\" = CAST(? AS VARCHAR(222))";
    args.emplace_back(v);
  }
  // The cursor is read to its end inside the callback, so finished JSON and no open rows leaves
  // the transaction.
  ordered_json items = w.read([&](db::Tx& tx) {
    db::Rows rows = tx.query(
        w.ctx(),
        "SELECT FIRST 200 j.\"printQueueJobId\", j.\"printQueueJobTicketId\", j.\"printQueueJobCenterId\", "
        "pc.\"productionCenterTxt\", j.\"printQueueJobPrinterId\", p.\"printerTxt\", j.\"printQueueJobBranchId\", "
        "j.\"printQueueJobKind\", j.\"printQueueJobCopies\", j.\"printQueueJobStatus\", j.\"printQueueJobPayload\", "
        "j.\"printQueueJobErrorTxt\", j.\"printQueueJobAttempts\", j.\"printQueueJobLeaseOwner\", "
        "CAST(j.\"printQueueJobLeasedAt\" AS VARCHAR(30)), CAST(j.\"printQueueJobNextAttemptAt\" AS VARCHAR(30)), "
        "CAST(j.\"printQueueJobPrintedAt\" AS VARCHAR(30)), CAST(j.\"printQueueJobDateTime\" AS VARCHAR(30)) "
        "FROM \"printQueueJob\" j "
        "LEFT JOIN \"productionCenter\" pc ON pc.\"productionCenterId\" = j.\"printQueueJobCenterId\" "
        "LEFT JOIN \"printer\" p ON p.\"printerId\" = j.\"printQueueJobPrinterId\" WHERE " +
            where + " ORDER BY j.\"printQueueJobId\" DESC",
        args);
    // Made an array from the start, so that no matching job gives [] and not null.
    ordered_json out = ordered_json::array();
    while (rows.next()) out.push_back(jobRow(rows));
    return out;
  });
  c.json_text(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

// Checks the body and the status before it touches the database, then lets a single UPDATE decide
// whether the job exists. A job that is missing, deleted or of another branch changes no row, and
// the three cases share one refusal.
void UpdatePrintQueueJobStatus(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  std::optional<nlohmann::json> body = core::parseJsonBody(c.req().body);
  std::string status, errorTxt;
  // The order of the tests matters: the body must have parsed and be an object before readText
  // looks into it.
  if (!body || !body->is_object() || !handler::readText(*body, "status", status) ||
      !handler::readText(*body, "errorTxt", errorTxt)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  // Trimmed before the comparison, so " Printed " is accepted, and the trimmed form is what gets
  // stored and returned.
  status = text::trim_space(status);
  if (std::find(kJobStatuses.begin(), kJobStatuses.end(), status) == kJobStatuses.end()) {
    throw core::Error::refusal(codes::kInvalidStatus);
  }
  handler::Work w(c);
  ensureQueue(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  // Setting Failed or Printing adds one attempt; the other three statuses leave the count alone. A
  // job with NULL attempts set to Printing and then to Failed ends at 2, as COALESCE starts it
  // from 0.
  const bool counts = status == "Failed" || status == "Printing";
  const int64_t n = w.write([&](db::Tx& tx) {
    // An id the column cannot hold is reported as no row changed, so it ends in the same refusal
    // as an unknown id and the statement is not run.
    if (!handler::fitsIntegerColumn(id)) return int64_t{0};
    // The attempts fragment has no placeholder, so one list of five values fits both forms of the
    // statement. The error text is written each time, so an empty one clears the earlier message.
    return tx.exec(w.ctx(),
                   std::string("UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = ?, "
                               "\"printQueueJobErrorTxt\" = ?, \"printQueueJobUserId\" = ?, "
                               "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP") +
                       (counts ? ", \"printQueueJobAttempts\" = COALESCE(\"printQueueJobAttempts\", 0) + 1" : "") +
                       " WHERE \"printQueueJobId\" = ? AND \"printQueueJobBranchId\" = ? "
                       "AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE",
                   {status, std::string(text::trim_space(errorTxt)), handler::writerID(w.user().ID), id, branch});
  });
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, {{"status", "ok"}, {"id", id}, {"statusValue", status}});
}

// Puts the job back with one UPDATE whose WHERE clause also tests the status, so no other request
// can change the job between a check and the write. Queued and Printed jobs do not match and are
// refused, as are jobs that are missing, deleted or of another branch.
void RetryPrintQueueJob(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  ensureQueue(w);
  const int64_t branch = trustedRestaurantBranchID(c);
  const int64_t n = w.write([&](db::Tx& tx) {
    if (!handler::fitsIntegerColumn(id)) return int64_t{0};
    // Besides the status, the lease is cleared and the attempts go back to 0, so the job no longer
    // shows an owner from its stuck run. The next attempt is set to the current time, which leaves
    // no waiting time on the job.
    return tx.exec(w.ctx(),
                   "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Queued', \"printQueueJobErrorTxt\" = '', "
                   "\"printQueueJobAttempts\" = 0, \"printQueueJobLeaseOwner\" = NULL, "
                   "\"printQueueJobLeasedAt\" = NULL, \"printQueueJobNextAttemptAt\" = CURRENT_TIMESTAMP, "
                   "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP WHERE \"printQueueJobId\" = ? "
                   "AND \"printQueueJobBranchId\" = ? AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND \"printQueueJobStatus\" IN ('Failed', 'Cancelled', 'Printing')",
                   {id, branch});
  });
  // No row changed can mean a wrong status or no such job; the reply does not tell them apart.
  if (n == 0) throw core::Error::refusal(codes::kRetryNotAllowed);
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void addPrintQueueRoutes(handler::Module& m) {
  using handler::Layer;
  // The permission is asked for on top of the session branch, for reading the queue as well as for
  // changing it.
  const std::vector<handler::Guard> print = {handler::RequireSessionBranch(),
                                             handler::RequireRestaurantPermission("ops.print")};
  // Inserted at the end, so the rows module() and the earlier areas have placed stay as they are.
  m.routes.insert(m.routes.end(),
                  {
                      {Layer::Protected, "GET", "/pos/print-queue", ListPrintQueueJobs, print},
                      {Layer::Protected, "POST", "/pos/print-queue/:id/status", UpdatePrintQueueJobStatus, print},
                      {Layer::Protected, "POST", "/pos/print-queue/:id/retry", RetryPrintQueueJob, print},
                  });
  // The print queue screen lists, sets and retries the jobs.
  m.rights.push_back({"/pos/print-queue", handler::Menus({"print-queue"})});
}

}  // namespace qorvan::restaurant
