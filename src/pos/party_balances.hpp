#pragma once
// The balances the point of sale keeps per party, loyalty value and store
// credit: one balance row a party, made at zero on first use, and an
// append-only movement per change that names its sales invoice.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "core/decimal.hpp"

namespace qorvan::db {
class Database;
class Tx;
}  // namespace qorvan::db

namespace qorvan::pos {

void ensurePosLoyaltySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePosStoreCreditSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Once per party and invoice: a row already redeemed for the invoice is left
// as it is. "invalidBody", "insufficientBalance".
void redeemLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                     int64_t salesInvoiceID, int64_t userID);
void redeemStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                         int64_t salesInvoiceID, int64_t userID);

}  // namespace qorvan::pos
