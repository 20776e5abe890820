/*
 * Serves the medication plans of admissions, the record of doses given, and the list of doses due.
 * A handler reads its input, opens a Work, and makes its writes through w.write; the handlers that
 * touch the tables directly ensure them first. The plan and administration lists share listPage,
 * which builds the filter, counts, and then reads one page. Deleting a plan only marks its row,
 * and the reads and updates here pass over marked rows. An administration can name an order line
 * or a plan, from which missing item details are copied into its own row.
 */
#include "hospital/mar.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/branch_scope.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "hospital/mar_due.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "reception/server/booking_rules.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {
namespace {

using clinic::intKey, clinic::textKey, clinic::positiveOrNull;

// Handlers that store times take one reading and reuse it, so a new plan's default start and its
// row time are the same instant.
core::CivilTime nowOf(const http::Ctx& c) { return localReading(hospitalClock(c)); }

// A start or end the appointment reader accepts, to the minute as the
// server's clock reads it; nothing for a blank or unreadable text.
std::optional<core::CivilTime> planTime(const std::string& text) {
  if (core::text::trimmed(text).empty()) return std::nullopt;
  try {
    // Seconds and nanoseconds are dropped: 08:30:45 becomes 08:30:00.
    core::CivilTime t = core::LocalCivil(reception::parseReceptionAppointment(text));
    t.second = 0;
    t.nanos = 0;
    return t;
  } catch (const core::Error&) {
    // Only core::Error counts as an unreadable text; other exceptions pass on to the caller.
    return std::nullopt;
  }
}

// The query's admission when it is an integer above 0; 0 otherwise.
int64_t admissionFilter(std::string_view raw) {
  // "12" gives 12, while "-3", "0" and "abc" give 0. The lists take 0 as no filter; the due doses
  // refuse it.
  auto v = core::text::parse_int64(raw);
  return v && *v > 0 ? *v : 0;
}

// The administrations' plan column, for tables older than it.
void ensureAdministrationPlanColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureHospitalWaveGSchema(ctx, db);
  ensureMARPharmacyLineLink(ctx, db);
}

// total counts the matching rows, not the ones in items, so it can be larger than the page. items
// stays [] when an unpaged request is over the row limit.
struct ListPage {
  int64_t total = 0;
  nlohmann::json items = nlohmann::json::array();
};

// A list of one table: the live rows, of the admission and containing the
// search when asked, newest first; the count first, then the page.
template <typename RowFn>
ListPage listPage(const http::Ctx& /*c*/, handler::Work& w, http::ListQuery& q, const std::string& table,
                  const std::string& select, std::string_view searchA, std::string_view searchB, int64_t admission,
                  RowFn&& row) {
  // The column names are built from the table's name, so a table listed here must have Id,
  // IsDeleted, EpisodeId and AdmissionId columns with that prefix. Conditions and params grow
  // together, because the placeholders are bound by position.
  std::string where = "\"" + table + "IsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  where += handler::branchViaFilterSQL(w, "\"" + table + "EpisodeId\"", "visitEpisode", params);
  // An admission id too large for the column can match nothing, so it becomes 1 = 0: an empty list
  // with total 0 and no value to bind. Dropping the condition instead would list the rows of other
  // admissions.
  if (admission > 0 && handler::fitsIntegerColumn(admission)) {
    where += " AND \"" + table + "AdmissionId\" = ?";
    params.emplace_back(admission);
  } else if (admission > 0) {
    where += " AND 1 = 0";
  }
  if (!q.Search.empty()) {
    // searchA and searchB are SQL expressions fixed by the callers, while the text searched for is
    // handed over apart from them. The parentheses keep the search from loosening the deleted,
    // branch and admission conditions before it.
    const std::string_view exprs[] = {searchA, searchB};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  ListPage out;
  w.read([&](db::Tx& tx) {
    out.total = tx.query_row(w.ctx(), "SELECT COUNT(*) FROM \"" + table + "\" WHERE " + where, params)->get_int64(0);
    // An unpaged request over the limit stops after the count; the handler then answers from the
    // total.
    if (q.All && out.total > http::kListMaxRows) return;
    // Runs before the skip and page size are read from q below, as it settles an unpaged request's
    // paging from the total.
    http::applyListAll(q, out.total);
    // Skip and page size go last, as their placeholders end the statement. They go into a copy, so
    // params still holds just the filter's values: two of those make a page list of four.
    std::vector<db::Value> page = params;
    page.emplace_back(http::listSkip(q));
    page.emplace_back(q.PageSize);
    auto rows = tx.query(w.ctx(),
                         "SELECT " + select + " FROM \"" + table + "\" WHERE " + where + " ORDER BY \"" + table +
                             "Id\" DESC OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                         page);
    while (rows.next()) out.items.push_back(row(rows));
  });
  return out;
}

}  // namespace

