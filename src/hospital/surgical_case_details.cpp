/*
 * Reads and edits one surgical case with its team, and takes a case's materials out of stock while
 * writing its charge lines. An edit replaces the whole team and is refused once the case is
 * completed. Consumption starts from the case's operation: its services lead to phases, and the
 * phases to materials and employee costs, which become stock movements and charge lines in one
 * transaction. Those same rows later serve as the sign that the case has been consumed, so the
 * source names written here and the ones searched for must stay equal.
 */
#include "hospital/surgical_case_details.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "org/branches.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_rules.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "stock/line_consumption.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {
namespace {

using core::Decimal;
using clinic::intKey, clinic::textKey, clinic::moneyKey, clinic::positiveOrNull;

// The notes column is added to the surgicalCase table, so the schema call for the table itself
// comes first.
void ensureCaseSchema(handler::Work& w) {
  w.ensure(clinic::ensureAdmissionORSchema);
  w.ensure(ensureSurgicalCaseNotesColumn);
}

// The schedule's own wall clock to the minute; blank or unreadable is now.
core::CivilTime scheduleOf(const std::string& text, const core::CivilTime& now) {
  if (core::text::trimmed(text).empty()) return now;
  try {
    // A time of 14:30:45 is stored as 14:30:00. The fallback to now is returned as it stands, with
    // its seconds.
    core::CivilTime t = reception::parseReceptionAppointment(text).civil();
    t.second = 0;
    t.nanos = 0;
    return t;
  } catch (const core::Error&) {
    return now;
  }
}

// One member as sent by the client; the share is an amount of money, not a percentage.
struct TeamEntry {
  int64_t employeeID = 0;
  std::string role;
  Decimal share;
};

// The checked request body. Room and surgeon may be 0, meaning none, and are then stored as NULL;
// the operation is at least 1.
struct CaseEdit {
  int64_t operationID = 0, roomID = 0, surgeonID = 0;
  std::string scheduledAt, notes;
  Decimal amount;
  std::vector<TeamEntry> team;
};

// Turns the body into a CaseEdit or refuses it before the database is touched. A team that is
// absent or null gives an empty list, and since the update replaces the team, leaving it out
// removes the present members.
CaseEdit readEdit(const http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  CaseEdit e;
  e.operationID = intKey(b, "medicalOperationId");
  if (e.operationID < 1) clinic::badBody();
  e.roomID = intKey(b, "orRoomId");
  e.surgeonID = intKey(b, "primarySurgeonId");
  e.scheduledAt = textKey(b, "scheduledAt");
  e.notes = core::text::trimToVarchar222(textKey(b, "notes"));
  e.amount = moneyKey(b, "amount");
  if (b.contains("team") && !b["team"].is_null()) {
    if (!b["team"].is_array()) clinic::badBody();
    for (const auto& m : b["team"]) {
      // An entry that isn't an object refuses the request, while an object without an employee id
      // above 0 is passed over, so blank lines of a form do no harm.
      if (!m.is_object()) clinic::badBody();
      const int64_t employee = intKey(m, "employeeId");
      const std::string role = core::text::trimToVarchar222(textKey(m, "roleTxt"));
      const Decimal share = moneyKey(m, "shareAmount");
      if (employee > 0) e.team.push_back({employee, role, share});
    }
  }
  return e;
}

// The live case's status, or nothing.
std::optional<std::string> caseStatus(const core::Context& ctx, const db::Querier& q, int64_t id) {
  // An id that no row could carry is answered without a query, the same as a missing case.
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = q.query_row(ctx,
                       "SELECT COALESCE(\"surgicalCaseStatus\", '') FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ? "
                       "AND \"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
  if (!r) return std::nullopt;
  return r->get_string(0);
}

// One material of the catalogue query, in its order.
struct Material {
  int64_t itemID = 0;
  Decimal qty;
};

// Materials stay as a list, so an item used in two phases appears twice and is charged on two
// lines. Costs are keyed by phase id, which holds each phase to a single cost.
struct Catalogue {
  std::vector<Material> materials;
  std::map<int64_t, Decimal> phaseCosts;
};

// Walks from the operation's services to their phases and on to the phases' materials in one
// query. The join repeats a phase on each of its material rows: a phase with three materials and a
// cost of 50 gives three rows, from which the cost is kept once. Deleted services, phases and
// materials are left out.
Catalogue readCatalogue(const core::Context& ctx, db::Tx& tx, int64_t operationID) {
  Catalogue out;
  auto rows =
      tx.query(ctx,
               "SELECT m.\"servicePhaseMaterialItemId\", COALESCE(m.\"servicePhaseMaterialQty\", 0), "
               "COALESCE(s.\"medicalOperationServiceQuantity\", 1), COALESCE(p.\"servicePhaseEmployeeCost\", 0), "
               "p.\"servicePhaseId\" FROM \"medicalOperationService\" s "
               "JOIN \"servicePhase\" p ON p.\"serviceId\" = s.\"medicalOperationServiceServiceId\" "
               "AND p.\"servicePhaseIsDeleted\" IS DISTINCT FROM TRUE "
               "LEFT JOIN \"servicePhaseMaterial\" m ON m.\"servicePhaseId\" = p.\"servicePhaseId\" "
               "AND m.\"servicePhaseMaterialIsDeleted\" IS DISTINCT FROM TRUE "
               "WHERE s.\"medicalOperationId\" = ? AND s.\"medicalOperationServiceIsDeleted\" IS DISTINCT FROM "
               "TRUE ORDER BY s.\"medicalOperationServiceId\", p.\"servicePhaseId\", m.\"servicePhaseMaterialId\"",
               {operationID});
  while (rows.next()) {
    // A phase without materials still gives one row, as the material is left-joined; its item is
    // NULL, becomes 0 here and only the cost is used.
    const int64_t item = rows.opt_int64(0).value_or(0);
    // The phase's quantity times the quantity of the service on the operation: 2 pieces for a
    // service listed 3 times make 6. A missing service quantity counts as 1, a missing material
    // quantity as 0, which the test below drops.
    const Decimal qty = rows.get_decimal(1) * Decimal::from_int(rows.get_int64(2));
    const Decimal cost = rows.get_decimal(3);
    const int64_t phase = rows.get_int64(4);
    if (cost > Decimal() && !out.phaseCosts.contains(phase)) out.phaseCosts[phase] = cost;
    if (item >= 1 && qty > Decimal()) out.materials.push_back({item, qty});
  }
  return out;
}

// A result of 0 stands for no branch, an unknown or deleted branch, and a branch with no default
// warehouse; consumeInTx treats them alike.
int64_t branchWarehouse(const core::Context& ctx, db::Tx& tx, int64_t branchID) {
  if (branchID < 1 || !handler::fitsIntegerColumn(branchID)) return 0;
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"branchDefaultWarehouseId\", 0) FROM \"branch\" WHERE \"branchId\" = ? "
                        "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                        {branchID});
  return r ? r->get_int64(0) : 0;
}

// The live item's first sale price; 0 when it has none.
Decimal itemSalePrice1(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  auto r = tx.query_row(ctx,
                        "SELECT COALESCE(\"itemUnitSalePrice1\", 0) FROM \"item\" WHERE \"itemId\" = ? "
                        "AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                        {itemID});
  return r ? r->get_decimal(0) : Decimal();
}

// A run leaves charge lines or stock movements behind; either means done.
bool alreadyConsumed(const core::Context& ctx, db::Tx& tx, int64_t caseID) {
  // The two kinds searched for here are the sourceKind values consumeInTx writes. A new kind of
  // line there has to be added here, or a case that left only such lines would be consumed again.
  const int64_t lines =
      tx.query_row(ctx,
                   "SELECT COUNT(*) FROM \"visitChargeLine\" WHERE \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND COALESCE(\"visitChargeLineSourceKind\", '') IN ('SurgicalCaseMaterial', 'EmployeeCost') "
                   "AND \"visitChargeLineSourceId\" = ?",
                   {caseID})
          ->get_int64(0);
  if (lines > 0) return true;
  // Needed besides the charge lines, because a case without an episode, or with materials that
  // have no price, can move stock and leave no line.
  return tx.query_row(ctx,
                      "SELECT COUNT(*) FROM \"inventoryMovement\" WHERE \"inventoryMovementSourceType\" = "
                      "'SurgicalCase' AND \"inventoryMovementSourceId\" = ? AND \"inventoryMovementIsDeleted\" IS "
                      "DISTINCT FROM TRUE",
                      {caseID})
             ->get_int64(0) > 0;
}

// The order matters: lock, test for an earlier run, read the catalogue, settle the warehouse, and
// only then move stock and write charges. An exception at any step rolls back the whole, so there
// is no stock taken without its lines. A case that doesn't exist is left quietly.
void consumeInTx(const core::Context& ctx, db::Tx& tx, const clinic::CaseMaterials& m) {
  // The case's row lock makes completions of one case take turns here.
  if (!tx.query_row(ctx, "SELECT \"surgicalCaseId\" FROM \"surgicalCase\" WHERE \"surgicalCaseId\" = ? WITH LOCK",
                    {m.caseID}))
    return;
  // Tested after the lock and not before, so that a completion which had to wait looks for what
  // the earlier one left behind. Before the lock, both could find nothing and consume twice.
  if (alreadyConsumed(ctx, tx, m.caseID)) return;
  const Catalogue cat = readCatalogue(ctx, tx, m.operationID);
  if (cat.materials.empty() && cat.phaseCosts.empty()) return;
  const int64_t warehouse = branchWarehouse(ctx, tx, m.branchID);
  // Refused before anything is consumed or charged. A case with employee costs alone touches no
  // stock and needs no warehouse.
  if (!cat.materials.empty() && warehouse < 1) throw core::Error::coded(codes::kWarehouseRequired);
  if (!cat.materials.empty()) {
    stock::ensureItemWarehouseQuantityDecimalTx(ctx, tx);
    stock::ensureItemInventoryConsumptionPolicyTx(ctx, tx);
  }
  // Whether the movement table exists is asked once inside this transaction and handed to the
  // consumption for all the materials.
  const bool hasMovement = db::tableExistsQuick(ctx, tx, "inventoryMovement");
  // SourceType and SourceID are what alreadyConsumed looks up, so the text must stay the same in
  // both places.
  const stock::MovementMeta meta{.SourceType = "SurgicalCase",
                                 .SourceID = m.caseID,
                                 .Notes = "OR phase material",
                                 .UserID = m.userID};
  stock::LineConsumptions consumed(tx, hasMovement);
  // Stock goes out whether or not the case belongs to an episode; only the charge lines below need
  // one.
  for (const Material& mat : cat.materials) consumed.add(ctx, mat.itemID, warehouse, mat.qty, "", "Out", meta);
  consumed.apply(ctx);
  for (const Material& mat : cat.materials) {
    if (m.episodeID < 1) continue;
    const Decimal price = itemSalePrice1(ctx, tx, mat.itemID);
    // Rounded to cents per line: 6 pieces at 12.50 make 75.00.
    const Decimal amount = reception::roundCents(mat.qty * price);
    // An item without a sale price, or one whose amount rounds to nothing, has left the stock but
    // gets no charge line.
    if (!(amount > Decimal())) continue;
    // The line points to the case as its source and to the item as its reference, so lines of one
    // case are found by case id and told apart by item.
    clinic::insertVisitChargeLine(ctx, tx,
                                  {.episodeID = m.episodeID,
                                   .sourceKind = "SurgicalCaseMaterial",
                                   .sourceID = m.caseID,
                                   .lineKind = "Item",
                                   .refID = mat.itemID,
                                   .qty = mat.qty,
                                   .unitPrice = price,
                                   .amount = amount,
                                   .notes = "OR material",
                                   .userID = m.userID,
                                   .at = m.at});
  }
  // Employee costs are lines of an episode as well, so without one the work ends with the stock.
  if (m.episodeID < 1) return;
  // One line per phase in ascending phase id, as the map is sorted. The quantity is 1, so unit
  // price and amount are the same. The status Internal and the note mark the line as a cost that
  // is not for the patient's bill.
  for (const auto& [phase, cost] : cat.phaseCosts) {
    clinic::insertVisitChargeLine(ctx, tx,
                                  {.episodeID = m.episodeID,
                                   .sourceKind = "EmployeeCost",
                                   .sourceID = m.caseID,
                                   .lineKind = "ManualCharge",
                                   .refID = phase,
                                   .qty = Decimal::from_int(1),
                                   .unitPrice = cost,
                                   .amount = cost,
                                   .status = "Internal",
                                   .notes = "Employee cost (not patient bill)",
                                   .userID = m.userID,
                                   .at = m.at});
  }
}

}  // namespace

void ensureSurgicalCaseNotesColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // The width matches the trim to 222 characters that readEdit applies to the notes.
  db::ensureColumn(ctx, db, "surgicalCase", "surgicalCaseNotes", "VARCHAR(222)");
}

// Reads the case and its team in one read transaction and answers them as one item. The names of
// operation, room and surgeon come from left joins, so a case whose room is unset or gone is still
// shown, with an empty text.
void GetSurgicalCase(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  ensureCaseSchema(w);
  nlohmann::json item;
  w.read([&](db::Tx& tx) {
    std::optional<db::Row> r;
    // For an id too large for the column the query is skipped and r stays empty, so the answer is
    // the same as for an unknown case.
    if (handler::fitsIntegerColumn(id)) {
      r = tx.query_row(w.ctx(),
                       "SELECT s.\"surgicalCaseId\", COALESCE(s.\"surgicalCaseEpisodeId\", 0), "
                       "COALESCE(s.\"surgicalCaseMedicalOperationId\", 0), COALESCE(o.\"medicalOperationTxt\", ''), "
                       "COALESCE(s.\"surgicalCaseOrRoomId\", 0), COALESCE(r.\"roomNumber\", ''), "
                       "COALESCE(s.\"surgicalCasePrimarySurgeonId\", 0), COALESCE(p.\"accountTxt\", ''), "
                       "COALESCE(s.\"surgicalCaseStatus\", ''), s.\"surgicalCaseScheduledAt\", "
                       "COALESCE(s.\"surgicalCaseNotes\", ''), COALESCE(s.\"surgicalCaseAmount\", 0) "
                       "FROM \"surgicalCase\" s LEFT JOIN \"medicalOperation\" o ON o.\"medicalOperationId\" = "
                       "s.\"surgicalCaseMedicalOperationId\" LEFT JOIN \"room\" r ON r.\"roomId\" = "
                       "s.\"surgicalCaseOrRoomId\" LEFT JOIN \"account\" p ON p.\"accountId\" = "
                       "s.\"surgicalCasePrimarySurgeonId\" WHERE s.\"surgicalCaseId\" = ? "
                       "AND s.\"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
    }
    if (!r) throw core::Error::refusal(codes::kNotFound);
    // Read as optional because a case may have no scheduled time; it is then answered as an empty
    // text, not as null.
    const auto at = r->opt_time(9);
    item = {{"id", r->get_int64(0)},
            {"episodeId", r->get_int64(1)},
            {"medicalOperationId", r->get_int64(2)},
            {"medicalOperationTxt", r->get_string(3)},
            {"orRoomId", r->get_int64(4)},
            {"orRoomNumber", r->get_string(5)},
            {"primarySurgeonId", r->get_int64(6)},
            {"primarySurgeonTxt", r->get_string(7)},
            {"status", r->get_string(8)},
            {"scheduledAt", at ? core::formatDBTimeRFC3339(core::TimeFromLocal(*at)) : ""},
            {"notes", r->get_string(10)},
            {"amount", r->get_decimal(11).to_double()}};
    // Starts as an array, so a case without a team answers an empty list. Members come in the
    // order they were inserted, by id.
    nlohmann::json team = nlohmann::json::array();
    auto rows = tx.query(w.ctx(),
                         "SELECT t.\"surgicalCaseTeamId\", COALESCE(t.\"surgicalCaseTeamEmployeeId\", 0), "
                         "COALESCE(a.\"accountTxt\", ''), COALESCE(t.\"surgicalCaseTeamRoleTxt\", ''), "
                         "COALESCE(t.\"surgicalCaseTeamShareAmount\", 0) FROM \"surgicalCaseTeam\" t "
                         "LEFT JOIN \"account\" a ON a.\"accountId\" = t.\"surgicalCaseTeamEmployeeId\" "
                         "WHERE t.\"surgicalCaseTeamCaseId\" = ? AND t.\"surgicalCaseTeamIsDeleted\" IS DISTINCT FROM "
                         "TRUE ORDER BY t.\"surgicalCaseTeamId\"",
                         {id});
    while (rows.next()) {
      team.push_back({{"id", rows.get_int64(0)},
                      {"employeeId", rows.get_int64(1)},
                      {"employeeTxt", rows.get_string(2)},
                      {"roleTxt", rows.get_string(3)},
                      {"shareAmount", rows.get_decimal(4).to_double()}});
    }
    item["team"] = std::move(team);
  });
  c.json(200, {{"status", "ok"}, {"item", item}});
}

// Checks the body, updates the case row under a condition, then replaces the team, with both
// writes in one transaction. Only when the update hits nothing does it ask for the reason.
void UpdateSurgicalCase(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  const CaseEdit e = readEdit(c);
  handler::Work w(c);
  ensureCaseSchema(w);
  // One reading serves as the fallback schedule and as the stamp on the case and team rows.
  const core::CivilTime now = localReading(hospitalClock(c));
  const core::CivilTime at = scheduleOf(e.scheduledAt, now);
  const int64_t user = w.user().ID;
  const bool updated = w.write([&](db::Tx& tx) {
    // Conditioned on the status, so an edit never lands on a case that a
    // completion finished meanwhile.
    const int64_t n =
        handler::fitsIntegerColumn(id)
            ? tx.exec(w.ctx(),
                      "UPDATE \"surgicalCase\" SET \"surgicalCaseMedicalOperationId\" = ?, \"surgicalCaseOrRoomId\" = ?, "
                      "\"surgicalCaseScheduledAt\" = ?, \"surgicalCasePrimarySurgeonId\" = ?, \"surgicalCaseAmount\" = ?, "
                      "\"surgicalCaseNotes\" = ?, \"surgicalCaseUserId\" = ?, \"surgicalCaseDateTime\" = ? "
                      "WHERE \"surgicalCaseId\" = ? AND \"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE "
                      "AND UPPER(COALESCE(\"surgicalCaseStatus\", '')) <> 'COMPLETED'",
                      {e.operationID, positiveOrNull(e.roomID), at, positiveOrNull(e.surgeonID), e.amount, e.notes,
                       user, now, id})
            : 0;
    // Leaves before the team is touched, so a refused edit changes nothing.
    if (n == 0) return false;
    // Clears the present team first; run after the inserts, this would delete the new members too.
    // The old rows stay in the table as deleted ones. Sending the same team again therefore gives
    // its members new ids.
    tx.exec(w.ctx(),
            "UPDATE \"surgicalCaseTeam\" SET \"surgicalCaseTeamIsDeleted\" = TRUE, \"surgicalCaseTeamUserId\" = ?, "
            "\"surgicalCaseTeamDateTime\" = ? WHERE \"surgicalCaseTeamCaseId\" = ? "
            "AND \"surgicalCaseTeamIsDeleted\" IS DISTINCT FROM TRUE",
            {user, now, id});
    // Members are inserted as sent, in the order of the request: an employee named twice, say in
    // two roles, gets two rows.
    for (const TeamEntry& m : e.team) {
      tx.exec(w.ctx(),
              "INSERT INTO \"surgicalCaseTeam\" (\"surgicalCaseTeamCaseId\", \"surgicalCaseTeamEmployeeId\", "
              "\"surgicalCaseTeamRoleTxt\", \"surgicalCaseTeamShareAmount\", \"surgicalCaseTeamIsDeleted\", "
              "\"surgicalCaseTeamUserId\", \"surgicalCaseTeamDateTime\") VALUES (?, ?, ?, ?, FALSE, ?, ?)",
              {id, m.employeeID, m.role, m.share, user, now});
    }
    return true;
  });
  // The update matches no row for a missing case, a deleted one and a completed one. A second look
  // tells them apart: no live case is notFound, and a live one must have failed the status
  // condition, so it is alreadyCompleted.
  if (!updated) {
    const auto status = caseStatus(w.ctx(), db::Querier(w.db()), id);
    if (!status) throw core::Error::refusal(codes::kNotFound);
    throw core::Error::refusal(codes::kAlreadyCompleted);
  }
  c.json(200, {{"status", "ok"}, {"id", id}});
}

// Calling this again for the same case is harmless once a run has left its lines or movements, as
// consumeInTx finds them and returns.
void consumeSurgicalCasePhaseMaterials(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                       const clinic::CaseMaterials& m) {
  // Without an operation there is no catalogue to read, so it returns before any schema work.
  if (m.operationID < 1) return;
  // The schemas are ensured ahead of the transaction, because consumeInTx reads and writes their
  // tables and opens by locking the case's row.
  clinic::ensureVisitEpisodeSchema(ctx, db);
  clinic::ensureMedicalOperationSchema(ctx, db);
  org::ensureBranchSchema(ctx, db);
  catalog::ensureItemSchema(ctx, db);
  stock::ensureItemWarehouseQuantityDecimal(ctx, db);
  stock::ensureInventoryMovementSchema(ctx, db);
  // The body keeps its results in locals and in tx alone, so each run starts afresh, including the
  // test for an earlier consumption.
  handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) { consumeInTx(ctx, tx, m); });
}

}  // namespace qorvan::hospital
