/*
 * Lists, creates, edits and removes patient consents in the patientConsent table. Listing and
 * creating hand their SQL to the shared register helpers, listRegister and createRegisterRow,
 * while the edit and the removal run their own write after ensuring the schema. Rows are never
 * physically deleted here: removal sets a flag that the list and the edit both filter on.
 */
#include "hospital/consents.hpp"

#include <nlohmann/json.hpp>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "handler/branch_scope.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::hospital {

void ListPatientConsents(http::Ctx& c) {
  listRegister(
      c,
      [](const handler::Work& w, std::vector<db::Value>& params) {
        // The query reaches the branch through the consent's visit episode. The filter adds its
        // values to params as it builds its SQL, and the statement has no other placeholders, so
        // the two stay in step.
        const std::string branch =
            handler::branchViaFilterSQL(w, "p.\"patientConsentEpisodeId\"", "visitEpisode", params);
        // The left join keeps a consent whose patient account is not found and shows it with an
        // empty name.
        return "SELECT p.\"patientConsentId\", COALESCE(p.\"patientConsentPatientAccountId\", 0), "
               "COALESCE(a.\"accountTxt\", ''), COALESCE(p.\"patientConsentEpisodeId\", 0), "
               "COALESCE(p.\"patientConsentKindTxt\", ''), COALESCE(CAST(p.\"patientConsentSignedAt\" AS VARCHAR(30)), ''), "
               "p.\"patientConsentNotes\" FROM \"patientConsent\" p "
               "LEFT JOIN \"account\" a ON a.\"accountId\" = p.\"patientConsentPatientAccountId\" "
               "WHERE p.\"patientConsentIsDeleted\" IS DISTINCT FROM TRUE" +
               branch + " ORDER BY p.\"patientConsentId\" DESC";
      },
      [](db::Rows& r) {
        // Columns are read by position, so a change to the SELECT list must be made here too.
        // Notes are the one column without a COALESCE, hence the optional read.
        return nlohmann::ordered_json{{"id", r.get_int64(0)},
                                      {"patientId", r.get_int64(1)},
                                      {"patientTxt", r.get_string(2)},
                                      {"episodeId", r.get_int64(3)},
                                      {"kindTxt", r.get_string(4)},
                                      {"signedAt", r.get_string(5)},
                                      {"notes", r.opt_string(6).value_or("")}};
      });
}

void CreatePatientConsent(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t patient = bodyID(b, "patientId");
  const int64_t episode = bodyID(b, "episodeId");
  const std::string kind = core::text::trimToVarchar222(clinic::textKey(b, "kindTxt"));
  const std::string notes = clinic::textKey(b, "notes");
  // A consent needs a patient and a kind. The episode is optional, and 0 is stored as NULL.
  if (patient == 0 || kind.empty()) clinic::badBody();
  // The signing time is the clock's reading at creation, not a value from the request. The
  // statement has seven placeholders and the list five values; the last two, user and time, are
  // left to createRegisterRow.
  createRegisterRow(c,
                    "INSERT INTO \"patientConsent\" (\"patientConsentPatientAccountId\", \"patientConsentEpisodeId\", "
                    "\"patientConsentKindTxt\", \"patientConsentSignedAt\", \"patientConsentNotes\", "
                    "\"patientConsentIsDeleted\", \"patientConsentUserId\", \"patientConsentDateTime\") "
                    "VALUES (?, ?, ?, CAST(CAST(? AS VARCHAR(19)) AS TIMESTAMP), ?, FALSE, ?, ?) "
                    "RETURNING \"patientConsentId\"",
                    {patient, clinic::positiveOrNull(episode), kind, localText(nowOf(c)), notes});
}

void UpdatePatientConsent(http::Ctx& c) {
  const int64_t id = pathRowID(c);
  const nlohmann::json b = clinic::objectBody(c);
  const std::string kind = core::text::trimToVarchar222(clinic::textKey(b, "kindTxt"));
  const std::string notes = clinic::textKey(b, "notes");
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureHospitalWaveHSchema);
  w.write([&](db::Tx& tx) {
    // Kind and notes are replaced together, while patient, episode and signing time stay as
    // created. A removed consent is left untouched.
    tx.exec(w.ctx(),
            "UPDATE \"patientConsent\" SET \"patientConsentKindTxt\" = ?, \"patientConsentNotes\" = ?, "
            "\"patientConsentUserId\" = ?, \"patientConsentDateTime\" = ? WHERE \"patientConsentId\" = ? "
            "AND \"patientConsentIsDeleted\" IS DISTINCT FROM TRUE",
            {kind, notes, userOf(w), nowOf(c), id});
  });
  c.json(200, {{"status", "ok"}});
}

void DeletePatientConsent(http::Ctx& c) {
  const int64_t id = pathRowID(c);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  w.write([&](db::Tx& tx) {
    // The row stays with its texts and signing time, and its user and time columns now tell who
    // removed it and when.
    tx.exec(w.ctx(),
            "UPDATE \"patientConsent\" SET \"patientConsentIsDeleted\" = TRUE, \"patientConsentUserId\" = ?, "
            "\"patientConsentDateTime\" = ? WHERE \"patientConsentId\" = ?",
            {userOf(w), nowOf(c), id});
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::hospital
