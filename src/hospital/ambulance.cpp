/*
 * Serves the register of ambulance trips by giving the shared register helpers their SQL, the
 * shape of each row and the values to bind. The column order, the body checks and the set of
 * allowed statuses are held here, while running the statement and answering the request are left
 * to listRegister, createRegisterRow and setRegisterStatus.
 */
#include "hospital/ambulance.hpp"

#include <nlohmann/json.hpp>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::hospital {

// The left join keeps a trip whose patient account is missing; it is listed with an empty
// patientTxt.
void ListAmbulanceTrips(http::Ctx& c) {
  listRegister(
      c,
      "SELECT t.\"ambulanceTripId\", COALESCE(t.\"ambulanceTripPatientAccountId\", 0), COALESCE(a.\"accountTxt\", ''), "
      "COALESCE(t.\"ambulanceTripFromTxt\", ''), COALESCE(t.\"ambulanceTripToTxt\", ''), "
      "COALESCE(t.\"ambulanceTripStatus\", ''), COALESCE(t.\"ambulanceTripNotes\", '') "
      "FROM \"ambulanceTrip\" t LEFT JOIN \"account\" a ON a.\"accountId\" = t.\"ambulanceTripPatientAccountId\" "
      "WHERE t.\"ambulanceTripIsDeleted\" IS DISTINCT FROM TRUE ORDER BY t.\"ambulanceTripId\" DESC",
      [](db::Rows& r) {
        // Columns are read by position, so this order must follow the SELECT list.
        return nlohmann::ordered_json{{"id", r.get_int64(0)},          {"patientId", r.get_int64(1)},
                                      {"patientTxt", r.get_string(2)}, {"fromTxt", r.get_string(3)},
                                      {"toTxt", r.get_string(4)},      {"status", r.get_string(5)},
                                      {"notes", r.get_string(6)}};
      });
}

void CreateAmbulanceTrip(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t patient = bodyID(b, "patientId");
  const std::string from = core::text::trimToVarchar222(clinic::textKey(b, "fromTxt"));
  const std::string to = core::text::trimToVarchar222(clinic::textKey(b, "toTxt"));
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  // The destination was trimmed above, so one made of blanks is refused too; the origin and the
  // notes may be empty.
  if (patient == 0 || to.empty()) clinic::badBody();
  // These four values fill the first four placeholders; the user and the time that follow are left
  // to createRegisterRow.
  createRegisterRow(c,
                    "INSERT INTO \"ambulanceTrip\" (\"ambulanceTripPatientAccountId\", \"ambulanceTripFromTxt\", "
                    "\"ambulanceTripToTxt\", \"ambulanceTripStatus\", \"ambulanceTripNotes\", "
                    "\"ambulanceTripIsDeleted\", \"ambulanceTripUserId\", \"ambulanceTripDateTime\") "
                    "VALUES (?, ?, ?, 'Scheduled', ?, FALSE, ?, ?) RETURNING \"ambulanceTripId\"",
                    {patient, from, to, notes});
}

void PatchAmbulanceTripStatus(http::Ctx& c) {
  setRegisterStatus(c, "ambulanceTrip", {"Scheduled", "Dispatched", "Done", "Cancelled"});
}

}  // namespace qorvan::hospital
