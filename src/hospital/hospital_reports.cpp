/*
 * Answers three management reports over a day range as JSON. Each handler parses the range first,
 * makes the schemas it needs before opening its transaction, and queries from the first day up to,
 * but not including, rangeEnd. Length of stay and occupancy come straight from rows and counts.
 * Doctor revenue starts from sums per episode and team member, finds a doctor for each sum, then
 * ranks the doctors. Totals are added up unrounded and rounded only for the response.
 */
#include "hospital/hospital_reports.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>
#include <string>
#include <utility>

#include "clinic/clinic_schema.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/doctor_revenue_days.hpp"
#include "hospital/hospital_clock.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "core/codes.hpp"

namespace qorvan::hospital {
namespace {

namespace chr = std::chrono;

// Checks the shape before parsing, so std::stoi sees nothing but digits and cannot throw. The
// calendar check then refuses days that do not exist: 2023-02-29 fails, 2024-02-29 passes.
std::optional<core::CivilTime> readDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const int y = std::stoi(std::string(text.substr(0, 4))), m = std::stoi(std::string(text.substr(5, 2))),
            d = std::stoi(std::string(text.substr(8, 2)));
  const chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(m)), chr::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return core::CivilTime{y, m, d};
}

// Day number counted from 1970-01-01, whatever the time of day; 1970-01-02 gives 1. Comparing and
// stepping days by this number needs no care at month or year ends.
int64_t daysOf(const core::CivilTime& t) {
  return chr::sys_days(chr::year_month_day{chr::year(t.year), chr::month(static_cast<unsigned>(t.month)),
                                           chr::day(static_cast<unsigned>(t.day))})
      .time_since_epoch()
      .count();
}

// Seconds on the clock face, free of zone changes.
double clockSeconds(const core::CivilTime& t) {
  return static_cast<double>(daysOf(t)) * 86400.0 + t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanos / 1e9;
}

std::string dayText(const core::CivilTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

// Used here for lengths of stay; the money figures call roundCents on their Decimals directly.
double cents(double v) { return reception::roundCents(core::Decimal::from_double(v)).to_double(); }

// A missing parameter counts as blank and so takes its default. Today comes from hospitalClock, so
// a plugged clock moves the default range too.
ReportDateRange rangeOf(const http::Ctx& c) {
  return parseReportDateRange(c.req().query_param("from").value_or(""), c.req().query_param("to").value_or(""),
                              localReading(hospitalClock(c)));
}

// A count that fails reads 0.
int64_t countOr0(const core::Context& ctx, db::Tx& tx, std::string_view sql, db::Params params = {}) {
  try {
    return tx.query_row(ctx, sql, std::move(params))->get_int64(0);
  } catch (const std::exception& e) {
    // An ended context is passed on, so that an aborted request is not answered with a 0 that was
    // never counted.
    if (!ctx.err().empty()) throw;
    core::log_warn("hospital reports: a count read 0: {}", e.what());
    return 0;
  }
}

}  // namespace

ReportDateRange parseReportDateRange(std::string_view from, std::string_view to, const core::CivilTime& now) {
  const std::string_view f = core::text::trim_space(from), t = core::text::trim_space(to);
  ReportDateRange r{{now.year, now.month, 1}, {now.year, now.month, now.day}};
  if (!f.empty()) {
    auto d = readDay(f);
    if (!d) throw core::Error::refusal(codes::kInvalidDate);
    r.from = *d;
  }
  if (!t.empty()) {
    auto d = readDay(t);
    if (!d) throw core::Error::refusal(codes::kInvalidDate);
    r.to = *d;
  }
  // One given bound is enough to need this: on 2024-05-17, a from of 2024-06-01 with a blank to
  // becomes 2024-05-17 to 2024-06-01.
  if (daysOf(r.to) < daysOf(r.from)) std::swap(r.from, r.to);
  return r;
}

// Steps the day number by one and converts back, so 2024-02-28 ends at 2024-02-29 and 2024-12-31
// at 2025-01-01. The queries compare with a strict <, which takes in the whole last day and
// nothing of the next.
core::CivilTime rangeEnd(const ReportDateRange& r) {
  const chr::year_month_day next{chr::sys_days(chr::days(daysOf(r.to) + 1))};
  return {static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
          static_cast<int>(static_cast<unsigned>(next.day()))};
}