void ListMARMedicationPlans(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  const int64_t admission = admissionFilter(core::text::trimmed(c.req().query_param("admissionId").value_or("")));
  handler::Work w(c);
  w.ensure(ensureMARMedicationPlanSchema);
  const ListPage p = listPage(
      c, w, q, "marMedicationPlan",
      "\"marMedicationPlanId\", COALESCE(\"marMedicationPlanAdmissionId\", 0), COALESCE(\"marMedicationPlanEpisodeId\", 0), "
      "COALESCE(\"marMedicationPlanItemId\", 0), COALESCE(\"marMedicationPlanItemTxt\", ''), "
      "COALESCE(\"marMedicationPlanDoseTxt\", ''), COALESCE(\"marMedicationPlanFreqHours\", 0), "
      "COALESCE(\"marMedicationPlanRouteTxt\", ''), COALESCE(CAST(\"marMedicationPlanStartAt\" AS VARCHAR(30)), ''), "
      "COALESCE(CAST(\"marMedicationPlanEndAt\" AS VARCHAR(30)), ''), COALESCE(\"marMedicationPlanStatus\", ''), "
      "COALESCE(\"marMedicationPlanPharmacyOrderLineId\", 0)",
      "\"marMedicationPlanItemTxt\"", "\"marMedicationPlanDoseTxt\"", admission, [](const db::Rows& r) {
        // Columns are read by their position in the select text above, so the two must change
        // together. A null id reads as 0 and a null text as ''.
        return nlohmann::json{{"id", r.get_int64(0)},        {"admissionId", r.get_int64(1)},
                              {"episodeId", r.get_int64(2)}, {"itemId", r.get_int64(3)},
                              {"itemTxt", r.get_string(4)},  {"doseTxt", r.get_string(5)},
                              {"freqHours", r.get_int64(6)}, {"routeTxt", r.get_string(7)},
                              {"startAt", r.get_string(8)},  {"endAt", r.get_string(9)},
                              {"status", r.get_string(10)},  {"pharmacyOrderLineId", r.get_int64(11)}};
      });
  // Must come before the normal reply: when it returns true the request is already answered, and
  // the page holds no items.
  if (clinic::repliedAllTooLarge(c, q, p.total)) return;
  http::listJSON(c, p.items, p.total, q);
}

