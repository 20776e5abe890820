#pragma once
// A repair request's status and a maintenance ticket's, with the moves the
// workshop's routes make: the ticket's start puts its request "InRepair", the
// ticket's submission puts it "Submitted".
#include "core/states.hpp"

namespace qorvan::states::repair_request {

inline constexpr std::string_view kReceived = "Received";
inline constexpr std::string_view kDispatched = "Dispatched";
inline constexpr std::string_view kInRepair = "InRepair";
inline constexpr std::string_view kSubmitted = "Submitted";
inline constexpr std::string_view kApproved = "Approved";
inline constexpr std::string_view kEvaluated = "Evaluated";
inline constexpr std::string_view kDelivered = "Delivered";
inline constexpr std::string_view kCancelled = "Cancelled";
inline constexpr std::string_view kReturnedUnrepaired = "ReturnedUnrepaired";

inline constexpr std::string_view kWords[] = {kReceived,  kDispatched, kInRepair,  kSubmitted,         kApproved,
                                              kEvaluated, kDelivered,  kCancelled, kReturnedUnrepaired};

}  // namespace qorvan::states::repair_request

namespace qorvan::states::maintenance_ticket {

inline constexpr std::string_view kAssigned = "Assigned";
inline constexpr std::string_view kInWork = "InWork";
inline constexpr std::string_view kSubmitted = "Submitted";

inline constexpr std::string_view kWords[] = {kAssigned, kInWork, kSubmitted};
// Started, then submitted.
inline constexpr core::StateMove kMoves[] = {{kAssigned, kInWork}, {kInWork, kSubmitted}};

}  // namespace qorvan::states::maintenance_ticket
