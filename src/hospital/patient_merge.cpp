/*
 * Merges one patient account into another and records the merge. The create route checks the id
 * pair, ensures the tables and hands over to executeAtomicPatientMerge, which counts the source's
 * rows, then in one write transaction locks both accounts, re-points the rows table by table,
 * soft-deletes the source and inserts the log row. The preview route runs the same count without
 * writing, and the list route reads the log back with both account names. Two constant tables
 * drive the work, one for counting and one for moving. The only mutable state shared between calls
 * is the step hook, guarded by a mutex.
 */
#include "hospital/patient_merge.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::hospital {
namespace {

// The key names the count in the preview's JSON and is not always the table name: dietOrders
// counts patientDietOrder, and bloodTransfusions counts bloodTransfusion. The column is the one
// compared with the source id.
struct Counted {
  std::string_view key, table, column;
};
// Rows appear in the preview in this order. A listed table must have a column named after it with
// the suffix IsDeleted, because the count query builds that name.
constexpr std::array<Counted, 13> kCounted = {{
    {"receptionBookings", "receptionBooking", "receptionBookingPatientAccountId"},
    {"admissions", "admission", "admissionPatientAccountId"},
    {"visitEpisodes", "visitEpisode", "visitEpisodePatientAccountId"},
    {"pharmacyOrders", "pharmacyOrder", "pharmacyOrderPatientAccountId"},
    {"labOrders", "labOrder", "labOrderPatientAccountId"},
    {"clinicalExams", "clinicalExam", "clinicalExamPatientAccountId"},
    {"erVisits", "erVisit", "erVisitPatientAccountId"},
    {"ambulanceTrips", "ambulanceTrip", "ambulanceTripPatientAccountId"},
    {"patientConsents", "patientConsent", "patientConsentPatientAccountId"},
    {"salesInvoices", "salesInvoice", "salesInvoiceCustomerId"},
    {"accountBankDetails", "accountBankDetails", "accountBankDetailsAccountId"},
    {"dietOrders", "patientDietOrder", "patientDietOrderPatientAccountId"},
    {"bloodTransfusions", "bloodTransfusion", "bloodTransfusionPatientAccountId"},
}};

// The re-pointed columns in the order the merge moves them; the first three
// also stamp their audit columns.
struct Moved {
  std::string_view table, column;
  // True also means the table is moved without an existence check, so such a table must be created
  // by ensureMergeTables.
  bool audited;
};
// An audited entry needs columns named table plus UserId and table plus DateTime, and each entry
// needs table plus IsDeleted. For admission these are admissionUserId, admissionDateTime and
// admissionIsDeleted.
constexpr std::array<Moved, 14> kMoved = {{
    {"receptionBooking", "receptionBookingPatientAccountId", true},
    {"admission", "admissionPatientAccountId", true},
    {"visitEpisode", "visitEpisodePatientAccountId", true},
    {"pharmacyOrder", "pharmacyOrderPatientAccountId", false},
    {"labOrder", "labOrderPatientAccountId", false},
    {"clinicalExam", "clinicalExamPatientAccountId", false},
    {"erVisit", "erVisitPatientAccountId", false},
    {"ambulanceTrip", "ambulanceTripPatientAccountId", false},
    {"patientConsent", "patientConsentPatientAccountId", false},
    {"salesInvoice", "salesInvoiceCustomerId", false},
    {"accountBankDetails", "accountBankDetailsAccountId", false},
    {"patientDietOrder", "patientDietOrderPatientAccountId", false},
    {"bloodTransfusion", "bloodTransfusionPatientAccountId", false},
    {"admissionDeposit", "admissionDepositPatientAccountId", false},
}};

// Guards the function held by stepFault; take it for reading as well as for setting.
std::mutex faultMu;
// The function-local static is built on first use, so the hook doesn't depend on the order in
// which static objects of other sources are set up.
std::function<void(std::string_view)>& stepFault() {
  static std::function<void(std::string_view)> f;
  return f;
}

std::string q(std::string_view name) { return db::quote_ident(name); }
// The suffix is joined before quoting, so the whole name is one identifier: admission gives the
// quoted admissionIsDeleted.
std::string deletedOf(std::string_view table) { return q(std::string(table) + "IsDeleted"); }

// The two ids of a merge request: above 0, different, within INTEGER.
bool validPair(int64_t source, int64_t target) {
  return source > 0 && target > 0 && source != target && handler::fitsIntegerColumn(source) &&
         handler::fitsIntegerColumn(target);
}

// A missing or unreadable parameter becomes 0, which validPair refuses, so the preview needs no
// separate check for either.
int64_t queryInt(const http::Ctx& c, std::string_view name) {
  const auto v = c.req().query_param(name);
  if (!v) return 0;
  return core::text::parse_int64(core::text::trim_space(*v)).value_or(0);
}

// Selects the account with a row lock that lasts to the end of the transaction. A NULL deleted
// flag counts as live. A missing account and a deleted one are refused alike, so a source that has
// been merged once can't be merged again.
void lockLiveParty(const core::Context& ctx, db::Tx& tx, int64_t id) {
  const auto r = tx.query_row(ctx,
                              "SELECT \"accountId\" FROM \"account\" WHERE \"accountId\" = ? AND "
                              "\"accountIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                              {id});
  if (!r) clinic::badBody();
}

void ensureMergeTables(handler::Work& w) {
  w.ensure(ensureHospitalWaveHSchema);
  w.ensure(ensureHospitalExtSchema);
  // The three always-moved tables exist before the transaction.
  w.ensure(reception::ensureReceptionBookingSchema);
  // Together with the booking schema above, these cover the entries of kMoved marked audited,
  // which the merge updates without asking whether their tables exist.
  w.ensure(clinic::ensureAdmissionORSchema);
  w.ensure(clinic::ensureVisitEpisodeSchema);
}

}  // namespace

// Runs one COUNT per table, each in its own try, so a failure costs only that table's entry. A
// table with no matching rows still gives an entry of 0, which tells it apart from one left out.
std::vector<std::pair<std::string, int64_t>> countPatientMergeAffects(const core::Context& ctx,
                                                                      const std::shared_ptr<db::Database>& db,
                                                                      int64_t sourceID) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const Counted& t : kCounted) {
    try {
      if (!db::tableExists(ctx, db, t.table)) continue;
      const auto r = db->query_row(ctx,
                                   fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                                               q(t.table), q(t.column), deletedOf(t.table)),
                                   {sourceID});
      out.emplace_back(std::string(t.key), r ? r->get_int64(0) : 0);
    } catch (const std::exception&) {
      // An ended context is thrown on; otherwise a cancelled or timed-out request would pass for
      // one whose remaining tables just couldn't be counted.
      if (!ctx.err().empty()) throw;
      // a table that cannot be counted is left out
    }
  }
  return out;
}

