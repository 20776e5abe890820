#pragma once
// A branch's base currency is its default currency; postings that leave the
// currency open take it, and a source without a branch takes the default
// branch. Both read through the caller's handle or transaction and ensure
// nothing: the callers have ensured the branch table.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrBranchRequired = "branchRequired";
inline constexpr std::string_view ErrBranchNotFound = "branchNotFound";
inline constexpr std::string_view ErrBranchCurrencyRequired = "branchCurrencyRequired";

// The lowest live branch id (active or not); 0 when there is none or the
// read fails. Never throws.
int64_t resolveDefaultBranchID(const core::Context& ctx, const db::Querier& q);

struct BranchBaseCurrency {
  int64_t ID = 0;
  std::string Name;   // "" when the currency row is deleted or missing
  double Rate = 0;    // the currency's value, 1 when not above 0, 6 decimals
  bool Live = false;  // the currency row is there and not deleted
};
// Throws "branchRequired" (id not above 0), "branchNotFound" (no live
// branch), "branchCurrencyRequired" (no default currency), or the database's
// error.
BranchBaseCurrency resolveBranchBaseCurrency(const core::Context& ctx, const db::Querier& q, int64_t branchID);

}  // namespace qorvan::org