void CreateMARMedicationPlan(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t admission = intKey(b, "admissionId"), item = intKey(b, "itemId");
  const std::string itemTxt = core::text::trimToVarchar222(textKey(b, "itemTxt"));
  // The item can be given by id or by name alone, but the admission is required.
  if (admission < 1 || (item < 1 && itemTxt.empty())) clinic::badBody();
  int64_t episode = intKey(b, "episodeId");
  const int64_t freq = intKey(b, "freqHours"), line = intKey(b, "pharmacyOrderLineId");
  const std::string dose = core::text::trimToVarchar222(textKey(b, "doseTxt")),
                    route = core::text::trimToVarchar222(textKey(b, "routeTxt"));
  std::string status = core::text::trimmed(textKey(b, "status"));
  if (status.empty()) status = "Active";
  const std::string startText = textKey(b, "startAt"), endText = textKey(b, "endAt");
  handler::Work w(c);
  w.ensure(ensureMARMedicationPlanSchema);
  const core::CivilTime now = nowOf(c);
  // A blank or unreadable start becomes the current reading with its seconds, while a start that
  // was read is cut to the minute.
  const core::CivilTime start = planTime(startText).value_or(now);
  // A blank or unreadable end is not refused; it is stored as NULL.
  const std::optional<core::CivilTime> end = planTime(endText);
  const int64_t id = w.write([&](db::Tx& tx) {
    // An episode in the body wins; otherwise the admission's own is used. The list's branch filter
    // goes by the episode column, so it matters that the plan carries one. When no live admission
    // is found the episode stays below 1 and the plan is still written.
    if (episode < 1 && handler::fitsIntegerColumn(admission)) {
      auto r =
          tx.query_row(w.ctx(),
                       "SELECT COALESCE(\"admissionVisitEpisodeId\", 0) FROM \"admission\" WHERE \"admissionId\" = ? "
                       "AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE",
                       {admission});
      if (r) episode = r->get_int64(0);
    }
    // RETURNING hands back the new id from the insert itself, so no second query is needed to find
    // the row.
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"marMedicationPlan\" (\"marMedicationPlanAdmissionId\", \"marMedicationPlanEpisodeId\", "
                   "\"marMedicationPlanItemId\", \"marMedicationPlanItemTxt\", \"marMedicationPlanDoseTxt\", "
                   "\"marMedicationPlanFreqHours\", \"marMedicationPlanRouteTxt\", \"marMedicationPlanStartAt\", "
                   "\"marMedicationPlanEndAt\", \"marMedicationPlanStatus\", \"marMedicationPlanPharmacyOrderLineId\", "
                   "\"marMedicationPlanIsDeleted\", \"marMedicationPlanUserId\", \"marMedicationPlanDateTime\") "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, ?) RETURNING \"marMedicationPlanId\"",
                   {admission, positiveOrNull(episode), positiveOrNull(item), itemTxt, dose, freq, route, start,
                    end ? db::Value(*end) : db::Value(), status, positiveOrNull(line), w.user().ID, now})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

// Writes the full set of editable columns on every call, so a client must send the fields it wants
// to keep; a status left out, for one, is not replaced by "Active" as in the create. The admission
// and episode stay as stored.
void UpdateMARMedicationPlan(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t item = intKey(b, "itemId"), freq = intKey(b, "freqHours"), line = intKey(b, "pharmacyOrderLineId");
  const std::string itemTxt = core::text::trimToVarchar222(textKey(b, "itemTxt")),
                    dose = core::text::trimToVarchar222(textKey(b, "doseTxt")),
                    route = core::text::trimToVarchar222(textKey(b, "routeTxt")),
                    status = core::text::trimToVarchar222(textKey(b, "status"));
  const std::string start = core::text::trimmed(textKey(b, "startAt")), end = core::text::trimmed(textKey(b, "endAt"));
  handler::Work w(c);
  w.ensure(ensureMARMedicationPlanSchema);
  const core::CivilTime now = nowOf(c);
  // Gives the same answer as an id with no live row, without starting a write.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  // Start and end texts are the database's to convert; a blank start keeps
  // the stored one, a blank end clears it.
  const int64_t n = w.write([&](db::Tx& tx) {
    // The inner cast makes the parameter a text one, so the text itself reaches the database and
    // the outer cast converts it. A text that cannot be converted fails the statement and leaves
    // the row as it was, where the create would fall back to the current time or NULL. Seconds in
    // the text are not cut off here.
    return tx.exec(w.ctx(),
                   "UPDATE \"marMedicationPlan\" SET \"marMedicationPlanItemId\" = ?, \"marMedicationPlanItemTxt\" = ?, "
                   "\"marMedicationPlanDoseTxt\" = ?, \"marMedicationPlanFreqHours\" = ?, "
                   "\"marMedicationPlanRouteTxt\" = ?, \"marMedicationPlanStartAt\" = COALESCE(CAST(CAST(? AS "
                   "VARCHAR(64)) AS TIMESTAMP), \"marMedicationPlanStartAt\"), \"marMedicationPlanEndAt\" = "
                   "CAST(CAST(? AS VARCHAR(64)) AS TIMESTAMP), \"marMedicationPlanStatus\" = ?, "
                   "\"marMedicationPlanPharmacyOrderLineId\" = ?, \"marMedicationPlanUserId\" = ?, "
                   "\"marMedicationPlanDateTime\" = ? WHERE \"marMedicationPlanId\" = ? "
                   "AND \"marMedicationPlanIsDeleted\" IS DISTINCT FROM TRUE",
                   {positiveOrNull(item), itemTxt, dose, freq, route, start.empty() ? db::Value() : db::Value(start),
                    end.empty() ? db::Value() : db::Value(end), status, positiveOrNull(line), w.user().ID, now, id});
  });
  // No row changed means the plan does not exist or is already marked deleted.
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, {{"status", "ok"}, {"id", id}});
}

