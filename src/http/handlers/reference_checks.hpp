#pragma once
// Checks and defaults that many document features share: an optional branch
// or warehouse reference must name a live row, and documents the system
// creates itself take a default currency or payment method. Each runs one
// read on the handle, in a transaction of its own, under the caller's
// context; they never write. Failures are thrown as core::Error.
//
// The tables the reference checks read belong to other subsystems. Each has
// an ensure slot its owner fills at start-up; until then a check whose table
// does not exist answers its own code and creates nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {
class Database;
}

namespace qorvan::http {

inline constexpr std::string_view ErrInvalidBranch = "invalidBranch";
inline constexpr std::string_view ErrInvalidWarehouse = "invalidWarehouse";
inline constexpr std::string_view ErrInvalidPaymentMethod = "invalidPaymentMethod";
inline constexpr std::string_view ErrPaymentMethodRequired = "paymentMethodRequired";
// What a read of one row that finds none reports (answered as "dataError").
inline constexpr std::string_view ErrNoRows = "sql: no rows in result set";

// The owner's schema routine of a referenced table; throws core::Error.
using ReferenceEnsureFunc = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)>;

// Plugs in the owner's ensure of a referenced table ("branch", "warehouse",
// "department", "account", "accountCard", "costCenter", "currency", "tax");
// call at start-up. Throws core::Error for another table.
void setReferenceCheckEnsure(std::string_view table, ReferenceEnsureFunc ensure);
// Runs the plugged ensure of the table, if any, then answers whether the
// table exists. Creates nothing itself.
bool referenceTableReady(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);

// The value to store for the reference: nothing (a database null) for no id
// or an id of 0 or less, without a query; the id when a live row has it.
// Throws "invalidBranch" / "invalidWarehouse", or the database's error.
std::optional<int64_t> validateBranchRef(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                         std::optional<int64_t> id);
std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                            std::optional<int64_t> id);
// A branch the record must have: no id or one of 0 or less is
// "invalidBranch" too.
std::optional<int64_t> validateRequiredBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                              std::optional<int64_t> id);

// The lowest live currency id. Throws ErrNoRows when there is none, or the
// database's error.
int64_t pickDefaultCurrencyID(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The lowest live, active (null counts as active) credit payment method: its
// trimmed type is exactly "آجل (Credit)", or its name contains "آجل" while
// its type contains neither CARD nor CASH. Throws "paymentMethodRequired"
// when there is none or the read fails.
int64_t pickCreditPaymentMethodID(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// With a preferred id above 0: that id when a live method has it (active or
// not), else "invalidPaymentMethod"; a failed read throws the database's
// error. Without one: the lowest live cash method (type containing CASH or
// name containing "نقد", active or not), else "paymentMethodRequired".
int64_t pickPreferredPaymentMethodID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     std::optional<int64_t> preferred);

}  // namespace qorvan::http