// Stays are chosen by their discharge: one that began before the range counts in full once it ends
// inside it. A patient not yet discharged has a NULL there, which fails both comparisons and is
// left out.
void ReportAverageLOS(http::Ctx& c) {
  const ReportDateRange range = rangeOf(c);
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  nlohmann::json items = nlohmann::json::array();
  double sum = 0;
  int64_t n = 0;
  w.read([&](db::Tx& tx) {
    auto rows = tx.query(w.ctx(),
                         "SELECT a.\"admissionId\", COALESCE(p.\"accountTxt\", ''), "
                         "CAST(a.\"admissionAdmitAt\" AS VARCHAR(30)), CAST(a.\"admissionDischargeAt\" AS VARCHAR(30)), "
                         "a.\"admissionAdmitAt\", a.\"admissionDischargeAt\" FROM \"admission\" a "
                         "LEFT JOIN \"account\" p ON p.\"accountId\" = a.\"admissionPatientAccountId\" "
                         "WHERE a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND a.\"admissionAdmitAt\" IS NOT NULL "
                         "AND a.\"admissionDischargeAt\" >= ? AND a.\"admissionDischargeAt\" < ? "
                         "ORDER BY a.\"admissionDischargeAt\" DESC, a.\"admissionId\" DESC",
                         {range.from, rangeEnd(range)});
    while (rows.next()) {
      // Admitted at 22:00 and discharged at 10:00 the next day gives 43200 seconds, so 0.5 days.
      const double stay = clockSeconds(rows.get_time(5)) - clockSeconds(rows.get_time(4));
      // A discharge at or before the admission counts as 0 days; it still raises the count and so
      // lowers the average.
      const double days = stay > 0 ? stay / 86400.0 : 0;
      sum += days;
      ++n;
      items.push_back({{"admissionId", rows.get_int64(0)},
                       {"patientTxt", rows.get_string(1)},
                       {"admitAt", rows.get_string(2)},
                       {"dischargeAt", rows.get_string(3)},
                       {"losDays", cents(days)}});
    }
  });
  // The average is taken from the exact days, not from the rounded losDays of the items; an empty
  // range answers 0 instead of dividing by zero.
  c.json(200, {{"status", "ok"},
               {"averageLosDays", n > 0 ? cents(sum / static_cast<double>(n)) : 0.0},
               {"count", n},
               {"items", items}});
}

// Mixes two time frames: the rooms and their occupancy are those of the moment of the request,
// whatever the range, and only the accrued nights follow from and to.
void ReportRoomOccupancyRate(http::Ctx& c) {
  const ReportDateRange range = rangeOf(c);
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  // Where the table does not exist, nights stays 0 without running a count that would fail and log
  // a warning.
  const bool hasNights = db::tableExists(w.ctx(), w.db(), "nightAccrual");
  int64_t rooms = 0, occupied = 0, nights = 0;
  w.read([&](db::Tx& tx) {
    rooms = countOr0(w.ctx(), tx, "SELECT COUNT(*) FROM \"room\" WHERE \"roomIsDeleted\" IS DISTINCT FROM TRUE");
    // DISTINCT counts a room shared by several admitted patients once.
    occupied = countOr0(w.ctx(), tx,
                        "SELECT COUNT(DISTINCT \"admissionRoomId\") FROM \"admission\" WHERE \"admissionIsDeleted\" IS "
                        "DISTINCT FROM TRUE AND \"admissionStatus\" = 'Admitted' AND \"admissionRoomId\" > 0");
    if (hasNights)
      nights = countOr0(w.ctx(), tx,
                        "SELECT COUNT(*) FROM \"nightAccrual\" WHERE \"nightAccrualIsDeleted\" IS DISTINCT FROM TRUE "
                        "AND \"nightAccrualNightDate\" >= ? AND \"nightAccrualNightDate\" < ?",
                        {range.from, rangeEnd(range)});
  });
  // 3 occupied of 8 rooms gives 300 / 8 = 37.5; without rooms the rate is 0 rather than a division
  // by zero.
  const double percent =
      rooms > 0
          ? reception::roundCents(core::Decimal::from_int(occupied * 100) / core::Decimal::from_int(rooms)).to_double()
          : 0.0;
  c.json(200, {{"status", "ok"},
               {"totalRooms", rooms},
               {"occupiedNow", occupied},
               {"occupancyPercent", percent},
               {"nightAccrualsInRange", nights},
               {"from", dayText(range.from)},
               {"to", dayText(range.to)}});
}

