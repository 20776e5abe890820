/*
 * Handles ER visits over HTTP: opening, listing, reading and editing them, setting their status
 * and charging services to them. Creating a visit also creates an episode, whose id is kept on the
 * visit, and a service charge is later written against that episode. Handlers check the request's
 * id and body first, then ensure the tables, and make their changes inside one transaction. A
 * visit starts as Open, a service charged to an Open visit moves it to InCare, and Done or
 * Cancelled closes it to edits and charges, though not to a further status change.
 */
#include "hospital/er_visits.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clinic/clinic_schema.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "hospital/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;
using nlohmann::json;

// Guards the function held by insertFault, which requests read while the testing hook may be
// replacing it.
std::mutex faultMu;
// Returns a reference to the one shared function, built on first use. Hold faultMu for as long as
// the reference is read or assigned.
std::function<void(int64_t)>& insertFault() {
  static std::function<void(int64_t)> f;
  return f;
}

// For the handlers that write beyond erVisit itself: the create with its episode and the service
// charge with its line. The others ensure only the first of the two schemas.
void ensureERSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureHospitalWaveGSchema(ctx, db);
  clinic::ensureVisitEpisodeSchema(ctx, db);
}

// Refuses text that is not a number and ids below 1. An id too big for the integer column still
// passes, so fitsIntegerColumn has to be tested before the id is bound.
int64_t pathID(const http::Ctx& c) {
  const std::optional<int64_t> id = core::text::parse_int64(c.param("id"));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  return *id;
}

// A body that parses but is not an object, such as [1], is refused too, so the key readers below
// can count on an object.
json objectBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*j);
}

// Refuses the request when readInteger rejects the key. If it accepts without giving a value the
// result is 0, which callers take as not sent: a doctorId of 0 means no doctor, while a patientId
// or serviceId of 0 fails the check for at least 1.
int64_t intOf(const json& j, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(j, key, v)) throw core::Error::refusal(codes::kInvalidBody);
  return v.value_or(0);
}
std::string textOf(const json& j, const char* key) {
  std::string v;
  if (!handler::readText(j, key, v)) throw core::Error::refusal(codes::kInvalidBody);
  return v;
}

// The doctor is optional, so an id that is zero, negative or beyond the column's range becomes
// NULL instead of failing the request.
db::Value doctorOf(int64_t id) { return id > 0 && handler::fitsIntegerColumn(id) ? db::Value(id) : db::Value(); }

// A blank level becomes 3; other text is kept, trimmed.
std::string triageOf(const std::string& level) {
  const std::string t = core::text::trimmed(level);
  return t.empty() ? "3" : t;
}

// Ignores case, so a row that stores DONE counts as closed as well.
bool closed(const std::string& status) {
  return core::text::equal_fold(status, "Done") || core::text::equal_fold(status, "Cancelled");
}

// The stored word of a status, or nothing.
std::optional<std::string> statusWord(const std::string& asked) {
  // The answer has the spelling of this list whatever case was sent: " incare " gives InCare, and
  // Closed gives nothing.
  static constexpr std::array<std::string_view, 5> kWords = {"Open", "Triage", "InCare", "Done", "Cancelled"};
  const std::string t = core::text::trimmed(asked);
  for (std::string_view w : kWords)
    if (core::text::equal_fold(t, w)) return std::string(w);
  return std::nullopt;
}

// Ends inside its WHERE clause, so callers append further conditions starting with AND. The left
// joins keep a visit whose doctor is NULL; an inner join would drop it from lists and make a
// single read answer not found.
constexpr std::string_view kFrom =
    " FROM \"erVisit\" v LEFT JOIN \"account\" p ON p.\"accountId\" = v.\"erVisitPatientAccountId\" LEFT JOIN "
    "\"account\" d ON d.\"accountId\" = v.\"erVisitDoctorAccountId\" WHERE v.\"erVisitIsDeleted\" IS DISTINCT FROM TRUE";
// visitItem reads these columns by position, 0 to 9, so one added or moved here must be changed
// there too. The notes are selected without COALESCE, hence the null test there.
constexpr std::string_view kColumns =
    "SELECT v.\"erVisitId\", COALESCE(v.\"erVisitEpisodeId\", 0), COALESCE(v.\"erVisitPatientAccountId\", 0), "
    "COALESCE(p.\"accountTxt\", ''), COALESCE(v.\"erVisitDoctorAccountId\", 0), COALESCE(d.\"accountTxt\", ''), "
    "COALESCE(v.\"erVisitTriageLevel\", ''), COALESCE(v.\"erVisitStatus\", ''), "
    "COALESCE(CAST(v.\"erVisitArrivedAt\" AS VARCHAR(30)), ''), v.\"erVisitNotes\"";