// Marks the row and puts the deleting user and time over those of the last change. A second delete
// of the same plan finds no live row and is refused as not found.
void DeleteMARMedicationPlan(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureMARMedicationPlanSchema);
  const core::CivilTime now = nowOf(c);
  // An id outside the column's range counts as 0 rows, which leads to the same refusal below
  // without opening a write.
  const int64_t n = handler::fitsIntegerColumn(id) ? w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"marMedicationPlan\" SET \"marMedicationPlanIsDeleted\" = TRUE, "
                   "\"marMedicationPlanUserId\" = ?, \"marMedicationPlanDateTime\" = ? "
                   "WHERE \"marMedicationPlanId\" = ? AND \"marMedicationPlanIsDeleted\" IS "
                   "DISTINCT FROM TRUE",
                   {w.user().ID, now, id});
  })
                                                   : 0;
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, {{"status", "ok"}});
}

// Records a dose as given now: the time and the status 'Given' are set here and not taken from the
// body. Item id, name and dose come from the body first, then from the order line, then from the
// plan.
void CreateMARAdministration(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t admission = intKey(b, "admissionId"), episode = intKey(b, "episodeId"), nurse = intKey(b, "nurseId"),
                line = intKey(b, "pharmacyOrderLineId"), plan = intKey(b, "marMedicationPlanId");
  int64_t item = intKey(b, "itemId");
  std::string itemTxt = core::text::trimToVarchar222(textKey(b, "itemTxt")),
              dose = core::text::trimToVarchar222(textKey(b, "doseTxt"));
  const std::string notes = core::text::trimToVarchar222(textKey(b, "notes"));
  // One of item id, item name, order line or plan is enough, since the last two can supply the
  // item. The admission and episode are optional here.
  if (item < 1 && itemTxt.empty() && line < 1 && plan < 1) clinic::badBody();
  handler::Work w(c);
  w.ensure(ensureHospitalWaveGSchema);
  w.ensure(ensureAdministrationPlanColumn);
  // Looked up before the write, because a query on a table that does not exist would fail the
  // transaction that also holds the insert.
  const bool hasLines = db::tableExists(w.ctx(), w.db(), "pharmacyOrderLine");
  const bool hasPlans = db::tableExists(w.ctx(), w.db(), "marMedicationPlan");
  const core::CivilTime now = nowOf(c);
  const int64_t id = w.write([&](db::Tx& tx) {
    // The gaps are filled from the order line first, then from the plan.
    auto fill = [&](const std::string& sql, int64_t from) {
      // An id too large, or a row not found, leaves the gaps open; the administration is still
      // recorded with what is known.
      if (!handler::fitsIntegerColumn(from)) return;
      auto r = tx.query_row(w.ctx(), sql, {from});
      if (!r) return;
      // Only gaps are filled. With item 7 in the body, a line holding item 9, "Paracetamol" and no
      // dose, and a plan with "500 mg", the row gets 7, "Paracetamol" and "500 mg".
      if (item < 1) item = r->get_int64(0);
      if (itemTxt.empty()) itemTxt = r->get_string(1);
      if (dose.empty()) dose = r->get_string(2);
    };
    // The line is read only when the item id or the name is missing.
    if (hasLines && line > 0 && !(item > 0 && !itemTxt.empty()))
      fill(
          "SELECT COALESCE(\"pharmacyOrderLineItemId\", 0), COALESCE(\"pharmacyOrderLineItemTxt\", ''), "
          "COALESCE(\"pharmacyOrderLineDoseTxt\", '') FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ? "
          "AND \"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE",
          line);
    // The dose counts here, unlike in the line's condition: when the body has both item id and
    // name, a missing dose is looked up in the plan alone. It runs after the line, so it sees what
    // the line has already filled.
    if (hasPlans && plan > 0 && !(item > 0 && !itemTxt.empty() && !dose.empty()))
      fill(
          "SELECT COALESCE(\"marMedicationPlanItemId\", 0), COALESCE(\"marMedicationPlanItemTxt\", ''), "
          "COALESCE(\"marMedicationPlanDoseTxt\", '') FROM \"marMedicationPlan\" WHERE \"marMedicationPlanId\" = ? "
          "AND \"marMedicationPlanIsDeleted\" IS DISTINCT FROM TRUE",
          plan);
    // Name and dose are cut to length again because they may now come from another table's row.
    // The line and plan ids are stored as sent, whether or not their rows were found.
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"marAdministration\" (\"marAdministrationAdmissionId\", \"marAdministrationEpisodeId\", "
                   "\"marAdministrationItemId\", \"marAdministrationItemTxt\", \"marAdministrationDoseTxt\", "
                   "\"marAdministrationGivenAt\", \"marAdministrationNurseAccountId\", \"marAdministrationStatus\", "
                   "\"marAdministrationNotes\", \"marAdministrationPharmacyOrderLineId\", "
                   "\"marAdministrationMedicationPlanId\", \"marAdministrationIsDeleted\", \"marAdministrationUserId\", "
                   "\"marAdministrationDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, 'Given', ?, ?, ?, FALSE, ?, ?) "
                   "RETURNING \"marAdministrationId\"",
                   {positiveOrNull(admission), positiveOrNull(episode), positiveOrNull(item),
                    core::text::trimToVarchar222(itemTxt), core::text::trimToVarchar222(dose), now,
                    positiveOrNull(nurse), notes, positiveOrNull(line), positiveOrNull(plan), w.user().ID, now})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void ListMARAdministrations(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  const int64_t admission = admissionFilter(c.req().query_param("admissionId").value_or(""));
  handler::Work w(c);
  // The plan column of older tables is added here, before the count.
  w.ensure(ensureAdministrationPlanColumn);
  // The reply leaves out the episode, but listPage still filters on the table's episode column to
  // keep to the branch.
  const ListPage p = listPage(
      c, w, q, "marAdministration",
      "\"marAdministrationId\", COALESCE(\"marAdministrationAdmissionId\", 0), COALESCE(\"marAdministrationItemTxt\", ''), "
      "COALESCE(\"marAdministrationDoseTxt\", ''), COALESCE(CAST(\"marAdministrationGivenAt\" AS VARCHAR(30)), ''), "
      "COALESCE(\"marAdministrationStatus\", ''), COALESCE(\"marAdministrationPharmacyOrderLineId\", 0), "
      "COALESCE(\"marAdministrationMedicationPlanId\", 0)",
      "\"marAdministrationItemTxt\"", "\"marAdministrationDoseTxt\"", admission, [](const db::Rows& r) {
        // These positions follow the select text above; a column added in the middle shifts the
        // ones after it.
        return nlohmann::json{{"id", r.get_int64(0)},
                              {"admissionId", r.get_int64(1)},
                              {"itemTxt", r.get_string(2)},
                              {"doseTxt", r.get_string(3)},
                              {"givenAt", r.get_string(4)},
                              {"status", r.get_string(5)},
                              {"pharmacyOrderLineId", r.get_int64(6)},
                              {"marMedicationPlanId", r.get_int64(7)}};
      });
  if (clinic::repliedAllTooLarge(c, q, p.total)) return;
  http::listJSON(c, p.items, p.total, q);
}

void ListMARDueDoses(http::Ctx& c) {
  const int64_t admission = admissionFilter(core::text::trimmed(c.req().query_param("admissionId").value_or("")));
  // The admission is required here, so a missing or unreadable one is refused instead of meaning
  // no filter as in the lists.
  if (admission < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  // Another branch's admission has no doses in this branch's list.
  std::vector<db::Value> params;
  // The condition names the admission through the alias a, so the query that takes it must use
  // that alias. Its values are in params and have to be bound in the place where the condition
  // stands.
  const std::string branch = handler::branchViaFilterSQL(w, "a.\"admissionVisitEpisodeId\"", "visitEpisode", params);
  // The current time is passed in from the same clock that stamps plans and given doses, so the
  // due times are measured against comparable readings.
  const nlohmann::json items = listMARDueDosesForAdmission(w.ctx(), w.db(), admission, nowOf(c), branch, params);
  c.json(200, {{"status", "ok"}, {"items", items}});
}

}  // namespace qorvan::hospital
