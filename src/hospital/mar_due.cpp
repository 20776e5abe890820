/*
 * Works out which medication doses are due by loading rows into one Inputs value and judging them
 * in memory. The list for one admission and the count for all admitted patients go the same way:
 * schemas are ensured first, a Scope picks the admissions, readInputs runs the statements, and
 * dueItems weighs lines and plans against the recorded doses through marDoseDueNow. Because both
 * share that path, they agree on what is due. Lines and doses are required, while a failure on the
 * plans costs just the plans unless the context itself has ended.
 */
#include "hospital/mar_due.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"

namespace qorvan::hospital {
namespace {

namespace chr = std::chrono;

// Seconds on the clock face: stored readings compare as they are.
int64_t clockSeconds(const core::CivilTime& t) {
  // Year and month must be in range, since the conversion to sys_days is unspecified otherwise. No
  // time zone is applied: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
  const chr::sys_days d{chr::year_month_day{chr::year(t.year), chr::month(static_cast<unsigned>(t.month)),
                                            chr::day(static_cast<unsigned>(t.day))}};
  // The day count is widened to 64 bits before the multiplication; 24856 days, in January 2038,
  // already make 2147558400 seconds, more than a 32-bit int holds.
  return static_cast<int64_t>(d.time_since_epoch().count()) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Filled by position in readInputs, so the order of the members matters: swapping two of the
// integers would still compile and mix up the ids.
struct Line {
  int64_t admission = 0, episode = 0, id = 0, item = 0, freq = 0;
  std::string itemTxt, doseTxt;
  // Above 0 in the rows read, as the query filters on it. It is reported with the item and plays
  // no part in whether the dose is due.
  double dispensed = 0;
};
// Filled by position like Line. The query leaves out plans that carry an order line, so one
// medicine does not come up both as a plan and through its line.
struct Plan {
  int64_t admission = 0, episode = 0, id = 0, item = 0, freq = 0;
  std::string itemTxt, doseTxt;
};
// The live doses of one admission, grouped by their order line, item and
// plan (each 0 when none).
struct Given {
  int64_t line = 0, item = 0, plan = 0, count = 0;
  // Empty when no dose of the group has a time, since MAX skips nulls.
  std::optional<core::CivilTime> latest;
};

// Everything dueItems needs, so judging many admissions takes no further statements.
struct Inputs {
  std::vector<Line> lines;
  std::vector<Plan> plans;
  std::map<int64_t, std::vector<Given>> given;  // by admission
  bool plansRead = false;
};

// Which admissions a read covers: one live admission, or every live
// admitted one.
struct Scope {
  // Spliced into the SQL text, so values belong in params. It speaks of the admission as "a", and
  // a statement using it must declare that alias.
  std::string where;
  // One value for each question mark in where, in the same order.
  std::vector<db::Value> params;
};
Scope oneAdmission(int64_t id) {
  // IS DISTINCT FROM TRUE also keeps rows whose flag is null, which a plain comparison with TRUE
  // would drop.
  return {"a.\"admissionId\" = ? AND a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE", {id}};
}
Scope admitted() {
  return {"a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(a.\"admissionStatus\", '') = 'Admitted'", {}};
}

// An empty t changes nothing, an empty into takes the first time it meets, and on a tie the
// earlier pick stays.
void later(std::optional<core::CivilTime>& into, const std::optional<core::CivilTime>& t) {
  if (t && (!into || clockSeconds(*t) > clockSeconds(*into))) into = t;
}

// Failures of the lines read are thrown; those of the plans leave plansRead
// false.
Inputs readInputs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const Scope& s) {
  Inputs in;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  // Orders hang on the episode, not on the admission, so a line comes back once for each admission
  // in scope that shares the episode. A null dispensed quantity counts as 0 and is filtered out.
  auto lines = tx.query(ctx,
                        "SELECT a.\"admissionId\", a.\"admissionVisitEpisodeId\", l.\"pharmacyOrderLineId\", "
                        "COALESCE(l.\"pharmacyOrderLineItemId\", 0), COALESCE(l.\"pharmacyOrderLineItemTxt\", ''), "
                        "COALESCE(l.\"pharmacyOrderLineDoseTxt\", ''), COALESCE(l.\"pharmacyOrderLineFreqHours\", 0), "
                        "CAST(COALESCE(l.\"pharmacyOrderLineDispensedQty\", 0) AS DOUBLE PRECISION) "
                        "FROM \"admission\" a JOIN \"pharmacyOrder\" o ON o.\"pharmacyOrderEpisodeId\" = "
                        "a.\"admissionVisitEpisodeId\" AND o.\"pharmacyOrderIsDeleted\" IS DISTINCT FROM TRUE "
                        "JOIN \"pharmacyOrderLine\" l ON l.\"pharmacyOrderLineOrderId\" = o.\"pharmacyOrderId\" "
                        "AND l.\"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE "
                        "WHERE " +
                            s.where +
                            " AND a.\"admissionVisitEpisodeId\" > 0 "
                            "AND CAST(COALESCE(l.\"pharmacyOrderLineDispensedQty\", 0) AS DOUBLE PRECISION) > 0 "
                            "ORDER BY a.\"admissionId\", l.\"pharmacyOrderLineId\"",
                        s.params);
  while (lines.next()) {
    // The interval is column 6 but is passed before the texts of columns 4 and 5, to match the
    // member order of Line.
    in.lines.push_back({lines.get_int64(0), lines.get_int64(1), lines.get_int64(2), lines.get_int64(3),
                        lines.get_int64(6), lines.get_string(4), lines.get_string(5), lines.get_double(7)});
  }
  // Doses of another admission, or deleted ones, never count.
  auto given =
      tx.query(ctx,
               "SELECT m.\"marAdministrationAdmissionId\", COALESCE(m.\"marAdministrationPharmacyOrderLineId\", 0), "
               "COALESCE(m.\"marAdministrationItemId\", 0), COALESCE(m.\"marAdministrationMedicationPlanId\", 0), "
               "COUNT(*), MAX(m.\"marAdministrationGivenAt\") FROM \"marAdministration\" m "
               "JOIN \"admission\" a ON a.\"admissionId\" = m.\"marAdministrationAdmissionId\" "
               "WHERE " +
                   s.where +
                   " AND m.\"marAdministrationIsDeleted\" IS DISTINCT FROM TRUE "
                   "GROUP BY m.\"marAdministrationAdmissionId\", COALESCE(m.\"marAdministrationPharmacyOrderLineId\", 0), "
                   "COALESCE(m.\"marAdministrationItemId\", 0), COALESCE(m.\"marAdministrationMedicationPlanId\", 0)",
               s.params);
  while (given.next()) {
    in.given[given.get_int64(0)].push_back(
        {given.get_int64(1), given.get_int64(2), given.get_int64(3), given.get_int64(4), given.opt_time(5)});
  }
  // Committed before the plans are tried, so an error there strikes another transaction and leaves
  // the lines and doses usable.
  tx.commit();
  try {
    // Inside the try, so a plan table that cannot be made is treated like one that cannot be read.
    ensureMARMedicationPlanSchema(ctx, db);
    db::Tx ptx = db->begin(ctx, db::TxOptions::read_only());
    // A null or empty status counts as active, and upper or lower case makes no difference.
    auto plans = ptx.query(ctx,
                           "SELECT a.\"admissionId\", a.\"admissionVisitEpisodeId\", p.\"marMedicationPlanId\", "
                           "COALESCE(p.\"marMedicationPlanItemId\", 0), COALESCE(p.\"marMedicationPlanItemTxt\", ''), "
                           "COALESCE(p.\"marMedicationPlanDoseTxt\", ''), COALESCE(p.\"marMedicationPlanFreqHours\", 0) "
                           "FROM \"admission\" a JOIN \"marMedicationPlan\" p ON p.\"marMedicationPlanAdmissionId\" = "
                           "a.\"admissionId\" WHERE " +
                               s.where +
                               " AND a.\"admissionVisitEpisodeId\" > 0 "
                               "AND p.\"marMedicationPlanIsDeleted\" IS DISTINCT FROM TRUE "
                               "AND COALESCE(p.\"marMedicationPlanPharmacyOrderLineId\", 0) = 0 "
                               "AND UPPER(COALESCE(p.\"marMedicationPlanStatus\", '')) IN ('ACTIVE', '') "
                               "ORDER BY a.\"admissionId\", p.\"marMedicationPlanId\"",
                           s.params);
    while (plans.next()) {
      in.plans.push_back({plans.get_int64(0), plans.get_int64(1), plans.get_int64(2), plans.get_int64(3),
                          plans.get_int64(6), plans.get_string(4), plans.get_string(5)});
    }
    ptx.commit();
    in.plansRead = true;
  } catch (const std::exception& e) {
    // A context that reports an error ends the whole read instead of passing for missing plans.
    if (!ctx.err().empty()) throw;
    core::log_warn("due doses: plans left out: {}", e.what());
    // Some rows may have been added before the failure; a partial list must not pass for a full
    // one.
    in.plans.clear();
  }
  return in;
}

// The due items of one admission, in the listing's order.
void dueItems(const Inputs& in, int64_t admission, const core::CivilTime& now, nlohmann::json& out) {
  // Stands in for an admission without doses, so the reference below has something lasting to bind
  // to and the const map needs no insertion.
  static const std::vector<Given> none;
  const auto g = in.given.find(admission);
  const std::vector<Given>& given = g == in.given.end() ? none : g->second;
  for (const Line& l : in.lines) {
    if (l.admission != admission) continue;
    // Groups are matched by line id alone. Two doses up to 08:00 in one group and one at 14:00 in
    // another give a count of 3 and a latest of 14:00, so with an interval of 8 hours the line is
    // due again from 22:00.
    int64_t count = 0;
    std::optional<core::CivilTime> latest;
    for (const Given& d : given) {
      if (d.line != l.id) continue;
      count += d.count;
      later(latest, d.latest);
    }
    if (!marDoseDueNow(count, l.freq, latest, now)) continue;
    out.push_back({{"sourceKind", "pharmacy"},
                   {"pharmacyOrderLineId", l.id},
                   {"itemId", l.item},
                   {"itemTxt", l.itemTxt},
                   {"doseTxt", l.doseTxt},
                   {"freqHours", l.freq},
                   {"dispensedQty", l.dispensed},
                   {"givenCount", count},
                   {"admissionId", admission},
                   {"episodeId", l.episode},
                   {"dueNow", true}});
  }
  for (const Plan& p : in.plans) {
    if (p.admission != admission) continue;
    // Any dose of the plan's item outside an order line resets it; only
    // those naming the plan are its own.
    int64_t count = 0, own = 0;
    // Say plan 3 is for item 12 every 6 hours and an unlinked dose of item 12 was given at 09:00:
    // count is 1 and own is 0, so the plan is not due until 15:00 and would then be listed with a
    // givenCount of 0.
    std::optional<core::CivilTime> latest;
    for (const Given& d : given) {
      // Taken before the filter below, so a dose naming the plan is reported for it even when it
      // carries an order line or another item.
      if (d.plan == p.id) own += d.count;
      if (d.line != 0 || d.item != p.item) continue;
      count += d.count;
      later(latest, d.latest);
    }
    if (!marDoseDueNow(count, p.freq, latest, now)) continue;
    out.push_back({{"sourceKind", "plan"},
                   {"marMedicationPlanId", p.id},
                   {"itemId", p.item},
                   {"itemTxt", p.itemTxt},
                   {"doseTxt", p.doseTxt},
                   {"freqHours", p.freq},
                   {"givenCount", own},
                   {"admissionId", admission},
                   {"episodeId", p.episode},
                   {"dueNow", true}});
  }
}

// The column step comes last: it passes over a table that does not exist, so the tables have to be
// there before it runs.
void ensureDueSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  clinic::ensurePharmacyLabOrderSchema(ctx, db);
  ensureHospitalWaveGSchema(ctx, db);
  ensureMARPharmacyLineLink(ctx, db);
}

}  // namespace