json visitItem(const db::Rows& r, bool withNotes) {
  json item = {{"id", r.get_int64(0)},           {"episodeId", r.get_int64(1)}, {"patientId", r.get_int64(2)},
               {"patientTxt", r.get_string(3)},  {"doctorId", r.get_int64(4)},  {"doctorTxt", r.get_string(5)},
               {"triageLevel", r.get_string(6)}, {"status", r.get_string(7)},   {"arrivedAt", r.get_string(8)}};
  if (withNotes) item["notes"] = r.is_null(9) ? "" : r.get_string(9);
  return item;
}

// The live visit's episode and status, or nothing.
std::optional<std::pair<int64_t, std::string>> visitState(const handler::Work& w, int64_t id) {
  // An id the column cannot hold matches no row, so it is answered without a query and callers
  // report it as not found.
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  const auto r = w.db()->query_row(w.ctx(),
                                   "SELECT COALESCE(\"erVisitEpisodeId\", 0), COALESCE(\"erVisitStatus\", '') FROM "
                                   "\"erVisit\" WHERE \"erVisitId\" = ? AND \"erVisitIsDeleted\" IS DISTINCT FROM TRUE",
                                   {id});
  if (!r) return std::nullopt;
  return std::make_pair(r->get_int64(0), r->get_string(1));
}

}  // namespace

// Builds one WHERE text and one parameter vector and uses them for both the count and the page, so
// the total is counted under the same filter as the rows.
void ListERVisits(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  std::string where(kFrom);
  std::vector<db::Value> params;
  // The ? marks bind by position, so each condition and its values must be added in step: status,
  // then branch, then search. Moving a condition without its values would shift the ones after it.
  if (!status.empty()) {
    where += " AND COALESCE(v.\"erVisitStatus\", '') = ?";
    params.emplace_back(status);
  }
  where += handler::branchViaFilterSQL(w, "v.\"erVisitEpisodeId\"", "visitEpisode", params);
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"p.\"accountTxt\"", "d.\"accountTxt\"",
                                                 "CAST(v.\"erVisitId\" AS VARCHAR(20))"};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  int64_t total = 0;
  json items = json::array();
  w.read([&](db::Tx& tx) {
    total = tx.query_row(w.ctx(), "SELECT COUNT(*)" + where, params)->get_int64(0);
    // Needs the total, and must run before listSkip and PageSize are taken from q below.
    http::applyListAll(q, total);
    std::vector<db::Value> page = params;
    // The skip goes in before the page size, matching OFFSET and then FETCH in the statement.
    page.emplace_back(http::listSkip(q));
    page.emplace_back(q.PageSize);
    db::Rows r =
        tx.query(w.ctx(),
                 std::string(kColumns) + where + " ORDER BY v.\"erVisitId\" DESC OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                 page);
    while (r.next()) items.push_back(visitItem(r, false));
  });
  http::listJSON(c, items, total, q);
}

void CreateERVisit(http::Ctx& c) {
  const json j = objectBody(c);
  const int64_t patient = intOf(j, "patientId"), doctor = intOf(j, "doctorId");
  const std::string triage = triageOf(textOf(j, "triageLevel")), notes = textOf(j, "notes");
  // The patient is required, unlike the doctor: an id out of range refuses the request here,
  // before anything is written.
  if (patient < 1 || !handler::fitsIntegerColumn(patient)) throw core::Error::refusal(codes::kInvalidBody);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureERSchema);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  // The episode and its visit are one transaction: a visit that cannot be
  // written leaves no episode behind.
  const auto [id, episode] = w.write([&](db::Tx& tx) {
    // The episode comes first because the visit row stores its id. Both get the same reading of
    // now, which also serves as the visit's arrival time.
    const int64_t episode = clinic::insertVisitEpisode(w.ctx(), tx, patient, w.branch(), "ER", 0, user, now);
    {
      // Copied under the lock and called after its release, so a slow function does not hold up
      // other requests and one that calls the setter does not deadlock. If it throws, the episode
      // is already inserted and the visit is not, which is the half-done state the transaction has
      // to undo.
      std::function<void(int64_t)> fault;
      {
        std::lock_guard<std::mutex> g(faultMu);
        fault = insertFault();
      }
      if (fault) fault(episode);
    }
    const int64_t id =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"erVisit\" (\"erVisitEpisodeId\", \"erVisitPatientAccountId\", "
                     "\"erVisitDoctorAccountId\", \"erVisitTriageLevel\", \"erVisitStatus\", \"erVisitArrivedAt\", "
                     "\"erVisitNotes\", \"erVisitIsDeleted\", \"erVisitUserId\", \"erVisitDateTime\") VALUES (?, ?, ?, ?, "
                     "'Open', ?, ?, FALSE, ?, ?) RETURNING \"erVisitId\"",
                     {episode, patient, doctorOf(doctor), triage, now, notes, user, now})
            ->get_int64(0);
    return std::make_pair(id, episode);
  });
  c.json_text(200, json{{"status", "ok"}, {"id", id}, {"episodeId", episode}}.dump());
}

