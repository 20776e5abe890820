/*
 * Keeps the stock of blood units and the record of transfusions that use them up. A new unit is
 * stored as 'Available' under a typed or suggested code, with writers taking turns so that
 * suggestions do not collide; a transfusion later turns its unit to 'Used'. The code spec and the
 * uniqueness rule built from it are shared by the schema step, the duplicate check and the
 * insert's error handling. Both lists go through listRegister, and transfusions are also filtered
 * by the branch of their episode.
 */
#include "hospital/blood_bank.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "handler/branch_scope.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/live_unique.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "handler/codes.hpp"

namespace qorvan::hospital {
namespace {

// A suggested code that meets a unit written meanwhile is suggested again,
// stepping on past the last try.
constexpr int kSuggestedTries = 3;

// Guards the function held by markFault, which is set and read from different calls.
std::mutex faultMu;
std::function<void()>& markFault() {
  static std::function<void()> f;
  return f;
}

// Looked up on the first call and kept; the code specs must have an entry named "bloodBankUnit".
const handler::PrefixedCodeSpec& unitCodes() {
  static const handler::PrefixedCodeSpec& s = *handler::codeSpecOf("bloodBankUnit");
  return s;
}

// The order matters: the first step provides the table that the uniqueness rule of the second is
// laid on.
void ensureBloodBank(handler::Work& w) {
  w.ensure(ensureHospitalWaveHSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, bloodBankUnitCodeRule());
  });
}

// The number after "BB-", 0 when there is none.
int64_t codeNumber(std::string_view code) {
  // With the prefix "BB", "BB-007" gives 7 and "bb-12" gives 12, since case is ignored. A bare
  // "BB-" or a tail that is not a number gives 0.
  const std::string prefix = unitCodes().Prefix + "-";
  if (code.size() <= prefix.size() || !core::text::equal_fold(code.substr(0, prefix.size()), prefix)) return 0;
  return core::text::parse_int64(code.substr(prefix.size())).value_or(0);
}

// Returns the new unit's id. A code already taken by a live unit surfaces as an exception, which
// the caller has to translate or retry.
int64_t insertUnit(const core::Context& ctx, db::Tx& tx, const std::string& code, const std::string& type,
                   const std::string& notes, int64_t user, const core::CivilTime& now) {
  return tx
      .query_row(ctx,
                 "INSERT INTO \"bloodBankUnit\" (\"bloodBankUnitCode\", \"bloodBankUnitBloodType\", "
                 "\"bloodBankUnitStatus\", \"bloodBankUnitNotes\", \"bloodBankUnitIsDeleted\", "
                 "\"bloodBankUnitUserId\", \"bloodBankUnitDateTime\") VALUES (?, ?, 'Available', ?, FALSE, ?, ?) "
                 "RETURNING \"bloodBankUnitId\"",
                 {code, type, notes, user, now})
      ->get_int64(0);
}

}  // namespace

// Built once on first use, so the schema step, the write turn and the duplicate translation all
// refer to the same rule.
const handler::LiveUnique& bloodBankUnitCodeRule() {
  static const handler::LiveUnique r = handler::liveCodeRule(unitCodes(), 400);
  return r;
}

// The expiry is cast to text in SQL, and a unit without one is listed with an empty string.
void ListBloodBankUnits(http::Ctx& c) {
  listRegister(c,
               "SELECT \"bloodBankUnitId\", COALESCE(\"bloodBankUnitCode\", ''), "
               "COALESCE(\"bloodBankUnitBloodType\", ''), COALESCE(\"bloodBankUnitStatus\", ''), "
               "COALESCE(CAST(\"bloodBankUnitExpiresAt\" AS VARCHAR(30)), '') FROM \"bloodBankUnit\" "
               "WHERE \"bloodBankUnitIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"bloodBankUnitId\" DESC",
               [](db::Rows& r) {
                 return nlohmann::ordered_json{{"id", r.get_int64(0)},
                                               {"code", r.get_string(1)},
                                               {"bloodType", r.get_string(2)},
                                               {"status", r.get_string(3)},
                                               {"expiresAt", r.get_string(4)}};
               });
}