void ensureMARPharmacyLineLink(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // Added without a default, so rows already present hold null, which the reads above turn into 0
  // or an empty text.
  const std::tuple<std::string_view, std::string_view, std::string_view> columns[] = {
      {"marAdministration", "marAdministrationPharmacyOrderLineId", "INTEGER"},
      {"marAdministration", "marAdministrationMedicationPlanId", "INTEGER"},
      {"pharmacyOrderLine", "pharmacyOrderLineDoseTxt", "VARCHAR(222)"},
      {"pharmacyOrderLine", "pharmacyOrderLineFreqHours", "INTEGER"},
  };
  for (const auto& [table, column, type] : columns) {
    // Each column has its own try, so one that fails does not keep the later ones from being
    // added.
    try {
      if (!db::tableExists(ctx, db, table)) continue;
      db::ensureColumn(ctx, db, table, column,
                       "ALTER TABLE \"" + std::string(table) + "\" ADD \"" + std::string(column) + "\" " +
                           std::string(type));
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("due doses: {}.{} not added: {}", table, column, e.what());
    }
  }
}

bool marDoseDueNow(int64_t givenCount, int64_t freqHours, const std::optional<core::CivilTime>& latest,
                   const core::CivilTime& now) {
  if (givenCount <= 0) return true;
  if (freqHours <= 0) return true;
  // With an interval above 0 there is nothing to count from, so the item stays off the list until
  // a dose with a time is recorded.
  if (!latest) return false;
  // The bound is included: after a dose at 08:00:00 with an interval of 6, 13:59:59 is not due and
  // 14:00:00 is.
  return clockSeconds(now) >= clockSeconds(*latest) + freqHours * 3600;
}

