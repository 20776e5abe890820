// The print agents' protocol: a claim leases due jobs of the session's
// branch, a completion reports one printed or failed; and the queue's
// counts by status.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/print_queue.hpp"
#include "printing/server/module.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/ops_schema.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "printing/server/codes.hpp"

namespace qorvan::printing {
namespace {

namespace text = core::text;
using ordered_json = nlohmann::ordered_json;

constexpr int kDefaultClaim = 10;
constexpr int kMaxClaim = 50;
constexpr std::size_t kAgentIdChars = 222;

nlohmann::json objectBody(const http::Ctx& c) {
  // Text that does not parse and valid JSON of another shape, such as an array, get the same
  // refusal, so the callers can look up members without checking the type again.
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  return *j;
}

std::string agentOf(const nlohmann::json& j) {
  std::string agent;
  // Two refusals are kept apart: a member that readText rejects makes the body invalid, while an
  // id left empty by trimming is reported as required.
  if (!handler::readText(j, "agentId", agent)) throw core::Error::refusal(codes::kInvalidBody);
  agent = core::text::trimmed(agent);
  if (agent.empty()) throw core::Error::refusal(codes::kAgentIdRequired);
  return agent;
}

ordered_json positiveOrNull(const db::Rows& r, int i) {
  auto v = r.opt_int64(i);
  // NULL, zero and negative values all become JSON null, so an agent never sees 0 as an id or a
  // paper width.
  return v && *v > 0 ? ordered_json(*v) : ordered_json();
}

}  // namespace

// Works in three steps: stale leases go back to the queue, due jobs are read, and those jobs are
// leased in one write. The reply holds the jobs whose lease succeeded, so it can be shorter than
// the limit even when more jobs are waiting.
void ClaimPrintQueueJobs(http::Ctx& c) {
  const nlohmann::json body = objectBody(c);
  const std::string agent = text::first_runes(agentOf(body), kAgentIdChars);
  std::optional<int64_t> center, limit;
  if (!handler::readInteger(body, "centerId", center) || !handler::readInteger(body, "limit", limit)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  // Runs before the read because a returned job is due at once, and this same claim can then hand
  // it out.
  requeueStalePrintJobs(w.ctx(), w.db(), branch);
  // A missing limit, 0 or -3 gives 10; 20 stays 20; 500 is cut to 50.
  const int64_t take = !limit || *limit <= 0 ? kDefaultClaim : std::min<int64_t>(*limit, kMaxClaim);
  // The arguments must follow the question marks from left to right: the size in FIRST, then the
  // branch, then the centre. The centre's condition is therefore added at the end of the WHERE
  // clause and its value at the end of args.
  std::string where;
  // The claim's size is bound, so that every size runs one statement.
  std::vector<db::Value> args{take, branch};
  // A missing, zero or negative centre means no filter. An id too large for the column can match
  // no row, so the condition becomes "1 = 0" without an argument, and the claim answers with an
  // empty list.
  if (center && *center > 0) {
    where = handler::fitsIntegerColumn(*center) ? " AND j.\"printQueueJobCenterId\" = ?" : " AND 1 = 0";
    if (handler::fitsIntegerColumn(*center)) args.emplace_back(*center);
  }
  // Due jobs in one read; each is then leased by a guarded update, so a
  // job another agent took meanwhile is left out.
  std::vector<ordered_json> candidates;
  {
    db::Rows r = w.db()->query(
        w.ctx(),
        fmt::format("SELECT FIRST ? j.\"printQueueJobId\", j.\"printQueueJobTicketId\", j.\"printQueueJobCenterId\", "
                    "pc.\"productionCenterTxt\", j.\"printQueueJobPrinterId\", p.\"printerTxt\", j.\"printQueueJobKind\", "
                    "p.\"printerConnectionType\", p.\"printerAddress\", p.\"printerWindowsName\", "
                    "p.\"printerPaperWidthMm\", j.\"printQueueJobCopies\", j.\"printQueueJobPayload\", "
                    "j.\"printQueueJobAttempts\" FROM \"printQueueJob\" j "
                    "LEFT JOIN \"productionCenter\" pc ON pc.\"productionCenterId\" = j.\"printQueueJobCenterId\" "
                    "LEFT JOIN \"printer\" p ON p.\"printerId\" = j.\"printQueueJobPrinterId\" "
                    "WHERE j.\"printQueueJobBranchId\" = ? AND j.\"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE "
                    "AND j.\"printQueueJobStatus\" = 'Queued' AND j.\"printQueueJobPrinterId\" IS NOT NULL "
                    "AND COALESCE(j.\"printQueueJobNextAttemptAt\", j.\"printQueueJobDateTime\") <= CURRENT_TIMESTAMP"
                    "{} ORDER BY j.\"printQueueJobId\"",
                    where),
        args);
    // The numbers are positions in the SELECT list above, so a column added or moved there shifts
    // them here. The left joins keep a job whose centre or printer row is missing; its joined
    // texts then arrive as NULL and leave as "".
    while (r.next()) {
      ordered_json job;
      job["id"] = r.get_int64(0);
      job["ticketId"] = positiveOrNull(r, 1);
      job["centerId"] = positiveOrNull(r, 2);
      job["centerTxt"] = r.opt_string(3).value_or("");
      job["printerId"] = positiveOrNull(r, 4);
      job["printerTxt"] = r.opt_string(5).value_or("");
      job["kind"] = r.opt_string(6).value_or("");
      job["connectionType"] = r.opt_string(7).value_or("");
      job["address"] = r.opt_string(8).value_or("");
      job["windowsName"] = r.opt_string(9).value_or("");
      job["paperWidthMm"] = positiveOrNull(r, 10);
      job["copies"] = r.opt_int64(11).value_or(1);
      job["payload"] = r.opt_string(12).value_or("");
      // Read before the lease raises the stored count, so 1 is added to match what the update
      // writes: a job with two earlier attempts is handed out as attempt 3.
      job["attempts"] = r.opt_int64(13).value_or(0) + 1;
      candidates.push_back(std::move(job));
    }
  }
  // The leases commit together, once: a row another agent's claim holds is
  // taken, the statement alone fails and the claim goes on.
  ordered_json items = ordered_json::array();
  // With nothing due, no write transaction is opened.
  if (!candidates.empty()) {
    w.write([&](db::Tx& tx) {
      for (ordered_json& job : candidates) {
        // Stays 0 when the update meets a lock conflict, so that job is passed over like one whose
        // status has changed. An error of another kind leaves the write, and no reply with leased
        // jobs is sent.
        int64_t n = 0;
        try {
          n = tx.exec(w.ctx(),
                      "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Printing', "
                      "\"printQueueJobLeaseOwner\" = ?, \"printQueueJobLeasedAt\" = CURRENT_TIMESTAMP, "
                      "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP, "
                      "\"printQueueJobAttempts\" = COALESCE(\"printQueueJobAttempts\", 0) + 1 "
                      "WHERE \"printQueueJobId\" = ? AND \"printQueueJobStatus\" = 'Queued' "
                      "AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE",
                      {agent, job["id"].get<int64_t>()});
        } catch (const std::exception& e) {
          if (!db::is_lock_conflict(e)) throw;
        }
        if (n == 1) items.push_back(std::move(job));
      }
    });
  }
  // The id is echoed as stored in the lease, trimmed and cut to length; that stored text is what a
  // completion's agentId is compared with.
  c.json_text(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}, {"agentId", agent}}.dump());
}