void GetERVisit(http::Ctx& c) {
  const int64_t id = pathID(c);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  // Not found rather than invalid: the number is well formed, but no stored visit can have it.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  std::optional<json> item;
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(), std::string(kColumns) + std::string(kFrom) + " AND v.\"erVisitId\" = ?", {id});
    if (r.next()) item = visitItem(r, true);
  });
  if (!item) throw core::Error::refusal(codes::kNotFound);
  c.json_text(200, json{{"status", "ok"}, {"item", *item}}.dump());
}

// Replaces doctor, triage level and notes together, so a caller has to send all three: a doctorId
// of 0 clears the stored doctor and a blank level goes back to 3. The status is left alone.
void UpdateERVisit(http::Ctx& c) {
  const int64_t id = pathID(c);
  const json j = objectBody(c);
  const int64_t doctor = intOf(j, "doctorId");
  const std::string triage = triageOf(textOf(j, "triageLevel")),
                    notes = core::text::trimToVarchar222(textOf(j, "notes"));
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  const auto state = visitState(w, id);
  if (!state) throw core::Error::refusal(codes::kNotFound);
  if (closed(state->second)) throw core::Error::refusal(codes::kErClosed);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  w.write([&](db::Tx& tx) {
    tx.exec(w.ctx(),
            "UPDATE \"erVisit\" SET \"erVisitDoctorAccountId\" = ?, \"erVisitTriageLevel\" = ?, \"erVisitNotes\" = ?, "
            "\"erVisitUserId\" = ?, \"erVisitDateTime\" = ? WHERE \"erVisitId\" = ?",
            {doctorOf(doctor), triage, notes, user, now, id});
  });
  c.json_text(200, json{{"status", "ok"}, {"id", id}}.dump());
}

// Sets any of the five words. Unlike the edit and service handlers it does not ask closed(), so a
// Done visit can be put back to InCare.
void PatchERVisitStatus(http::Ctx& c) {
  const int64_t id = pathID(c);
  const json j = objectBody(c);
  const int64_t doctor = intOf(j, "doctorId");
  const std::optional<std::string> word = statusWord(textOf(j, "status"));
  if (!word) throw core::Error::refusal(codes::kInvalidStatus);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  if (handler::fitsIntegerColumn(id)) {
    w.write([&](db::Tx& tx) {
      // Here 0 keeps the stored doctor, where the edit handler would clear it. A negative id such
      // as -1 takes this branch, and doctorOf turns it into NULL, which clears the doctor.
      if (doctor != 0) {
        tx.exec(w.ctx(),
                "UPDATE \"erVisit\" SET \"erVisitStatus\" = ?, \"erVisitDoctorAccountId\" = ?, \"erVisitUserId\" = ?, "
                "\"erVisitDateTime\" = ? WHERE \"erVisitId\" = ? AND \"erVisitIsDeleted\" IS DISTINCT FROM TRUE",
                {*word, doctorOf(doctor), user, now, id});
      } else {
        tx.exec(w.ctx(),
                "UPDATE \"erVisit\" SET \"erVisitStatus\" = ?, \"erVisitUserId\" = ?, \"erVisitDateTime\" = ? WHERE "
                "\"erVisitId\" = ? AND \"erVisitIsDeleted\" IS DISTINCT FROM TRUE",
                {*word, user, now, id});
      }
    });
  }
  c.json_text(200, json{{"status", "ok"}}.dump());
}

