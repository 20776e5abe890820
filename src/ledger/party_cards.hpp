#pragma once
// A party's tie to the chart of accounts: the managed card it owns (its
// parent, its code, its name kept in step, its retirement with the party),
// the opening-balance journal written once at creation, the checks that
// keep a party in use from being deleted, and the party row's insert.
//
// Everything runs in the caller's transaction and creates no table there:
// the journal tables are ensured before it ("journalSchemaMissing"
// otherwise). Failures are coded core::Error values or the database's error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "ledger/party_record.hpp"

namespace qorvan::ledger {

inline constexpr std::string_view ErrInvalidOpeningBalanceSide = "invalidOpeningBalanceSide";
inline constexpr std::string_view ErrParentAccountCardRequired = "parentAccountCardRequired";
inline constexpr std::string_view ErrOpeningBalanceAlreadyPosted = "openingBalanceAlreadyPosted";
inline constexpr std::string_view ErrAccountInUsePosted = "accountInUsePosted";
inline constexpr std::string_view ErrAccountInUseJournal = "accountInUseJournal";

inline constexpr std::string_view kOpeningBalanceSource = "accountOpeningBalance";
inline constexpr std::string_view kOpeningBalanceCardCode = "33";

// The signed opening amount, credit positive: openingBalance's magnitude on
// its side ("", "c", "credit" / "d", "debit"; 0 below 0.0000005 whatever the
// side), else balance as given, else 0. "invalidOpeningBalanceSide".
core::Decimal resolveOpeningBalanceSigned(const AccountWriteRequest& req);

// A requested parent above 0 as given (checked next by the caller), else
// the type's default parent; "parentAccountCardRequired" when that is
// missing, inactive or not aggregate, "invalidType" for a type without one.
int64_t resolvePartyParentID(const core::Context& ctx, db::Tx& tx, int partyType, std::optional<int64_t> requested);

// "<parent code or AC>-NNN" after the highest number of the live cards under
// that stem (case-sensitive), free ignoring case; "codeExists" after 5000.
std::string suggestChildAccountCardCode(const core::Context& ctx, db::Tx& tx, std::string_view parentCode);

struct ManagedCard {
  int64_t ID = 0;
  std::string Code;
};
ManagedCard insertManagedPartyAccountCard(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                          std::string_view partyName, int64_t parentID, std::string_view parentCode,
                                          int64_t userID);
// Fields a seed sets on its party when they are given.
struct SeedPartyAccountOptions {
  std::optional<std::string> phone1, address;
};
// The live party of the type and code (trimmed, any case), patched with the
// options given; else a new one of the code, name and branch with a card of
// its own under its type's parent card. Written by user 1.
int64_t insertSeedPartyAccount(const core::Context& ctx, db::Tx& tx, int partyType, std::string_view code,
                               std::string_view name, int64_t branchID,
                               const std::optional<SeedPartyAccountOptions>& options = std::nullopt);
// Renames the party's own live card; a card that is not its own is left.
void syncManagedAccountCardName(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t cardID,
                                std::string_view name, int64_t userID);
// Soft-deletes every live card the party owns.
void softDeleteManagedAccountCard(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t userID);

// Inside the transaction: the column is there, else "journalSchemaMissing".
// Only a probe; the column is added before the transaction.
void ensureColumnTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column);

// "JE-OB-<party>": line 1 the party's card, line 2 card "33", stamped with
// the party's branch and its card's currency. Nothing below 0.0000005;
// "openingBalanceAlreadyPosted", "openingBalanceCardMissing". The party row
// must name its card already.
void ensurePartyOpeningJournal(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t cardID,
                               int64_t userID, core::Decimal signedAmount);

// Before a delete: posted purchase invoices of the party
// ("accountInUsePosted"); with the card it owns, journal lines on that card
// or naming the party ("accountInUseJournal"). Tables not created yet count
// nothing.
void checkAccountDeletionUsage(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                               std::optional<int64_t> ownedCardID);
// Soft-deletes the party's bank details and documents where their tables
// exist; never fails the delete.
void softDeletePartyChildren(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t userID) noexcept;

// Inserts the row from accountWriteFields; answers the new accountId.
int64_t insertAccountReturningID(const core::Context& ctx, db::Tx& tx, const std::vector<db::Value>& fields,
                                 int64_t userID);

}  // namespace qorvan::ledger
