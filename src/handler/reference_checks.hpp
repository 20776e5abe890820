#pragma once
// Checks and defaults that many document features share: an optional branch
// or warehouse reference must name a live row, and documents the system
// creates itself take a default currency or payment method. Each reads in
// the caller's transaction, under the caller's context, so a save checks and
// writes in one transaction; they never write. Failures are thrown as
// core::Error (the business ones coded).
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"

namespace qorvan::db {
class Tx;
}

namespace qorvan::handler {

inline constexpr std::string_view ErrInvalidBranch = "invalidBranch";
inline constexpr std::string_view ErrInvalidWarehouse = "invalidWarehouse";
inline constexpr std::string_view ErrInvalidPaymentMethod = "invalidPaymentMethod";
inline constexpr std::string_view ErrPaymentMethodRequired = "paymentMethodRequired";
// What a read of one row that finds none reports (answered as "dataError").
inline constexpr std::string_view ErrNoRows = "sql: no rows in result set";

// The value to store for the reference: nothing (a database null) for no id
// or an id of 0 or less, without a query; the id when a live row has it.
// Throws "invalidBranch" / "invalidWarehouse", or the database's error.
std::optional<int64_t> validateBranchRef(const core::Context& ctx, db::Tx& tx,
                                         std::optional<int64_t> id);
std::optional<int64_t> validateWarehouseRef(const core::Context& ctx, db::Tx& tx,
                                            std::optional<int64_t> id);

// The lowest live currency id. Throws ErrNoRows when there is none, or the
// database's error.
int64_t pickDefaultCurrencyID(const core::Context& ctx, db::Tx& tx);

// The lowest live, active (null counts as active) credit payment method: its
// trimmed type is exactly "آجل (Credit)", or its name contains "آجل" while
// its type contains neither CARD nor CASH. Throws "paymentMethodRequired"
// when there is none or the read fails.
int64_t pickCreditPaymentMethodID(const core::Context& ctx, db::Tx& tx);

// With a preferred id above 0: that id when a live method has it (active or
// not), else "invalidPaymentMethod"; a failed read throws the database's
// error. Without one: the lowest live cash method (type containing CASH or
// name containing "نقد", active or not), else "paymentMethodRequired".
int64_t pickPreferredPaymentMethodID(const core::Context& ctx, db::Tx& tx,
                                     std::optional<int64_t> preferred);

}  // namespace qorvan::handler
