#pragma once
// The warehouse master's shared pieces: the schema of table "warehouse" and
// the three reference validators that writers of other masters and
// documents call for a keeper, a ledger card and a cost centre.
//
// The validators read in the caller's transaction and do not create the
// tables they read: while a table does not exist (its owner has not
// ensured it) every id is refused with the validator's code. No id, or one
// of 0 or less, gives nothing without a query. Failures are thrown as coded
// core::Error, or the database's error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::stock {

inline constexpr std::string_view ErrInvalidKeeper = "invalidKeeper";
inline constexpr std::string_view ErrInvalidAccountCard = "invalidAccountCard";
inline constexpr std::string_view ErrInvalidCostCenter = "invalidCostCenter";

// Creates table "warehouse" when it is missing and adds warehouseBranchId
// to an older one.
void ensureWarehouseSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A live party ("account").
std::optional<int64_t> validateWarehouseKeeper(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// A live ledger card ("accountCard").
std::optional<int64_t> validateWarehouseAccountCard(const core::Context& ctx, db::Tx& tx,
                                                    std::optional<int64_t> id);
// A live cost centre ("costCenter").
std::optional<int64_t> validateWarehouseCostCenter(const core::Context& ctx, db::Tx& tx,
                                                   std::optional<int64_t> id);

}  // namespace qorvan::stock
