#pragma once
// The soft lock of a held or draft point-of-sale invoice: the user and the
// till (device key) holding it and when they took it. A lock lapses 45
// minutes after it was last taken or renewed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

inline constexpr std::string_view ErrHeldConflict = "heldConflict";
inline constexpr std::string_view ErrDeviceKeyRequired = "deviceKeyRequired";
inline constexpr std::string_view ErrDeviceKeyTooLong = "deviceKeyTooLong";
inline constexpr int kPosHeldLockSeconds = 2700;

// Trimmed; blank "deviceKeyRequired", over 222 bytes "deviceKeyTooLong".
std::string normalizePosDeviceKey(std::string_view raw);

// Frees every stale lock of the database. A lock conflict with a writer of
// one of those invoices undoes this statement alone and is passed over: a
// claim treats stale locks as free anyway. The routes run it in a
// transaction of its own, so no claim holds other tills' invoices.
void expireStalePosHeldLocks(const core::Context& ctx, db::Tx& tx);

// Takes (or renews) the lock for the user and key: "heldConflict" while
// another holds a live lock, "documentLocked" for an invoice neither "Held"
// nor "Draft", "notFound" for a missing one.
void claimPosHeldInvoice(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                         std::string_view deviceKey);

struct PosHeldLockInfo {
  std::optional<int64_t> userID;
  std::string username, deviceKey;
  std::string lockedAt;  // RFC 3339 with the zone offset; the zero time when none
};
// Read outside the claim's transaction; failures leave fields empty.
PosHeldLockInfo loadPosHeldLockInfo(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                    int64_t invoiceID);
// The 409 body naming the holder.
nlohmann::ordered_json posHeldConflictBody(const PosHeldLockInfo& info);

// The three statements of the renew, force-claim and release routes; each
// returns the rows it changed.
int64_t renewPosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                           std::string_view deviceKey);
int64_t forceClaimPosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                                std::string_view deviceKey);
int64_t releasePosHeldLockTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID, int64_t userID,
                             std::string_view deviceKey, bool anyHolder);

}  // namespace qorvan::sales
