/*
 * Keeps a branch's ZATCA counter and last invoice hash in its branch row. Loading and reserving
 * both hand out the stored counter plus one with the stored hash, but only reserving writes the
 * counter back. The hash is stored by a separate call after the attempt. Nothing here ties the two
 * steps together: the caller must hold the branch's claim from the first to the last.
 */
#include "einvoice/server/zatca_chain.hpp"

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "einvoice/einvoice_settings.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_csid.hpp"
#include "handler/reference_checks.hpp"
#include "org/branches.hpp"

namespace qorvan::einvoice {
namespace {

// Reservations of one branch queue on its row for at most this long.
constexpr int kReserveLockWaitSeconds = 20;

// A branch that has never sent reads as counter 0 and an empty hash, so its first invoice gets 1
// and the initial hash.
constexpr std::string_view kChainSQL =
    "SELECT COALESCE(\"branchZatcaIcv\", 0) AS \"icv\", COALESCE(\"branchZatcaPih\", '') AS \"pih\" "
    "FROM \"branch\" WHERE \"branchId\" = ? AND \"branchIsDeleted\" IS DISTINCT FROM TRUE";

void ensureBranchQuietly(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  try {
    org::ensureBranchSchema(ctx, db);
  } catch (const std::exception&) {
    // The read that follows reports what matters.
  }
}

std::string hashOrInitial(const std::string& stored) {
  std::string h(core::text::trim_space(stored));
  return h.empty() ? zatcaInitialPIH() : h;
}

// With lock set, the row stays locked until the transaction ends, so no second reservation can
// read the same counter. A missing or deleted branch throws.
ZatcaChain readChain(const core::Context& ctx, db::Tx& tx, int64_t branchID, bool lock) {
  auto row = tx.query_row(ctx, std::string(kChainSQL) + (lock ? " WITH LOCK" : ""), {branchID});
  if (!row) throw core::Error(std::string(handler::ErrNoRows));
  return {row->get_int64("icv"), row->get_string("pih")};
}

}  // namespace

ZatcaChain loadBranchZatcaChain(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  if (branchID <= 0 || !db) return {1, zatcaInitialPIH()};
  ensureBranchQuietly(ctx, db);
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  ZatcaChain c = readChain(ctx, tx, branchID, false);
  tx.commit();
  return {c.counter + 1, hashOrInitial(c.previousHash)};
}

// A stored 7 becomes 8 and 8 is returned. The commit precedes the attempt, so a failed attempt
// leaves a gap and never a repeated number.
ZatcaChain reserveBranchZatcaChain(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  if (branchID <= 0 || !db) return {1, zatcaInitialPIH()};
  ensureBranchQuietly(ctx, db);
  db::Tx tx = db->begin(ctx, db::TxOptions::with_lock_timeout(kReserveLockWaitSeconds));
  ZatcaChain c = readChain(ctx, tx, branchID, true);
  tx.exec(ctx,
          "UPDATE \"branch\" SET \"branchZatcaIcv\" = ? WHERE \"branchId\" = ? "
          "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
          {c.counter + 1, branchID});
  tx.commit();
  return {c.counter + 1, hashOrInitial(c.previousHash)};
}

void commitBranchZatcaPih(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID,
                          const std::string& hash) {
  const std::string h(core::text::trim_space(hash));
  // A blank hash would reset the chain to its initial value on the next read, so it is not
  // written.
  if (branchID < 1 || !db || h.empty()) return;
  ensureBranchQuietly(ctx, db);
  db->exec(ctx,
           "UPDATE \"branch\" SET \"branchZatcaPih\" = ? WHERE \"branchId\" = ? "
           "AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
           {h, branchID});
}

// The switches decide first; otherwise a private key must be loadable from the configured path,
// and unreadable credentials mean no reservation.
bool shouldReserveZatcaChain() {
  if (zatcaPhase2DryRun() || zatcaPhase2SubmitEnabled()) return true;
  const std::string path(core::text::trim_space(core::env::get("QORVAN_ZATCA_CSID_PATH")));
  if (path.empty()) return false;
  ZatcaCsidCredentials creds;
  try {
    creds = LoadZatcaCsid(path);
  } catch (const std::exception&) {
    return false;
  }
  return !core::text::trim_space(creds.PrivateKey).empty() || !creds.privateKeyMaterial().empty();
}

}  // namespace qorvan::einvoice
