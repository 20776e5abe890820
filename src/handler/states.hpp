#pragma once
// The words of a document's status, shared by every module that keeps
// documents (sales, purchases, stock, vouchers, journals), and its moves.
#include "core/states.hpp"

namespace qorvan::states::document {

inline constexpr std::string_view kDraft = "Draft";
inline constexpr std::string_view kHeld = "Held";  // a till's parked sale
inline constexpr std::string_view kPosted = "Posted";
inline constexpr std::string_view kCancelled = "Cancelled";

inline constexpr std::string_view kWords[] = {kDraft, kHeld, kPosted, kCancelled};
// Posting, parking and taking back to "Draft" (unposting); a draft or a
// parked sale may be cancelled.
inline constexpr core::StateMove kMoves[] = {
    {kDraft, kPosted}, {kHeld, kPosted},     {kDraft, kHeld},     {kHeld, kDraft},
    {kPosted, kDraft}, {kDraft, kCancelled}, {kHeld, kCancelled},
};

}  // namespace qorvan::states::document
