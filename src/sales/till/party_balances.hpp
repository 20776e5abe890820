#pragma once
// The balances the point of sale keeps per party, loyalty value and store
// credit: one balance row a party, made at zero on first use, and an
// append-only movement per change that names its sales invoice.
#include <cstdint>
#include <memory>
#include <utility>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::pos {

struct PosLoyaltyRow {
  int64_t accountId = 0;
  core::Decimal points;
  core::Decimal balanceValue;
};
struct PosStoreCreditRow {
  int64_t accountId = 0;
  core::Decimal balance;
};

void ensurePosLoyaltySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensurePosStoreCreditSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Once per party and invoice: a row already redeemed for the invoice is left
// as it is. "invalidBody", "insufficientBalance".
void redeemLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                     int64_t salesInvoiceID, int64_t userID);
void redeemStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                         int64_t salesInvoiceID, int64_t userID);

// The party's live balance row locked to the end of tx, made at zero when it
// has none: (row id, values). Two first uses at once meet at the unique
// index; the later one then reads the row the other made.
std::pair<int64_t, PosLoyaltyRow> getOrCreatePosLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                          int64_t userID);
std::pair<int64_t, PosStoreCreditRow> getOrCreatePosStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                                                  int64_t userID);

// Adds 1 % of the amount to the loyalty value, for every call ("Earn").
// "invalidBody".
PosLoyaltyRow earnLoyaltyTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                            int64_t salesInvoiceID, int64_t userID);
// Adds the amount to the store credit ("Credit"), once per invoice: a row
// already credited for the invoice is answered as it is. "invalidBody".
PosStoreCreditRow creditStoreCreditTx(const core::Context& ctx, db::Tx& tx, int64_t partyID, core::Decimal amount,
                                      int64_t salesInvoiceID, int64_t userID);

}  // namespace qorvan::pos
