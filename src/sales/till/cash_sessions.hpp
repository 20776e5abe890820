#pragma once
// Register sessions of the point of sale, as other subsystems read them: a
// sales invoice that names a session posts only while it is open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"

namespace qorvan::pos {

struct PosCashSessionRow {
  int64_t id = 0;
  int64_t bankAccountId = 0;
  std::string bankAccountTxt;
  std::optional<int64_t> branchId;
  std::string branchTxt;
  int64_t workShiftId = 0;
  std::string workShiftTxt;
  int64_t warehouseId = 0;
  std::string warehouseTxt;
  std::string profile;
  core::Decimal openingBalance;
  std::string status;
  int64_t openedByUserId = 0;
  std::optional<int64_t> lockUserId;
  std::string lockDeviceKey;
  std::string lockUserName;
};

// The session table with its first fifteen columns.
void ensurePosCashSessionSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The session table whole, with the movement table.
void ensurePosCashModuleSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live bank account is a cash box: "registerNotFound" (400) when it is
// missing or deleted, "registerNotTreasury" (400) for any other form.
void assertTreasuryBankAccount(const core::Context& ctx, const db::Querier& q, int64_t bankAccountID);

// The live session with its names; none when it is missing, deleted, or
// the database has no session table yet.
std::optional<PosCashSessionRow> loadPosCashSessionByID(const core::Context& ctx, const db::Querier& q,
                                                        int64_t sessionID);

}  // namespace qorvan::pos