PatientMergeResult executeAtomicPatientMerge(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t sourceID, int64_t targetID, int64_t userID,
                                             const std::string& notes) {
  // Checked here as well as in the route, since the function is public and may be called with ids
  // no route has tested.
  if (!validPair(sourceID, targetID)) clinic::badBody();
  int64_t affected = 0;
  // Summed before the transaction opens, so the logged figure is a reading of that moment and
  // stays the same if the body below runs again. Counts of 3 bookings, 1 admission and 2 lab
  // orders give 6.
  for (const auto& [key, n] : countPatientMergeAffects(ctx, db, sourceID)) affected += n;
  std::vector<const Moved*> moves;
  for (const Moved& m : kMoved) {
    // Optional tables are probed here, before the transaction, because an UPDATE naming a missing
    // table would fail the whole merge. The pointers stay valid because kMoved is a constant with
    // static lifetime.
    if (m.audited || db::tableExists(ctx, db, m.table)) moves.push_back(&m);
  }
  // One reading stamps the moved audited rows, the deleted source and the log row, so they carry
  // the same time.
  const core::CivilTime now = localReading(core::systemClock());
  // The body changes the database only through tx and leaves the captured values as they are, so
  // it can be run from the start again.
  return handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) {
    // Locking by size rather than by role gives one order for each pair: merging 9 into 5 and 5
    // into 9 both lock 5 first, so neither waits for the other in a circle. The second to arrive
    // then finds one party deleted and is refused.
    lockLiveParty(ctx, tx, std::min(sourceID, targetID));
    lockLiveParty(ctx, tx, std::max(sourceID, targetID));
    for (const Moved* m : moves) {
      {
        // The hook is copied under the mutex and called after it is released, so a hook may itself
        // call setMergeStepFault without locking up. It is read anew for each table.
        std::function<void(std::string_view)> f;
        {
          std::lock_guard<std::mutex> g(faultMu);
          f = stepFault();
        }
        if (f) f(m->table);
      }
      const std::string t(m->table);
      if (m->audited) {
        // The same column is set and filtered: the first parameter is the target and the last the
        // source. Soft-deleted rows keep the source's id, as the filter passes over them.
        tx.exec(ctx,
                fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = ? WHERE {} = ? AND {} IS DISTINCT FROM TRUE", q(t),
                            q(m->column), q(t + "UserId"), q(t + "DateTime"), q(m->column), deletedOf(t)),
                {targetID, userID, now, sourceID});
      } else {
        tx.exec(ctx,
                fmt::format("UPDATE {} SET {} = ? WHERE {} = ? AND {} IS DISTINCT FROM TRUE", q(t), q(m->column),
                            q(m->column), deletedOf(t)),
                {targetID, sourceID});
      }
    }
    // No deleted filter is needed here, since the lock taken above has proved the source live and
    // holds it so.
    tx.exec(ctx,
            "UPDATE \"account\" SET \"accountIsDeleted\" = TRUE, \"accountUserId\" = ?, \"accountDateTime\" = ? "
            "WHERE \"accountId\" = ?",
            {userID, now, sourceID});
    // An INSERT with RETURNING gives its one row or throws, so the result is used without a test.
    // The log row commits or rolls back together with the moves it describes.
    const int64_t id =
        tx.query_row(ctx,
                     "INSERT INTO \"patientMerge\" (\"patientMergeSourceAccountId\", \"patientMergeTargetAccountId\", "
                     "\"patientMergeStatus\", \"patientMergeNotes\", \"patientMergeAffectedCount\", "
                     "\"patientMergeIsDeleted\", \"patientMergeUserId\", \"patientMergeDateTime\") "
                     "VALUES (?, ?, 'Completed', ?, ?, FALSE, ?, ?) RETURNING \"patientMergeId\"",
                     {sourceID, targetID, core::text::trimToVarchar222(notes), affected, userID, now})
            ->get_int64(0);
    return PatientMergeResult{id, affected};
  });
}

