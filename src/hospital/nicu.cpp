#include "hospital/nicu.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "handler/codes.hpp"

namespace qorvan::hospital {
namespace {

// An RFC 3339 time with seconds and a zone, as the server's local clock
// reading of that instant; anything else (a date alone, no zone) is now.
core::CivilTime readingTime(const std::string& text, const core::CivilTime& now) {
  const std::string t = core::text::trimmed(text);
  if (t.size() <= 10) return now;
  try {
    if (auto at = core::parseAccountDate(t)) return core::LocalCivil(*at);
  } catch (const core::Error&) {
  }
  return now;
}

}  // namespace

void ListNicuGrowthReadings(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureHospitalExtSchema);
  nlohmann::json items = nlohmann::json::array();
  if (handler::fitsIntegerColumn(id)) {
    w.read([&](db::Tx& tx) {
      auto rows = tx.query(w.ctx(),
                           "SELECT \"nicuGrowthReadingId\", COALESCE(\"nicuGrowthReadingBedId\", 0), "
                           "COALESCE(CAST(\"nicuGrowthReadingAt\" AS VARCHAR(30)), ''), "
                           "COALESCE(\"nicuGrowthReadingWeightKg\", 0), COALESCE(\"nicuGrowthReadingLengthCm\", 0), "
                           "COALESCE(\"nicuGrowthReadingHeadCm\", 0), COALESCE(\"nicuGrowthReadingNotes\", '') "
                           "FROM \"nicuGrowthReading\" WHERE \"nicuGrowthReadingAdmissionId\" = ? "
                           "AND \"nicuGrowthReadingIsDeleted\" IS DISTINCT FROM TRUE "
                           "ORDER BY \"nicuGrowthReadingAt\", \"nicuGrowthReadingId\"",
                           {id});
      while (rows.next()) {
        items.push_back({{"id", rows.get_int64(0)},
                         {"bedId", rows.get_int64(1)},
                         {"at", rows.get_string(2)},
                         {"weightKg", rows.get_decimal(3).to_double()},
                         {"lengthCm", rows.get_decimal(4).to_double()},
                         {"headCm", rows.get_decimal(5).to_double()},
                         {"notes", rows.get_string(6)}});
      }
    });
  }
  c.json(200, {{"status", "ok"}, {"items", items}});
}

void CreateNicuGrowthReading(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t bedID = clinic::intKey(b, "bedId");
  const core::Decimal weight = clinic::moneyKey(b, "weightKg"), length = clinic::moneyKey(b, "lengthCm"),
                      head = clinic::moneyKey(b, "headCm");
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  const std::string atText = clinic::textKey(b, "at");
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kInvalidId);
  const core::CivilTime now = localReading(hospitalClock(c));
  const core::CivilTime at = readingTime(atText, now);
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureHospitalExtSchema);
  const int64_t newID = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"nicuGrowthReading\" (\"nicuGrowthReadingAdmissionId\", \"nicuGrowthReadingBedId\", "
                   "\"nicuGrowthReadingAt\", \"nicuGrowthReadingWeightKg\", \"nicuGrowthReadingLengthCm\", "
                   "\"nicuGrowthReadingHeadCm\", \"nicuGrowthReadingNotes\", \"nicuGrowthReadingIsDeleted\", "
                   "\"nicuGrowthReadingUserId\", \"nicuGrowthReadingDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, FALSE, ?, ?) "
                   "RETURNING \"nicuGrowthReadingId\"",
                   {id, clinic::positiveOrNull(bedID), at, weight, length, head, notes, w.user().ID, now})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"}, {"id", newID}});
}

}  // namespace qorvan::hospital
