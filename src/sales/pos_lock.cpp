/*
 * Keeps three lock columns on the salesInvoice row: user, device key and time. Claim, renew,
 * force-claim and release are each one UPDATE whose WHERE clause carries the conditions, so the
 * check and the write cannot be split by another till; the count of changed rows tells whether it
 * applied. Ages are measured on the database's clock, which also writes the lock time, so the
 * clocks of the tills play no part. For a refused claim, loadPosHeldLockInfo reads the holder and
 * posHeldConflictBody turns the result into the reply.
 */
#include "sales/pos_lock.hpp"

#include <fmt/format.h>

#include <climits>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "sales/till/supervisor.hpp"
#include "sales/draft_delete/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// An id of 0 or below is stored as NULL, not as a user number.
db::Value userValue(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }

// Claimable: live and "Held" or "Draft".
constexpr const char* kClaimable =
    "\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE AND \"salesInvoiceStatus\" IN ('Held', 'Draft')";

// The SQL for the oldest lock time still alive, built once: with 2700 seconds it reads
// DATEADD(-2700 SECOND TO CURRENT_TIMESTAMP). Callers compare with a strict "<", so a lock taken
// at 10:00:00 is still live at 10:45:00 exactly and stale just after.
const std::string& staleBefore() {
  static const std::string s = fmt::format("DATEADD(-{} SECOND TO CURRENT_TIMESTAMP)", kPosHeldLockSeconds);
  return s;
}

// A stored lock time as RFC 3339 with its zone offset, the fraction only
// when it is not zero.
std::string lockTimeText(const core::CivilTime& stored) { return core::formatLocalReadingRFC3339(stored); }

}  // namespace

// Trimming comes first, so a key of blanks counts as missing and outer blanks do not use up the
// limit: 222 bytes pass, 223 are refused. The statements below compare keys exactly as given, so a
// holder must come back with the same normalized form.
std::string normalizePosDeviceKey(std::string_view raw) {
  const std::string key(core::text::trim_space(raw));
  if (key.empty()) fail(codes::kDeviceKeyRequired);
  if (key.size() > 222) fail(codes::kDeviceKeyTooLong);
  return key;
}

// Rows without a lock time are left alone, because NULL < time is never true in SQL. Errors other
// than a lock conflict go on to the caller.
void expireStalePosHeldLocks(const core::Context& ctx, db::Tx& tx) {
  try {
    tx.exec(ctx, std::string("UPDATE \"salesInvoice\" SET \"salesInvoicePosLockUserId\" = NULL, "
                             "\"salesInvoicePosLockDeviceKey\" = NULL, \"salesInvoicePosLockAt\" = NULL WHERE ") +
                     kClaimable + " AND \"salesInvoicePosLockAt\" < " + staleBefore());
  } catch (const core::Error& e) {
    // Another writer holds one of the stale rows; the failed statement is
    // undone on its own and the transaction goes on.
    if (!db::is_lock_conflict(e)) throw;
    core::log_warn("pos held locks: expiry passed over, a stale-locked invoice is being written: {}", e.text());
  }
}

// The WHERE clause takes the row in three cases: one of the lock columns is NULL, the lock is
// stale, or the same user and key already hold it, which makes a repeated claim a renewal.
void claimPosHeldInvoice(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                         std::string_view deviceKey) {
  // An id outside 1 to 2147483647 is answered as not found without asking the database.
  if (invoiceID <= 0 || invoiceID > INT32_MAX) fail(codes::kNotFound);
  const std::string key(deviceKey);
  const int64_t changed =
      tx.exec(ctx,
              std::string(
                  "UPDATE \"salesInvoice\" SET \"salesInvoicePosLockUserId\" = ?, \"salesInvoicePosLockDeviceKey\" = ?, "
                  "\"salesInvoicePosLockAt\" = CURRENT_TIMESTAMP WHERE \"salesInvoiceId\" = ? AND ") +
                  kClaimable +
                  " AND (\"salesInvoicePosLockUserId\" IS NULL OR \"salesInvoicePosLockDeviceKey\" IS NULL "
                  "OR \"salesInvoicePosLockAt\" IS NULL OR \"salesInvoicePosLockAt\" < " +
                  staleBefore() + " OR (\"salesInvoicePosLockUserId\" = ? AND \"salesInvoicePosLockDeviceKey\" = ?))",
              {userValue(userID), key, invoiceID, userID, key});
  if (changed == 1) return;
  // No row changed, and the count alone does not say why. A second read sorts it out: no live row
  // is notFound, Draft or Held means another holder kept the claim out, and a different status
  // means the invoice is past claiming.
  auto r = tx.query_row(ctx,
                        "SELECT \"salesInvoiceStatus\" AS \"s\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                        "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                        {invoiceID});
  if (!r) fail(codes::kNotFound);
  const std::string status = r->opt_string("s").value_or("");
  if (status == states::document::kDraft || status == states::document::kHeld) fail(codes::kHeldConflict);
  fail(codes::kDocumentLocked);
}

