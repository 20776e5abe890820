#include "hospital/night_accrual.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/database_lock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "handler/branch_scope.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "handler/codes.hpp"
#include "hospital/codes.hpp"
#include "masters/codes.hpp"
#include "vouchers/hospital_tables/states.hpp"

namespace qorvan::hospital {
namespace {

std::mutex faultMu;
std::function<void(int64_t)>& chargeFault() {
  static std::function<void(int64_t)> f;
  return f;
}

// One live accrual per admission and night: the key is NULL for deleted
// rows, which never clash.
constexpr const char* kLiveNightIndex =
    "CREATE UNIQUE INDEX \"uxNightAccrualLiveNight\" ON \"nightAccrual\" COMPUTED BY (CASE WHEN "
    "\"nightAccrualIsDeleted\" IS DISTINCT FROM TRUE THEN CAST(\"nightAccrualAdmissionId\" AS BIGINT) * 100000 + "
    "DATEDIFF(DAY FROM DATE '2000-01-01' TO \"nightAccrualNightDate\") END)";

void ensureAccrualSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureHospitalWaveGSchema(ctx, db);
  clinic::ensureAdmissionORSchema(ctx, db);
  clinic::ensureVisitEpisodeSchema(ctx, db);
  // Where older rows already hold a night twice it is logged once and left
  // out; the admission's lock still keeps new nights single.
  db::ensureIndexOncePerDatabase(ctx, db, "uxNightAccrualLiveNight", "nightAccrual", kLiveNightIndex);
}

struct Admission {
  int64_t id = 0, episode = 0;
  std::optional<int64_t> room;
  core::Decimal rate;
};

bool hourly(const std::string& mode) { return core::text::to_lower(core::text::trim_space(mode)) == "hourly"; }

struct Night {
  core::CivilTime night, runAt;
};

Night nightOf(const core::Clock& clock) {
  const core::CivilTime now = localReading(clock);
  return {startOfDay(now), now};
}

// The admission's accrual and its charge line in one transaction; the new
// accrual's id, or nothing when the night is accrued already.
std::optional<int64_t> accrue(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const Admission& a,
                              const Night& n, int64_t userID) {
  const db::DatabaseLock held(ctx, db, "nightAccrual", a.id);
  db::Tx tx = db->begin(ctx);
  const int64_t already = tx.query_row(ctx,
                                       "SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualIsDeleted\" IS "
                                       "DISTINCT FROM TRUE AND \"nightAccrualAdmissionId\" = ? AND "
                                       "\"nightAccrualNightDate\" = ?",
                                       {a.id, n.night})
                              ->get_int64(0);
  if (already > 0) return std::nullopt;
  // The admission's own daily line charges the night of its admission day.
  const int64_t admittedTonight =
      tx.query_row(ctx,
                   "SELECT COUNT(*) FROM \"admission\" a WHERE a.\"admissionId\" = ? AND "
                   "CAST(a.\"admissionAdmitAt\" AS DATE) = CAST(? AS DATE) AND EXISTS (SELECT 1 FROM "
                   "\"visitChargeLine\" l WHERE l.\"visitChargeLineEpisodeId\" = ? AND "
                   "l.\"visitChargeLineSourceKind\" = 'Admission' AND l.\"visitChargeLineSourceId\" = a.\"admissionId\" "
                   "AND l.\"visitChargeLineLineKind\" = 'RoomCharge' AND l.\"visitChargeLineIsDeleted\" IS DISTINCT FROM "
                   "TRUE AND UPPER(TRIM(COALESCE(l.\"visitChargeLineStatus\", ''))) <> 'CANCELLED')",
                   {a.id, n.night, a.episode})
          ->get_int64(0);
  if (admittedTonight > 0) return std::nullopt;
  int64_t id = 0;
  try {
    id = tx.query_row(ctx,
                      "INSERT INTO \"nightAccrual\" (\"nightAccrualAdmissionId\", \"nightAccrualEpisodeId\", "
                      "\"nightAccrualNightDate\", \"nightAccrualAmount\", \"nightAccrualStatus\", "
                      "\"nightAccrualIsDeleted\", \"nightAccrualUserId\", \"nightAccrualDateTime\") VALUES (?, ?, ?, ?, "
                      "'Posted', FALSE, ?, ?) RETURNING \"nightAccrualId\"",
                      {a.id, a.episode, n.night, a.rate, userID, n.runAt})
             ->get_int64(0);
  } catch (const std::exception& e) {
    // Written by another process on the same database meanwhile.
    if (db::isUniqueConstraintErr(&e)) return std::nullopt;
    throw;
  }
  {
    std::function<void(int64_t)> fault;
    {
      std::lock_guard<std::mutex> g(faultMu);
      fault = chargeFault();
    }
    if (fault) fault(id);
  }
  tx.exec(ctx,
          "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
          "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
          "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
          "\"visitChargeLineNotes\", \"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", "
          "\"visitChargeLineDateTime\") VALUES (?, 'NightAccrual', ?, 'RoomCharge', ?, 1, ?, ?, 'Approved', "
          "'Night accrual', FALSE, ?, ?)",
          {a.episode, id, a.room, a.rate, a.rate, userID, n.runAt});
  tx.commit();
  return id;
}

}  // namespace