// Tries the update first and looks for a reason only when no row changed. Checking the lease
// beforehand would leave a gap in which the job could pass to another agent between the check and
// the write.
void CompletePrintQueueJob(http::Ctx& c) {
  auto id = text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  const nlohmann::json body = objectBody(c);
  const std::string agent = agentOf(body);
  std::optional<bool> ok;
  std::string errorTxt;
  if (!handler::readBool(body, "ok", ok) || !handler::readText(body, "errorTxt", errorTxt)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  // Such an id is well formed but cannot be in the table, so the answer is "not found", and the
  // value never reaches the integer column.
  if (!handler::fitsIntegerColumn(*id)) throw core::Error::refusal(codes::kNotFound);
  // One guarded update: the lease empty or the agent's, so another agent's
  // new lease is never touched.
  const std::string guard =
      " WHERE \"printQueueJobId\" = ? AND \"printQueueJobBranchId\" = ? "
      "AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE "
      "AND (COALESCE(\"printQueueJobLeaseOwner\", '') = '' OR \"printQueueJobLeaseOwner\" = CAST(? AS VARCHAR(8191)))";
  ordered_json reply{{"status", "ok"}, {"id", *id}};
  // A body without "ok" counts as a success; a failure has to be reported with an explicit false.
  const bool printed = ok.value_or(true);
  const int64_t changed = w.write([&](db::Tx& tx) {
    if (printed) {
      // Clearing the lease owner also lets the same report pass again: the guard accepts an empty
      // owner, so an agent that missed the first reply can repeat it and gets the same answer.
      return tx.exec(w.ctx(),
                     "UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = 'Printed', "
                     "\"printQueueJobErrorTxt\" = '', \"printQueueJobPrintedAt\" = CURRENT_TIMESTAMP, "
                     "\"printQueueJobLeaseOwner\" = NULL, \"printQueueJobLeasedAt\" = NULL, "
                     "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP" +
                         guard,
                     {*id, branch, agent});
    }
    // The claim already counted this attempt, so the count is compared and not raised here. After
    // attempt 1 the job waits 20 seconds, after attempt 3 it waits 60, and at attempt 5 it becomes
    // 'Failed'. MAXVALUE keeps the wait at 20 seconds when the count is 0 or NULL. A failed job
    // gets a next time too, but claims read just 'Queued' rows.
    const int64_t n =
        tx.exec(w.ctx(),
                fmt::format("UPDATE \"printQueueJob\" SET \"printQueueJobStatus\" = CASE WHEN "
                            "COALESCE(\"printQueueJobAttempts\", 0) >= {0} THEN 'Failed' ELSE 'Queued' END, "
                            "\"printQueueJobErrorTxt\" = ?, \"printQueueJobLeaseOwner\" = NULL, "
                            "\"printQueueJobLeasedAt\" = NULL, \"printQueueJobNextAttemptAt\" = DATEADD(SECOND, "
                            "MAXVALUE(20, 20 * COALESCE(\"printQueueJobAttempts\", 0)), CURRENT_TIMESTAMP), "
                            "\"printQueueJobDateTime\" = CURRENT_TIMESTAMP{1}",
                            kPrintMaxAttempts, guard),
                {text::trimToVarchar222(errorTxt), *id, branch, agent});
    if (n == 1) {
      // The database chose between 'Queued' and 'Failed', so the row is read back in the same
      // transaction to report the outcome this update produced.
      auto r = tx.query_row(w.ctx(),
                            "SELECT COALESCE(\"printQueueJobAttempts\", 0), \"printQueueJobStatus\" "
                            "FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
                            {*id});
      reply["statusValue"] = r->opt_string(1).value_or("");
      reply["attempts"] = r->get_int64(0);
    }
    return n;
  });
  if (changed == 0) {
    // Nothing changed: a missing job, or another agent's lease.
    auto exists = w.read([&](db::Tx& tx) {
      return tx.query_row(w.ctx(),
                          "SELECT 1 FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ? "
                          "AND \"printQueueJobBranchId\" = ? AND \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE",
                          {*id, branch});
    });
    if (!exists) throw core::Error::refusal(codes::kNotFound);
    throw core::Error::refusal(codes::kLeaseLost);
  }
  // The failure path filled in its status and attempts inside the transaction; a printed job has
  // one possible status and reports no attempts.
  if (printed) reply["statusValue"] = "Printed";
  c.json_text(200, reply.dump());
}

void GetPrintQueueSummary(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(restaurant::ensureRestaurantOpsSchema);
  const int64_t branch = restaurant::trustedRestaurantBranchID(c);
  // Done before counting, so jobs whose lease ran out are not shown as still printing. This GET
  // can therefore change rows.
  requeueStalePrintJobs(w.ctx(), w.db(), branch);
  std::string where = " WHERE \"printQueueJobIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> args;
  for (const auto& [key, column] :
       {std::pair{"branchId", "printQueueJobBranchId"}, std::pair{"centerId", "printQueueJobCenterId"}}) {
    auto v = text::parse_int64(text::trim_space(c.req().query_param(key).value_or("")));
    // A blank, unreadable, zero or negative value leaves its filter out instead of refusing the
    // request. The column names come from the fixed list above and the values are bound in the
    // order their conditions are added.
    if (!v || *v <= 0) continue;
    where += handler::fitsIntegerColumn(*v) ? fmt::format(" AND \"{}\" = ?", column) : std::string(" AND 1 = 0");
    if (handler::fitsIntegerColumn(*v)) args.emplace_back(*v);
  }
  ordered_json summary = w.read([&](db::Tx& tx) {
    // SUM over no rows is NULL, hence the outer COALESCE. An aggregate without GROUP BY yields one
    // row even when nothing matches, so an empty queue reports five zeros. A job with a status
    // outside these five is counted nowhere.
    auto r = tx.query_row(w.ctx(),
                          "SELECT COALESCE(SUM(IIF(\"printQueueJobStatus\" = 'Queued', 1, 0)), 0), "
                          "COALESCE(SUM(IIF(\"printQueueJobStatus\" = 'Printing', 1, 0)), 0), "
                          "COALESCE(SUM(IIF(\"printQueueJobStatus\" = 'Printed', 1, 0)), 0), "
                          "COALESCE(SUM(IIF(\"printQueueJobStatus\" = 'Failed', 1, 0)), 0), "
                          "COALESCE(SUM(IIF(\"printQueueJobStatus\" = 'Cancelled', 1, 0)), 0) FROM \"printQueueJob\"" +
                              where,
                          args);
    return ordered_json{{"queued", r->get_int64(0)},
                        {"printing", r->get_int64(1)},
                        {"printed", r->get_int64(2)},
                        {"failed", r->get_int64(3)},
                        {"cancelled", r->get_int64(4)}};
  });
  c.json_text(200, ordered_json{{"status", "ok"}, {"summary", std::move(summary)}}.dump());
}

void addAgentRoutes(handler::Module& m) {
  using handler::Layer;
  // Both routes share this list, so reading the summary needs the same session branch and
  // "ops.print" permission as claiming jobs.
  const std::vector<handler::Guard> print = {handler::RequireSessionBranch(),
                                             handler::RequireRestaurantPermission("ops.print")};
  m.routes.insert(m.routes.end(), {
                                      {Layer::Protected, "GET", "/pos/print-queue/summary", GetPrintQueueSummary, print},
                                      {Layer::Protected, "POST", "/pos/print-queue/claim", ClaimPrintQueueJobs, print},
                                  });
}

void addCompletionRoute(handler::Module& m) {
  // The name after the colon must stay "id", because CompletePrintQueueJob reads the path
  // parameter by that name.
  m.routes.push_back({handler::Layer::Protected,
                      "POST",
                      "/pos/print-queue/:id/complete",
                      CompletePrintQueueJob,
                      {handler::RequireSessionBranch(), handler::RequireRestaurantPermission("ops.print")}});
}

}  // namespace qorvan::printing
