#pragma once
// An admission's status: "Admitted" from its creation (a transfer keeps it)
// until the discharge makes it "Discharged", which is final.
#include "core/states.hpp"

namespace qorvan::states::admission {

inline constexpr std::string_view kAdmitted = "Admitted";
inline constexpr std::string_view kDischarged = "Discharged";

inline constexpr std::string_view kWords[] = {kAdmitted, kDischarged};
inline constexpr core::StateMove kMoves[] = {{kAdmitted, kDischarged}};

}  // namespace qorvan::states::admission