int64_t RunNightAccrualBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                             const core::Clock& clock, std::optional<int64_t> branchID) {
  ensureAccrualSchema(ctx, db);
  const Night n = nightOf(clock);
  std::vector<Admission> due;
  {
    std::string sql =
        "SELECT \"admissionId\", \"admissionVisitEpisodeId\", \"admissionRoomId\", \"admissionDailyRate\", "
        "COALESCE(\"admissionBillingMode\", 'Daily') FROM \"admission\" WHERE \"admissionIsDeleted\" IS DISTINCT FROM "
        "TRUE AND \"admissionStatus\" = 'Admitted' AND COALESCE(\"admissionDailyRate\", 0) > 0 AND "
        "COALESCE(\"admissionVisitEpisodeId\", 0) > 0";
    std::vector<db::Value> params;
    if (branchID) {
      sql +=
          " AND \"admissionVisitEpisodeId\" IN (SELECT \"visitEpisodeId\" FROM \"visitEpisode\" WHERE "
          "\"visitEpisodeBranchId\" = ?)";
      params.emplace_back(*branchID);
    }
    db::Rows r = db->query(ctx, sql + " ORDER BY \"admissionId\"", std::move(params));
    while (r.next()) {
      try {
        if (hourly(r.get_string(4))) continue;
        due.push_back({r.get_int64(0), r.get_int64(1),
                       r.is_null(2) ? std::nullopt : std::optional<int64_t>(r.get_int64(2)), r.get_decimal(3)});
      } catch (const std::exception&) {
        // an unreadable row is skipped
      }
    }
  }
  int64_t posted = 0;
  for (const Admission& a : due) {
    try {
      if (accrue(ctx, db, a, n, userID)) ++posted;
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("nightAccrual: admission {} not accrued, tried again on the next run: {}", a.id, e.what());
    }
  }
  return posted;
}

void runNightAccrual(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const core::Clock& clock) {
  try {
    const int64_t n = RunNightAccrualBatch(ctx, db, 0, clock);
    if (n > 0) core::log_info("nightAccrual: posted {}", n);
  } catch (const std::exception& e) {
    core::log_error("nightAccrual: {}", e.what());
  }
}

void AccrueAllAdmissionNights(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  // A user bound to a branch accrues his branch's admissions only.
  const int64_t n = RunNightAccrualBatch(w.ctx(), w.db(), user, hospitalClock(c), handler::requestBranchScope(c));
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"posted", n}}.dump());
}

void AccrueAdmissionNight(http::Ctx& c) {
  const std::optional<int64_t> id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  w.ensure(ensureAccrualSchema);
  const std::optional<db::Row> r = w.db()->query_row(
      w.ctx(),
      "SELECT \"admissionVisitEpisodeId\", \"admissionRoomId\", COALESCE(\"admissionDailyRate\", 0), "
      "COALESCE(\"admissionStatus\", ''), COALESCE(\"admissionBillingMode\", 'Daily') FROM \"admission\" WHERE "
      "\"admissionId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE",
      {*id});
  if (!r) throw core::Error::refusal(codes::kNotFound);
  const Admission a{*id, r->is_null(0) ? 0 : r->get_int64(0),
                    r->is_null(1) ? std::nullopt : std::optional<int64_t>(r->get_int64(1)), r->get_decimal(2)};
  if (r->get_string(3) != states::admission::kAdmitted || !(a.rate > core::Decimal()) || a.episode <= 0)
    throw core::Error::refusal(codes::kNotAccruable);
  if (hourly(r->get_string(4))) throw core::Error::refusal(codes::kHourlyNoNightAccrual);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const std::optional<int64_t> accrual = accrue(w.ctx(), w.db(), a, nightOf(hospitalClock(c)), user);
  if (!accrual) {
    c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"message", "alreadyAccrued"}}.dump());
    return;
  }
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"id", *accrual}}.dump());
}

namespace testing {
void setChargeLineFault(std::function<void(int64_t accrualID)> fn) {
  std::lock_guard<std::mutex> g(faultMu);
  chargeFault() = std::move(fn);
}
}  // namespace testing

}  // namespace qorvan::hospital
