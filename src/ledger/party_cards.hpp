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
#include "db/querier.hpp"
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
// The optional fields of a party a seed writes; a zero value is "not
// given".
struct SeedPartyAccountOptions {
  int64_t DepartmentID = 0;
  bool ShowInReception = false;
  std::string Gender;
  std::string BirthDate;  // "YYYY-MM-DD" or RFC 3339
  int64_t EmployerID = 0;
  std::optional<std::string> phone1, address;
};
using seedPartyAccountOpts = SeedPartyAccountOptions;
// The live party of the type whose trimmed code matches ignoring case,
// patched with the options given; else a new one (user 1) written as the
// party screens write it, with its own card under the type's default parent.
// "openingBalanceCardMissing", "invalidDate", "codeExists".
int64_t insertSeedPartyAccount(const core::Context& ctx, db::Tx& tx, int partyType, std::string_view code,
                               std::string_view name, int64_t branchID, const SeedPartyAccountOptions& opts = {});
// Writes the given options onto the live party; never clears the reception
// flag.
void patchSeedPartyAccountExisting(const core::Context& ctx, const db::Querier& e, int64_t partyID,
                                   const SeedPartyAccountOptions& opts);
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
void ensurePartyOpeningJournal(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t cardID, int64_t userID,
                               core::Decimal signedAmount);

// Whether live lines of live journals post to the chart card (a card that
// carries them stays, so the trial balance keeps its lines).
bool cardCarriesJournalLines(const core::Context& ctx, db::Tx& tx, int64_t cardID);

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
