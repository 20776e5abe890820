/*
 * Records requests to move a patient to another branch and carries them out on confirmation. A
 * transfer is stored as 'Requested' and moves nothing by itself; confirming it rewrites the branch
 * on the patient's account, on the current admissions and on their open episodes, then marks the
 * transfer 'Confirmed', all in one transaction. Schema work runs before that transaction and
 * leaves two flags that tell it which of the optional updates the database can take.
 */
#include "hospital/branch_transfers.hpp"

#include <nlohmann/json.hpp>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "org/branches.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {

// Adds the branch column to admissions, and does nothing in a database that has no admission
// table.
void ensureAdmissionBranchColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "admission")) return;
  db::ensureColumn(ctx, db, "admission", "admissionBranchId", "INTEGER");
}

void ListBranchTransfers(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  // The list joins the branch table twice, for the origin and the destination, so that table has
  // to exist as well.
  w.ensure(org::ensureBranchSchema);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  w.read([&](db::Tx& tx) {
    db::Rows r =
        tx.query(w.ctx(),
                 "SELECT t.\"hospitalBranchTransferId\", COALESCE(t.\"hospitalBranchTransferPatientAccountId\", 0), "
                 "COALESCE(a.\"accountTxt\", ''), COALESCE(t.\"hospitalBranchTransferFromBranchId\", 0), "
                 "COALESCE(f.\"branchTxt\", ''), COALESCE(t.\"hospitalBranchTransferToBranchId\", 0), "
                 "COALESCE(d.\"branchTxt\", ''), COALESCE(t.\"hospitalBranchTransferStatus\", ''), "
                 "COALESCE(t.\"hospitalBranchTransferNotes\", '') FROM \"hospitalBranchTransfer\" t "
                 "LEFT JOIN \"account\" a ON a.\"accountId\" = t.\"hospitalBranchTransferPatientAccountId\" "
                 "LEFT JOIN \"branch\" f ON f.\"branchId\" = t.\"hospitalBranchTransferFromBranchId\" "
                 "LEFT JOIN \"branch\" d ON d.\"branchId\" = t.\"hospitalBranchTransferToBranchId\" "
                 "WHERE t.\"hospitalBranchTransferIsDeleted\" IS DISTINCT FROM TRUE "
                 "ORDER BY t.\"hospitalBranchTransferId\" DESC");
    // Values are read by position and must follow the SELECT list. A deleted or unknown account or
    // branch does not hide the transfer, as the joins are left joins.
    while (r.next()) {
      items.push_back({{"id", r.get_int64(0)},
                       {"patientId", r.get_int64(1)},
                       {"patientTxt", r.get_string(2)},
                       {"fromBranchId", r.get_int64(3)},
                       {"fromBranchTxt", r.get_string(4)},
                       {"toBranchId", r.get_int64(5)},
                       {"toBranchTxt", r.get_string(6)},
                       {"status", r.get_string(7)},
                       {"notes", r.get_string(8)}});
    }
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", items}}.dump());
}

void CreateBranchTransfer(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const int64_t patient = bodyID(b, "patientId");
  int64_t from = bodyID(b, "fromBranchId");
  const int64_t to = bodyID(b, "toBranchId");
  const std::string notes = core::text::trimToVarchar222(clinic::textKey(b, "notes"));
  if (patient == 0 || to == 0) clinic::badBody();
  handler::Work w(c, handler::Timeout::Posting);
  // A request without an origin takes the branch the user is working in. If that does not fit the
  // column, the origin stays 0 and is stored as NULL.
  if (from == 0 && handler::fitsIntegerColumn(w.branch())) from = w.branch();
  w.ensure(ensureHospitalWaveHSchema);
  const int64_t id = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"hospitalBranchTransfer\" (\"hospitalBranchTransferPatientAccountId\", "
                   "\"hospitalBranchTransferFromBranchId\", \"hospitalBranchTransferToBranchId\", "
                   "\"hospitalBranchTransferStatus\", \"hospitalBranchTransferNotes\", "
                   "\"hospitalBranchTransferIsDeleted\", \"hospitalBranchTransferUserId\", "
                   "\"hospitalBranchTransferDateTime\") VALUES (?, ?, ?, 'Requested', ?, FALSE, ?, ?) "
                   "RETURNING \"hospitalBranchTransferId\"",
                   {patient, clinic::positiveOrNull(from), to, notes, userOf(w), nowOf(c)})
        ->get_int64(0);
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

void ConfirmBranchTransfer(http::Ctx& c) {
  const int64_t id = pathRowID(c);
  handler::Work w(c);
  // Schema work before the transaction: the column the confirmation writes
  // (a failure leaves the admissions' branch unwritten), and the transfer
  // table, so a database without it answers 404.
  w.ensure(ensureHospitalWaveHSchema);
  bool admissionBranch = true, episodes = false;
  w.ensure([&](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    // Both tables are needed because the episode update picks its rows through admissions. This is
    // set before the try, so a failure to add the column does not switch that update off.
    episodes = db::tableExists(ctx, db, "admission") && db::tableExists(ctx, db, "visitEpisode");
    try {
      ensureAdmissionBranchColumn(ctx, db);
      admissionBranch = db::tableExists(ctx, db, "admission");
    } catch (const core::Error& e) {
      // When the request itself was cancelled or ran out of time, the error is passed on and not
      // mistaken for a column that could not be added.
      if (!ctx.err().empty()) throw;
      core::log_warn("branch transfer: admissionBranchId not added: {}", e.what());
      // Without this, the transaction would name a column that may not exist, and the whole
      // confirmation would fail.
      admissionBranch = false;
    }
  });
  // Read once outside the transaction, so every row of a confirmation carries the same user and
  // time, even when the block is run again.
  const int64_t user = userOf(w);
  const core::CivilTime now = nowOf(c);
  // The block may run more than once after a conflict, so it reads the transfer afresh and changes
  // nothing outside the transaction. Keep it that way when adding steps.
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The transfer's row lock orders two confirmations of it.
    const auto row = tx.query_row(w.ctx(),
                                  "SELECT COALESCE(\"hospitalBranchTransferPatientAccountId\", 0), "
                                  "COALESCE(\"hospitalBranchTransferToBranchId\", 0), "
                                  "COALESCE(\"hospitalBranchTransferStatus\", '') FROM \"hospitalBranchTransfer\" "
                                  "WHERE \"hospitalBranchTransferId\" = ? AND \"hospitalBranchTransferIsDeleted\" "
                                  "IS DISTINCT FROM TRUE WITH LOCK",
                                  {id});
    if (!row) throw core::Error::refusal(codes::kNotFound);
    // A second confirmation that waited for the lock ends here: it writes nothing and still
    // answers "ok".
    if (core::text::equal_fold(row->get_string(2), "Confirmed")) return;
    const int64_t patient = row->get_int64(0);
    const int64_t to = row->get_int64(1);
    // Nulls were read as 0, so a stored transfer without a patient or a destination is refused
    // before anything moves.
    if (patient == 0 || to == 0) clinic::badBody();
    tx.exec(w.ctx(),
            "UPDATE \"account\" SET \"accountBranchId\" = ?, \"accountUserId\" = ?, \"accountDateTime\" = ? "
            "WHERE \"accountId\" = ?",
            {to, user, now, patient});
    if (admissionBranch) {
      tx.exec(w.ctx(),
              "UPDATE \"admission\" SET \"admissionBranchId\" = ?, \"admissionUserId\" = ?, \"admissionDateTime\" = ? "
              "WHERE \"admissionPatientAccountId\" = ? AND \"admissionIsDeleted\" IS DISTINCT FROM TRUE "
              "AND \"admissionStatus\" = 'Admitted'",
              {to, user, now, patient});
    }
    // The branch checks and lists read an admission's branch from its
    // episode: the open episodes of the current admissions move with them.
    if (episodes) {
      // Admissions are picked by patient and status, not by the branch just written, so this also
      // works when the admission update was skipped. Episodes that are no longer open keep their
      // old branch.
      tx.exec(w.ctx(),
              "UPDATE \"visitEpisode\" SET \"visitEpisodeBranchId\" = ?, \"visitEpisodeUserId\" = ?, "
              "\"visitEpisodeDateTime\" = ? WHERE \"visitEpisodeStatus\" = 'Open' AND \"visitEpisodeId\" IN (SELECT "
              "\"admissionVisitEpisodeId\" FROM \"admission\" WHERE \"admissionPatientAccountId\" = ? AND "
              "\"admissionIsDeleted\" IS DISTINCT FROM TRUE AND \"admissionStatus\" = 'Admitted')",
              {to, user, now, patient});
    }
    // An error in an earlier step leaves the transfer unconfirmed along with everything else, so
    // it can be confirmed again.
    tx.exec(w.ctx(),
            "UPDATE \"hospitalBranchTransfer\" SET \"hospitalBranchTransferStatus\" = 'Confirmed', "
            "\"hospitalBranchTransferUserId\" = ?, \"hospitalBranchTransferDateTime\" = ? "
            "WHERE \"hospitalBranchTransferId\" = ?",
            {user, now, id});
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::hospital