nlohmann::json listMARDueDosesForAdmission(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t admissionID, const core::CivilTime& now, const std::string& andWhere,
                                           const std::vector<db::Value>& andParams) {
  ensureDueSchemas(ctx, db);
  nlohmann::json out = nlohmann::json::array();
  // An id the integer column cannot hold matches no admission, so the answer is an empty array
  // without a query.
  if (!handler::fitsIntegerColumn(admissionID)) return out;
  Scope s = oneAdmission(admissionID);
  s.where += andWhere;
  // The added values go behind the admission id because andWhere is appended behind its question
  // mark.
  s.params.insert(s.params.end(), andParams.begin(), andParams.end());
  const Inputs in = readInputs(ctx, db, s);
  dueItems(in, admissionID, now, out);
  return out;
}

std::pair<int64_t, bool> countMARDueDosesAdmitted(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                  const core::CivilTime& now) {
  try {
    // A failure here is passed over: if the tables really are unusable, the reads below fail and
    // the outer catch answers (0, false).
    try {
      clinic::ensureAdmissionORSchema(ctx, db);
    } catch (const std::exception&) {
      if (!ctx.err().empty()) throw;
    }
    ensureDueSchemas(ctx, db);
    const Inputs in = readInputs(ctx, db, admitted());
    // Lines of admissions 4, 4 and 9 and a plan of 4 give 4, 4, 9, 4, which becomes 4, 9. Without
    // this, the items of admission 4 would be counted three times. The sort is needed because
    // unique removes only neighbouring repeats.
    std::vector<int64_t> ids;
    for (const Line& l : in.lines) ids.push_back(l.admission);
    for (const Plan& p : in.plans) ids.push_back(p.admission);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    int64_t total = 0;
    for (int64_t id : ids) {
      nlohmann::json items = nlohmann::json::array();
      dueItems(in, id, now, items);
      // Adds due items, not patients: one patient with three due medicines adds 3.
      total += static_cast<int64_t>(items.size());
    }
    return {total, true};
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("due doses: the admitted count is unavailable: {}", e.what());
    return {0, false};
  }
}

}  // namespace qorvan::hospital
