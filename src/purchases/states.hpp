#pragma once
// A purchase order's status and its moves: confirmed or cancelled from
// "Draft", closed or cancelled once confirmed.
#include "core/states.hpp"
#include "handler/states.hpp"

namespace qorvan::states::purchase_order {

inline constexpr std::string_view kDraft = document::kDraft;
inline constexpr std::string_view kConfirmed = "Confirmed";
inline constexpr std::string_view kClosed = "Closed";
inline constexpr std::string_view kCancelled = document::kCancelled;

inline constexpr core::StateMove kMoves[] = {{kDraft, kConfirmed},
                                             {kDraft, kCancelled},
                                             {kConfirmed, kClosed},
                                             {kConfirmed, kCancelled}};

}  // namespace qorvan::states::purchase_order
