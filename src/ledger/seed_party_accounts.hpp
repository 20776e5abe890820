#pragma once
// The parties the set-up seed writes: found by type and code among live
// parties, or created as the party screens create them, with their own card
// under the type's default parent. In the caller's transaction, user 1.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"

namespace qorvan::ledger {

// The optional fields of a party the set-up seed writes; a zero value is
// "not given".
struct seedPartyAccountOpts {
  int64_t DepartmentID = 0;
  bool ShowInReception = false;
  std::string Gender;
  std::string BirthDate;  // "YYYY-MM-DD" or RFC 3339
  int64_t EmployerID = 0;
};

// The live party of the type whose trimmed code matches ignoring case,
// patched with the given options; else a new one (user 1) with its own card
// under the type's default parent. "openingBalanceCardMissing",
// "invalidDate", "codeExists".
int64_t insertSeedPartyAccount(const core::Context& ctx, db::Tx& tx, int partyType, std::string_view code,
                               std::string_view name, int64_t branchID, const seedPartyAccountOpts& opts);
// Writes the given options onto the live party; never clears the reception
// flag. Nothing when no option is given.
void patchSeedPartyAccountExisting(const core::Context& ctx, const db::Querier& e, int64_t partyID,
                                   const seedPartyAccountOpts& opts);

}  // namespace qorvan::ledger