PosHeldLockInfo loadPosHeldLockInfo(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t invoiceID) {
  // Declared outside the try, so what was read before a failure is kept. The name lookup comes
  // last for that reason: if it throws, user id, key and time still reach the reply.
  PosHeldLockInfo info;
  try {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx,
                          "SELECT \"salesInvoicePosLockUserId\" AS \"u\", \"salesInvoicePosLockDeviceKey\" AS \"k\", "
                          "\"salesInvoicePosLockAt\" AS \"t\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                          {invoiceID});
    if (r) {
      info.userID = r->opt_int64("u");
      info.deviceKey = r->opt_string("k").value_or("");
      if (auto t = r->opt_time("t")) info.lockedAt = lockTimeText(*t);
      if (info.userID) info.username = pos::posUserDisplayName(ctx, tx, *info.userID);
    }
    tx.commit();
  } catch (const std::exception& e) {
    // A cancelled or expired request is passed up as an error; only other failures are answered
    // without the holder.
    if (!ctx.err().empty()) throw;
    core::log_warn("pos held lock of invoice {}: holder not read, answered without it: {}", invoiceID, e.what());
  }
  return info;
}

nlohmann::ordered_json posHeldConflictBody(const PosHeldLockInfo& info) {
  // Without a holder the id becomes JSON null, not 0, in both places it appears.
  const nlohmann::ordered_json id = info.userID ? nlohmann::ordered_json(*info.userID) : nlohmann::ordered_json();
  return {{"status", "error"},
          {"message", ErrHeldConflict},
          {"lockUser", {{"id", id}, {"username", info.username}}},
          {"lockUserId", id},
          {"lockUsername", info.username},
          {"lockDeviceKey", info.deviceKey},
          {"lockAt", info.lockedAt.empty() ? std::string("0001-01-01T00:00:00Z") : info.lockedAt}};
}

// Age is not tested here: a holder whose lock is past 45 minutes can still renew it, as long as
// nobody has cleared or taken it. A result of 0 means the caller no longer holds the lock or the
// invoice is not claimable.
int64_t renewPosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                           std::string_view deviceKey) {
  if (invoiceID > INT32_MAX) return 0;
  return tx.exec(ctx,
                 std::string("UPDATE \"salesInvoice\" SET \"salesInvoicePosLockAt\" = CURRENT_TIMESTAMP "
                             "WHERE \"salesInvoiceId\" = ? AND ") +
                     kClaimable + " AND \"salesInvoicePosLockUserId\" = ? AND \"salesInvoicePosLockDeviceKey\" = ?",
                 {invoiceID, userID, std::string(deviceKey)});
}

// Replaces the holder without looking at who it is, but still only on a live Held or Draft
// invoice.
int64_t forceClaimPosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                std::string_view deviceKey) {
  if (invoiceID > INT32_MAX) return 0;
  return tx.exec(ctx,
                 std::string("UPDATE \"salesInvoice\" SET \"salesInvoicePosLockUserId\" = ?, "
                             "\"salesInvoicePosLockDeviceKey\" = ?, \"salesInvoicePosLockAt\" = CURRENT_TIMESTAMP "
                             "WHERE \"salesInvoiceId\" = ? AND ") +
                     kClaimable,
                 {userValue(userID), std::string(deviceKey), invoiceID});
}

// The status is not tested, so a lock left on an invoice that has since moved past Held or Draft
// can be cleared too. With anyHolder the row is matched by id alone and counts as changed even
// when it carried no lock; otherwise user and key must both match.
int64_t releasePosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                             std::string_view deviceKey, bool anyHolder) {
  if (invoiceID > INT32_MAX) return 0;
  std::string sql =
      "UPDATE \"salesInvoice\" SET \"salesInvoicePosLockUserId\" = NULL, \"salesInvoicePosLockDeviceKey\" = NULL, "
      "\"salesInvoicePosLockAt\" = NULL WHERE \"salesInvoiceId\" = ?";
  if (anyHolder) return tx.exec(ctx, sql, {invoiceID});
  sql += " AND \"salesInvoicePosLockUserId\" = ? AND \"salesInvoicePosLockDeviceKey\" = ?";
  return tx.exec(ctx, sql, {invoiceID, userID, std::string(deviceKey)});
}

}  // namespace qorvan::sales