// Everything read comes from one snapshot: the sums, then the attending and booking doctors of
// their episodes, then the names of the doctors who earned something. Ranking and totals work on
// the filled maps after the transaction.
void ReportDoctorRevenue(http::Ctx& c) {
  const ReportDateRange range = rangeOf(c);
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
  w.ensure(ensureDoctorRevenueDays);
  // bookingDoctor holds every live episode of the range (0: no booking doctor).
  std::map<int64_t, int64_t> admissionDoctor, bookingDoctor;
  std::map<int64_t, core::Decimal> perDoctor;
  std::map<int64_t, std::string> names;
  const core::CivilTime from = range.from, to = rangeEnd(range);
  bool due = false;
  // A snapshot: the kept day rows and the episodes' doctors of one moment.
  w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    // The range's approved lines per episode and team member (-1 for a line
    // of no member), from the kept days; the lines only before their base.
    std::optional<RevenueSums> kept = keptRevenueSumsTx(w.ctx(), tx, from, to, &due);
    const RevenueSums sums = kept ? std::move(*kept) : revenueSumsFromLinesTx(w.ctx(), tx, from, to);
    // The maps stay empty, so the answer is an empty list with a total of 0.
    if (sums.empty()) return;
    std::vector<int64_t> episodes;
    // Comparing with the last id alone is enough as long as sums keeps the entries of one episode
    // side by side.
    for (const auto& [key, amount] : sums)
      if (episodes.empty() || episodes.back() != key.first) episodes.push_back(key.first);
    // By lists of ids padded to a power of two, so the statements repeat.
    const auto byIds = [&](const std::vector<int64_t>& ids, std::string_view head, std::string_view tail,
                           const auto& take) {
      // At most 512 ids per statement, and none at all for an empty list. 600 ids make one
      // statement of 512 and one of 88 padded to 128.
      for (size_t k = 0; k < ids.size(); k += 512) {
        const size_t n = std::min<size_t>(512, ids.size() - k);
        size_t padded = 1;
        while (padded < n) padded *= 2;
        std::string sql(head);
        sql += "(?";
        for (size_t q = 1; q < padded; ++q) sql += ", ?";
        sql += ")";
        sql += tail;
        std::vector<db::Value> args;
        // Slots past the end repeat the last id: three ids a, b, c become a, b, c, c. A repeated
        // id in an IN list adds no rows.
        for (size_t q = 0; q < padded; ++q) args.emplace_back(ids[k + std::min(q, n - 1)]);
        auto rows = tx.query(w.ctx(), sql, std::move(args));
        while (rows.next()) take(rows);
      }
    };
    // MAX settles on one doctor when several live admissions share an episode. Admissions without
    // a doctor are filtered out, so that their episode falls back to the booking's doctor.
    byIds(episodes,
          "SELECT a.\"admissionVisitEpisodeId\", MAX(a.\"admissionAttendingDoctorId\") FROM \"admission\" a WHERE "
          "a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND a.\"admissionAttendingDoctorId\" > 0 AND "
          "a.\"admissionVisitEpisodeId\" IN ",
          " GROUP BY a.\"admissionVisitEpisodeId\"",
          [&](db::Rows& r) { admissionDoctor[r.get_int64(0)] = r.get_int64(1); });
    byIds(episodes,
          "SELECT e.\"visitEpisodeId\", COALESCE(b.\"receptionBookingDoctorAccountId\", 0) FROM \"visitEpisode\" e "
          "LEFT JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = e.\"visitEpisodeReceptionBookingId\" WHERE "
          "e.\"visitEpisodeIsDeleted\" IS DISTINCT FROM TRUE AND e.\"visitEpisodeId\" IN ",
          "", [&](db::Rows& r) { bookingDoctor[r.get_int64(0)] = r.get_int64(1); });
    // Only live episodes bill. A team share goes to its member; any other
    // line to the admission's attending doctor, else to the booking's
    // doctor; nobody's is dropped.
    for (const auto& [key, amount] : sums) {
      const auto& [episode, member] = key;
      auto b = bookingDoctor.find(episode);
      if (b == bookingDoctor.end()) continue;
      int64_t doctor = member;
      // With attending doctor 7 and booking doctor 9, a sum of member -1 goes to 7; without such
      // an admission it goes to 9.
      if (doctor < 0) {
        auto a = admissionDoctor.find(episode);
        doctor = a != admissionDoctor.end() ? a->second : b->second;
      }
      // A sum left without a doctor is missing from the grand total too, which can therefore be
      // lower than the range's approved charges.
      if (doctor > 0) perDoctor[doctor] += amount;
    }
    std::vector<int64_t> ids;
    for (const auto& [doctor, amount] : perDoctor) {
      // An id beyond INTEGER cannot match an account: it is kept out of the lookup but keeps its
      // amount, with an empty name.
      if (handler::fitsIntegerColumn(doctor)) ids.push_back(doctor);
    }
    byIds(ids, "SELECT \"accountId\", COALESCE(\"accountTxt\", '') FROM \"account\" WHERE \"accountId\" IN ", "",
          [&](db::Rows& r) { names[r.get_int64(0)] = r.get_string(1); });
  });
  // The flag is set inside the snapshot, but the settling is started only after that read-only
  // transaction is over.
  if (due) settleDoctorRevenueDaysLater(w.ctx(), w.app().background, w.db());
  std::vector<std::pair<int64_t, core::Decimal>> ranked(perDoctor.begin(), perDoctor.end());
  // The pairs arrive in ascending doctor id, and a stable sort keeps that order among equal
  // amounts, so repeated requests list ties alike.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  nlohmann::json items = nlohmann::json::array();
  // Adds the exact amounts, so the rounded total can differ slightly from the sum of the rounded
  // items.
  core::Decimal grand;
  for (const auto& [doctor, amount] : ranked) {
    grand += amount;
    items.push_back({{"doctorId", doctor},
                     {"doctorTxt", names.contains(doctor) ? names[doctor] : ""},
                     {"amount", reception::roundCents(amount).to_double()}});
  }
  c.json(200, {{"status", "ok"},
               {"grandTotal", reception::roundCents(grand).to_double()},
               {"items", items},
               {"from", dayText(range.from)},
               {"to", dayText(range.to)}});
}

}  // namespace qorvan::hospital
