#pragma once
// Message codes of the chart of accounts and the cost centres. Every
// failure of this folder is a coded core::Error (its status in the one
// table of src/core/apierr.cpp), one of the two refusals below, or the
// database's own error.
#include <string_view>

#include "handler/reference_checks.hpp"

namespace qorvan::ledger {

// Refusals: 400 "invalid id" for a path id below 1, and 409 "codeExists" for
// a card code another live card holds (the table gives that code 400, the
// status of code suggestion).
inline constexpr std::string_view ErrInvalidID = "invalid id";
inline constexpr std::string_view ErrNotFound = "notFound";
inline constexpr std::string_view ErrNameRequired = "nameRequired";
inline constexpr std::string_view ErrNameExists = "nameExists";
inline constexpr std::string_view ErrCodeExists = "codeExists";
inline constexpr std::string_view ErrHasChildren = "hasChildren";
inline constexpr std::string_view ErrInvalidType = "invalidType";

inline constexpr std::string_view ErrInvalidParent = "invalidParent";

inline constexpr std::string_view ErrInvalidMainParent = "invalidMainParent";
inline constexpr std::string_view ErrInvalidEndParent = "invalidEndParent";
inline constexpr std::string_view ErrInvalidCostCenter = "invalidCostCenter";
inline constexpr std::string_view ErrInvalidCurrencyCommitment = "invalidCurrencyCommitment";
inline constexpr std::string_view ErrInvalidCurrency = "invalidCurrency";
inline constexpr std::string_view ErrInvalidCurrencyRate = "invalidCurrencyRate";
inline constexpr std::string_view ErrInvalidTax = "invalidTax";
inline constexpr std::string_view ErrManagedAccountCard = "managedAccountCard";

inline constexpr std::string_view ErrInvalidAccountCardParent = "invalidAccountCardParent";
inline constexpr std::string_view ErrParentMustBeAggregate = "parentMustBeAggregate";
inline constexpr std::string_view ErrInvalidAccountCard = "invalidAccountCard";
inline constexpr std::string_view ErrAccountCardMustBeDetail = "accountCardMustBeDetail";
inline constexpr std::string_view ErrOpeningBalanceCardMissing = "openingBalanceCardMissing";

// What a read of one row that finds none reports.
using handler::ErrNoRows;

}  // namespace qorvan::ledger