// Reads only, and creates no tables: one that doesn't exist yet is missing from counts and adds
// nothing to the total. The target is checked with the pair but plays no part in the counting.
void PreviewPatientMerge(http::Ctx& c) {
  const int64_t source = queryInt(c, "sourceId");
  const int64_t target = queryInt(c, "targetId");
  if (!validPair(source, target)) clinic::badBody();
  handler::Work w(c);
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  int64_t total = 0;
  for (const auto& [key, n] : countPatientMergeAffects(w.ctx(), w.db(), source)) {
    counts[key] = n;
    total += n;
  }
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"counts", counts}, {"total", total}}.dump());
}

// The joins to account have no deleted filter, because the source of a merge is soft-deleted and
// its name would otherwise be blank. Newest merges come first.
void ListPatientMerges(http::Ctx& c) {
  listRegister(
      c,
      "SELECT m.\"patientMergeId\", COALESCE(m.\"patientMergeSourceAccountId\", 0), COALESCE(s.\"accountTxt\", ''), "
      "COALESCE(m.\"patientMergeTargetAccountId\", 0), COALESCE(t.\"accountTxt\", ''), "
      "COALESCE(m.\"patientMergeStatus\", ''), COALESCE(m.\"patientMergeNotes\", '') FROM \"patientMerge\" m "
      "LEFT JOIN \"account\" s ON s.\"accountId\" = m.\"patientMergeSourceAccountId\" "
      "LEFT JOIN \"account\" t ON t.\"accountId\" = m.\"patientMergeTargetAccountId\" "
      "WHERE m.\"patientMergeIsDeleted\" IS DISTINCT FROM TRUE ORDER BY m.\"patientMergeId\" DESC",
      [](db::Rows& r) {
        // The indexes follow the order of the SELECT list above; a column added in the middle
        // shifts those after it.
        return nlohmann::ordered_json{{"id", r.get_int64(0)},         {"sourceId", r.get_int64(1)},
                                      {"sourceTxt", r.get_string(2)}, {"targetId", r.get_int64(3)},
                                      {"targetTxt", r.get_string(4)}, {"status", r.get_string(5)},
                                      {"notes", r.get_string(6)}};
      });
}

// The body is read and checked before a Work is opened, so a bad request is refused without
// touching the database. Tables are ensured next, as executeAtomicPatientMerge relies on them.
void CreatePatientMerge(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t source = clinic::intKey(b, "sourceId");
  const int64_t target = clinic::intKey(b, "targetId");
  const std::string notes = clinic::textKey(b, "notes");
  if (!validPair(source, target)) clinic::badBody();
  handler::Work w(c, handler::Timeout::Posting);
  ensureMergeTables(w);
  const PatientMergeResult r = executeAtomicPatientMerge(w.ctx(), w.db(), source, target, userOf(w), notes);
  c.json(200, {{"status", "ok"}, {"id", r.id}, {"affectedCount", r.affectedCount}});
}

namespace testing {
void setMergeStepFault(std::function<void(std::string_view table)> fault) {
  std::lock_guard<std::mutex> g(faultMu);
  // A nullptr becomes an empty function, which the merge's test for a set hook skips.
  stepFault() = std::move(fault);
}
}  // namespace testing

}  // namespace qorvan::hospital
