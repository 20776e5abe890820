#pragma once
// The bank master's shared pieces that other masters use before the bank
// routes exist.
#include <cstdint>
#include <optional>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::banking {

// The country of a bank, branch, building or warehouse: nothing for no id
// or one not above 0, without a query; the id when a live country of kind 0
// has it; otherwise "invalidCountry". Reads in the caller's transaction; the
// caller ensures the country table (org::ensureCountrySchema) before it,
// since no DDL runs inside a business transaction.
std::optional<int64_t> validateBankCountry(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

}  // namespace qorvan::banking
