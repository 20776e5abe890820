/*
 * Edits and retires beds, both as single guarded UPDATE statements whose affected row count
 * decides the answer. Each handler reads the request, ensures the schema, takes the hospital's
 * local time and then writes in one transaction, stamping the user and that time on the bed.
 * Retired beds stay in the table flagged as deleted, and both statements skip them.
 */
#include "hospital/bed_upkeep.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "hospital/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {
namespace {

// Used after a retirement that changed no row, to tell a missing bed from an occupied one.
bool bedIsLive(const core::Context& ctx, db::Tx& tx, int64_t id) {
  return tx.query_row(ctx, "SELECT 1 FROM \"bed\" WHERE \"bedId\" = ? AND \"bedIsDeleted\" IS DISTINCT FROM TRUE", {id})
      .has_value();
}

}  // namespace

// The edit replaces all four fields and does not merge: an empty kind becomes "Standard", and when
// isActive is left unset the bed is written as active.
void UpdateBed(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t roomID = clinic::intKey(b, "roomId");
  if (roomID < 1 || !handler::fitsIntegerColumn(roomID)) clinic::badBody();
  const std::string code = core::text::trimToVarchar222(clinic::textKey(b, "code"));
  std::string kind = core::text::trimmed(clinic::textKey(b, "kind"));
  if (kind.empty()) kind = "Standard";
  std::optional<bool> active;
  if (!handler::readBool(b, "isActive", active)) clinic::badBody();
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  const core::CivilTime now = localReading(hospitalClock(c));
  // An id too large for the integer column cannot name a bed, so it answers not found without
  // reaching the database.
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  const int64_t n = w.write([&](db::Tx& tx) {
    try {
      // The bed's own id goes along so that saving it with an unchanged code does not count as a
      // duplicate.
      handler::rejectIfCodeExists(w.ctx(), tx, *handler::codeSpecOf("bed"), code, id);
    } catch (const core::Error& e) {
      // An error that carries a code is answered as a 400 with that code; one without a code
      // passes on unchanged.
      if (!e.code().empty()) throw core::Error::refusal(400, e.code());
      throw;
    }
    return tx.exec(w.ctx(),
                   "UPDATE \"bed\" SET \"bedRoomId\" = ?, \"bedCode\" = ?, \"bedKind\" = ?, \"bedIsActive\" = ?, "
                   "\"bedUserId\" = ?, \"bedDateTime\" = ? WHERE \"bedId\" = ? AND \"bedIsDeleted\" IS DISTINCT FROM TRUE",
                   {roomID, code, core::text::trimToVarchar222(kind), active.value_or(true), w.user().ID, now, id});
  });
  if (n == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void SoftDeleteBed(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  const core::CivilTime now = localReading(hospitalClock(c));
  if (!handler::fitsIntegerColumn(id)) throw core::Error::refusal(codes::kNotFound);
  // One statement retires a live bed no admitted patient holds; a failing
  // statement retires nothing and answers its error.
  w.write([&](db::Tx& tx) {
    const int64_t n =
        tx.exec(w.ctx(),
                "UPDATE \"bed\" SET \"bedIsDeleted\" = TRUE, \"bedIsActive\" = FALSE, \"bedUserId\" = ?, "
                "\"bedDateTime\" = ? WHERE \"bedId\" = ? AND \"bedIsDeleted\" IS DISTINCT FROM TRUE AND NOT "
                "EXISTS (SELECT 1 FROM \"admission\" a WHERE COALESCE(a.\"admissionBedId\", 0) = ? "
                "AND a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE "
                "AND COALESCE(a.\"admissionStatus\", '') = 'Admitted')",
                {w.user().ID, now, id, id});
    if (n > 0) return;
    // No row changed, for one of two reasons. The check runs in the same transaction: no live bed
    // means not found, and a live one means an admitted patient holds it.
    if (!bedIsLive(w.ctx(), tx, id)) throw core::Error::refusal(codes::kNotFound);
    throw core::Error::refusal(codes::kBedOccupied);
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::hospital
