/*
 * Holds the words a kitchen task's status may take and the pairs of words a move may join. Served,
 * Rejected and Cancelled begin no pair, so a task that reaches one of them stays there.
 */
#pragma once
// A kitchen task's status and its moves: nothing leads back, and "Sent" may
// skip "Preparing".
#include "core/states.hpp"

namespace qorvan::states::kitchen_task {

inline constexpr std::string_view kPending = "Pending";
inline constexpr std::string_view kSent = "Sent";
inline constexpr std::string_view kPreparing = "Preparing";
inline constexpr std::string_view kReady = "Ready";
inline constexpr std::string_view kPickedUp = "PickedUp";
inline constexpr std::string_view kServed = "Served";
inline constexpr std::string_view kRejected = "Rejected";
inline constexpr std::string_view kCancelled = "Cancelled";

inline constexpr std::string_view kWords[] = {kPending,  kSent,   kPreparing, kReady,
                                              kPickedUp, kServed, kRejected,  kCancelled};
// Rejection is open only from Sent and Preparing; once Ready, a task can be picked up or
// cancelled. Served is reached through PickedUp alone.
inline constexpr core::StateMove kMoves[] = {
    {kPending, kSent},        {kPending, kCancelled}, {kSent, kPreparing},  {kSent, kReady},
    {kSent, kRejected},       {kSent, kCancelled},    {kPreparing, kReady}, {kPreparing, kRejected},
    {kPreparing, kCancelled}, {kReady, kPickedUp},    {kReady, kCancelled}, {kPickedUp, kServed},
    {kPickedUp, kCancelled},
};

}  // namespace qorvan::states::kitchen_task