// A typed code gets one try and is refused when taken, because the user chose it. Without one, a
// code is suggested and the insert is tried up to kSuggestedTries times.
void CreateBloodBankUnit(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const std::string typed = core::text::trimToVarchar222(clinic::textKey(b, "code"));
  const std::string type = core::text::trimToVarchar222(clinic::textKey(b, "bloodType"));
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  if (type.empty()) clinic::badBody();
  handler::Work w(c, handler::Timeout::Posting);
  ensureBloodBank(w);
  const int64_t user = userOf(w);
  const core::CivilTime now = nowOf(c);
  const int64_t id = w.write([&](db::Tx& tx) -> int64_t {
    // Writers of units take turns from here to their commit, so a
    // suggestion reads the codes committed before it.
    handler::takeLiveWriteTurn(tx, {&bloodBankUnitCodeRule()});
    if (!typed.empty()) {
      try {
        handler::rejectIfCodeExists(w.ctx(), tx, unitCodes(), typed, 0);
      } catch (const core::Error& e) {
        // Turns the shared check's own error into this API's refusal code; other errors pass on as
        // they are.
        if (e.is(handler::ErrCodeExists)) throw core::Error::refusal(codes::kCodeExists);
        throw;
      }
      try {
        return insertUnit(w.ctx(), tx, typed, type, notes, user, now);
      } catch (const std::exception& e) {
        // The insert can still meet the uniqueness rule after the check above. The bare throw
        // below passes on whatever this call does not turn into a duplicate error.
        handler::rethrowLiveDuplicate(e, {&bloodBankUnitCodeRule()});
        throw;
      }
    }
    // Number of the code tried last, so that a retry can move past it.
    int64_t last = 0;
    for (int attempt = 1;; ++attempt) {
      std::string code = handler::suggestPrefixedCode(w.ctx(), tx, unitCodes(), 0);
      // A retry may be offered the same code again. If "BB-007" was refused and comes back, 7 <= 7
      // holds and "BB-008" is tried instead. Numbers are padded to three digits and grow beyond
      // that, so 999 is followed by "BB-1000".
      if (attempt > 1 && codeNumber(code) <= last) code = fmt::format("{}-{:03d}", unitCodes().Prefix, last + 1);
      last = codeNumber(code);
      try {
        return insertUnit(w.ctx(), tx, code, type, notes, user, now);
      } catch (const std::exception& e) {
        // Only a uniqueness error is worth another try, and the third failure is final; anything
        // else leaves the loop at once.
        if (attempt >= kSuggestedTries || !db::isUniqueConstraintErr(&e)) {
          handler::rethrowLiveDuplicate(e, {&bloodBankUnitCodeRule()});
          throw;
        }
        // The next try runs in this same transaction, so the refused insert is cleared away first.
        db::dropRefusedInsert(w.ctx(), tx, "bloodBankUnit", "bloodBankUnitCode", code);
      }
    }
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void ListBloodTransfusions(http::Ctx& c) {
  listRegister(
      c,
      [](const handler::Work& w, std::vector<db::Value>& params) {
        // The branch fragment is the only part of this statement that can hold placeholders, so
        // params needs no other values. It is appended directly to the WHERE condition and must
        // continue it.
        const std::string branch =
            handler::branchViaFilterSQL(w, "t.\"bloodTransfusionEpisodeId\"", "visitEpisode", params);
        return "SELECT t.\"bloodTransfusionId\", COALESCE(t.\"bloodTransfusionEpisodeId\", 0), "
               "COALESCE(t.\"bloodTransfusionPatientAccountId\", 0), COALESCE(a.\"accountTxt\", ''), "
               "COALESCE(t.\"bloodTransfusionUnitId\", 0), COALESCE(u.\"bloodBankUnitCode\", ''), "
               "COALESCE(t.\"bloodTransfusionStatus\", '') FROM \"bloodTransfusion\" t "
               "LEFT JOIN \"account\" a ON a.\"accountId\" = t.\"bloodTransfusionPatientAccountId\" "
               "LEFT JOIN \"bloodBankUnit\" u ON u.\"bloodBankUnitId\" = t.\"bloodTransfusionUnitId\" "
               "WHERE t.\"bloodTransfusionIsDeleted\" IS DISTINCT FROM TRUE" +
               branch + " ORDER BY t.\"bloodTransfusionId\" DESC";
      },
      [](db::Rows& r) {
        return nlohmann::ordered_json{{"id", r.get_int64(0)},        {"episodeId", r.get_int64(1)},
                                      {"patientId", r.get_int64(2)}, {"patientTxt", r.get_string(3)},
                                      {"unitId", r.get_int64(4)},    {"unitCode", r.get_string(5)},
                                      {"status", r.get_string(6)}};
      });
}

// The episode is optional: 0 is stored as NULL, and the list reads it back as 0. The patient and
// the unit are required.
void CreateBloodTransfusion(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t episode = bodyID(b, "episodeId");
  const int64_t patient = bodyID(b, "patientId");
  const int64_t unit = bodyID(b, "unitId");
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  if (patient == 0 || unit == 0) clinic::badBody();
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureHospitalWaveHSchema);
  const int64_t user = userOf(w);
  const core::CivilTime now = nowOf(c);
  // The record and the unit's "Used" stand or fall together.
  const int64_t id = w.write([&](db::Tx& tx) {
    const int64_t newID =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"bloodTransfusion\" (\"bloodTransfusionEpisodeId\", "
                     "\"bloodTransfusionPatientAccountId\", \"bloodTransfusionUnitId\", \"bloodTransfusionStatus\", "
                     "\"bloodTransfusionNotes\", \"bloodTransfusionIsDeleted\", \"bloodTransfusionUserId\", "
                     "\"bloodTransfusionDateTime\") VALUES (?, ?, ?, 'Given', ?, FALSE, ?, ?) "
                     "RETURNING \"bloodTransfusionId\"",
                     {clinic::positiveOrNull(episode), patient, unit, notes, user, now})
            ->get_int64(0);
    {
      std::function<void()> f;
      {
        // The hook is copied under the lock and called after its release, so a hook that calls
        // setUnitMarkFault does not deadlock.
        std::lock_guard<std::mutex> g(faultMu);
        f = markFault();
      }
      if (f) f();
    }
    tx.exec(w.ctx(),
            "UPDATE \"bloodBankUnit\" SET \"bloodBankUnitStatus\" = 'Used', \"bloodBankUnitUserId\" = ?, "
            "\"bloodBankUnitDateTime\" = ? WHERE \"bloodBankUnitId\" = ?",
            {user, now, unit});
    return newID;
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

namespace testing {
// Takes the same lock as the reader in CreateBloodTransfusion; an empty function turns the hook
// off.
void setUnitMarkFault(std::function<void()> fault) {
  std::lock_guard<std::mutex> g(faultMu);
  markFault() = std::move(fault);
}
}  // namespace testing

}  // namespace qorvan::hospital
