/*
 * Reads ids, user and time from a request and runs the shared list, create and status routes of
 * the hospital's registers. Callers supply the SQL or the table name; the routes here open the
 * Work, ensure the wave H tables, run the statement and write the JSON answer. The table and
 * column names of the status route are built from one table name, so its tables must follow that
 * naming.
 */
#include "hospital/register_input.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "clinic/request_parts.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "handler/request_input.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::hospital {

// An id of 0 or below becomes 0 and leaves the decision to the caller, while one too large is
// refused at once.
int64_t bodyID(const nlohmann::json& b, const char* key) {
  const int64_t v = clinic::intKey(b, key);
  if (v <= 0) return 0;
  if (!handler::fitsIntegerColumn(v)) clinic::badBody();
  return v;
}

// Text that isn't a number, 0 and negative numbers are refused alike.
int64_t pathRowID(const http::Ctx& c, std::string_view name) {
  const auto v = core::text::parse_int64(core::text::trim_space(c.param(name)));
  if (!v || *v < 1 || !handler::fitsIntegerColumn(*v)) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

int64_t userOf(const handler::Work& w) { return w.user().ID > 0 ? w.user().ID : 0; }

core::CivilTime nowOf(const http::Ctx& c) { return localReading(hospitalClock(c)); }

// Zero padding keeps the parts at fixed widths, so for four-digit years the texts sort in time
// order. Fractions of a second are dropped.
std::string localText(const core::CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Wraps the fixed statement in a builder that adds no parameters, so both forms share one path.
void listRegister(http::Ctx& c, std::string_view sql, const std::function<nlohmann::ordered_json(db::Rows&)>& itemOf) {
  listRegister(
      c, [&](const handler::Work&, std::vector<db::Value>&) { return std::string(sql); }, itemOf);
}

void listRegister(http::Ctx& c, const RegisterSQL& sqlOf,
                  const std::function<nlohmann::ordered_json(db::Rows&)>& itemOf) {
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  std::vector<db::Value> params;
  // The builder must push one value for each placeholder, in the order they stand in the text it
  // returns. It runs after the tables are ensured.
  const std::string sql = sqlOf(w, params);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(), sql, std::move(params));
    while (r.next()) items.push_back(itemOf(r));
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", items}}.dump());
}

void createRegisterRow(http::Ctx& c, std::string_view sql, std::vector<db::Value> params) {
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureHospitalWaveHSchema);
  // The statement's last two placeholders must be the user and the time, in that order: with three
  // params passed in, they are the fourth and fifth.
  params.push_back(userOf(w));
  params.push_back(nowOf(c));
  const int64_t id = w.write([&](db::Tx& tx) { return tx.query_row(w.ctx(), sql, params)->get_int64(0); });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void setRegisterStatus(http::Ctx& c, std::string_view table, std::initializer_list<std::string_view> values) {
  const int64_t id = pathRowID(c);
  const nlohmann::json b = clinic::objectBody(c);
  const std::string status(core::text::trim_space(clinic::textKey(b, "status")));
  // The comparison is case-sensitive, so with Completed in the set, completed is refused.
  if (std::find(values.begin(), values.end(), status) == values.end())
    throw core::Error::refusal(codes::kInvalidStatus);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  const std::string t(table);
  // Columns are the table name plus a suffix. The names go into the SQL text, so table must come
  // from code and never from the request.
  const auto col = [&](std::string_view suffix) { return db::quote_ident(t + std::string(suffix)); };
  const int64_t changed = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   fmt::format("UPDATE {} SET {} = ?, {} = ?, {} = ? WHERE {} = ? AND {} IS DISTINCT FROM TRUE",
                               db::quote_ident(t), col("Status"), col("UserId"), col("DateTime"), col("Id"),
                               col("IsDeleted")),
                   {status, userOf(w), nowOf(c), id});
  });
  // No row changed means the id is unknown or its row is soft-deleted; the answer doesn't tell
  // which.
  if (changed == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::hospital