// Settles the price and the notes before the transaction opens, then writes the charge line and,
// for an Open visit, the new status together.
void AddERVisitService(http::Ctx& c) {
  const int64_t id = pathID(c);
  const json j = objectBody(c);
  const int64_t service = intOf(j, "serviceId");
  std::optional<Decimal> amountIn;
  if (!handler::readDecimal(j, "amount", amountIn)) throw core::Error::refusal(codes::kInvalidBody);
  const std::string notesIn = textOf(j, "notes");
  if (service < 1) throw core::Error::refusal(codes::kInvalidBody);
  handler::Work w(c);
  w.ensure(ensureERSchema);
  const auto state = visitState(w, id);
  if (!state) throw core::Error::refusal(codes::kNotFound);
  // The charge line is written against an episode, and visitState gives 0 for a visit stored
  // without one.
  if (state->first < 1) throw core::Error::refusal(codes::kEpisodeRequired);
  if (closed(state->second)) throw core::Error::refusal(codes::kErClosed);
  const Decimal asked = amountIn.value_or(Decimal());
  Decimal price = asked;
  std::string name;
  // A service that cannot be read charges the amount sent.
  if (handler::fitsIntegerColumn(service)) try {
      const auto s =
          w.db()->query_row(w.ctx(),
                            "SELECT COALESCE(\"serviceTxt\", ''), COALESCE(\"serviceDirectSalePrice\", 0) FROM "
                            "\"service\" WHERE \"serviceId\" = ? AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                            {service});
      if (s) {
        name = s->get_string(0);
        // An amount above zero wins over the service's own price: 25 sent for a service priced at
        // 40 charges 25, while 0 or no amount charges 40.
        if (!(asked > Decimal())) price = s->get_decimal(1);
      }
    } catch (const std::exception&) {
      // Only an error on the request's own context stops the charge; after other failures the
      // handler goes on with what it has.
      if (!w.ctx().err().empty()) throw;
    }
  std::string notes = core::text::trimmed(notesIn);
  if (notes.empty()) notes = name;
  // Cut after the fallback, so a long service name is shortened as well as long notes.
  notes = core::text::trimToVarchar222(notes);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  w.write([&](db::Tx& tx) {
    // The quantity is fixed at 1, so the same price serves as unit price and amount. The source
    // kind and the visit's id tie the line back to this visit, and a service id too big for the
    // column is stored as NULL.
    tx.exec(w.ctx(),
            "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
            "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
            "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineStatus\", "
            "\"visitChargeLineNotes\", \"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", "
            "\"visitChargeLineDateTime\") VALUES (?, 'ERVisit', ?, 'Service', ?, 1, ?, ?, 'Approved', ?, FALSE, ?, ?)",
            {state->first, id, handler::fitsIntegerColumn(service) ? db::Value(service) : db::Value(), price, price,
             notes, user, now});
    // The first service starts the visit's care; the line stays whatever
    // this change meets.
    if (core::text::equal_fold(state->second, "Open")) {
      // The status was read before this transaction, so the statement tests for OPEN again and
      // leaves alone a visit that was closed in between. A failure is logged and swallowed unless
      // the context has an error; then it is rethrown and the charge does not go through.
      try {
        tx.exec(w.ctx(),
                "UPDATE \"erVisit\" SET \"erVisitStatus\" = 'InCare', \"erVisitUserId\" = ?, \"erVisitDateTime\" = ? "
                "WHERE \"erVisitId\" = ? AND UPPER(COALESCE(\"erVisitStatus\", '')) = 'OPEN'",
                {user, now, id});
      } catch (const std::exception& e) {
        if (!w.ctx().err().empty()) throw;
        core::log_warn("erVisit {}: service charged, the visit left {}: {}", id, state->second, e.what());
      }
    }
  });
  c.json_text(200, json{{"status", "ok"}, {"episodeId", state->first}}.dump());
}

namespace testing {
// The function applies to every later CreateERVisit in the process and gets the new episode's id.
// Setting an empty function turns it off, since the create handler tests it before the call.
void setERVisitInsertFault(std::function<void(int64_t episodeID)> fn) {
  std::lock_guard<std::mutex> g(faultMu);
  insertFault() = std::move(fn);
}
}  // namespace testing

}  // namespace qorvan::hospital
