#pragma once
// A repair request's status and a maintenance ticket's, with the moves the
// workshop's routes make: the ticket's start puts its request "InRepair", the
// ticket's submission puts it "Submitted".
#include <string>

#include "core/states.hpp"
#include "core/text.hpp"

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

// The steps that move a request, named as their routes' last part.
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kDispatch = "dispatch";
inline constexpr std::string_view kStartWork = "start-work";
inline constexpr std::string_view kSubmit = "submit";
inline constexpr std::string_view kReturnUnrepaired = "return-unrepaired";
inline constexpr std::string_view kApprove = "invoice/approve";
inline constexpr std::string_view kReject = "invoice/reject";
inline constexpr std::string_view kReopen = "invoice/reopen";
inline constexpr std::string_view kEvaluate = "evaluate";
inline constexpr std::string_view kDeliver = "deliver";

struct Move {
  std::string_view step;
  std::string_view from;
  std::string_view to;
};

// Every move a request makes; none leaves "Cancelled", "Delivered" or
// "ReturnedUnrepaired".
inline constexpr Move kMoves[] = {
    {kCancel, kReceived, kCancelled},
    {kDispatch, kReceived, kDispatched},
    {kStartWork, kDispatched, kInRepair},
    {kSubmit, kInRepair, kSubmitted},
    {kReturnUnrepaired, kDispatched, kReturnedUnrepaired},
    {kReturnUnrepaired, kInRepair, kReturnedUnrepaired},
    {kApprove, kSubmitted, kApproved},
    {kReject, kSubmitted, kInRepair},
    {kReopen, kApproved, kSubmitted},
    {kEvaluate, kApproved, kEvaluated},
    {kDeliver, kApproved, kDelivered},
    {kDeliver, kEvaluated, kDelivered},
};

// Whether a request whose stored status is `status` (compared trimmed and
// in any letter case) may take the step.
inline bool mayTake(std::string_view step, std::string_view status) {
  const std::string s = core::text::trimmed(status);
  for (const auto& m : kMoves) {
    if (m.step == step && core::text::equal_fold(s, m.from)) return true;
  }
  return false;
}

// Where the step puts a request.
constexpr std::string_view targetOf(std::string_view step) {
  for (const auto& m : kMoves) {
    if (m.step == step) return m.to;
  }
  return {};
}

// The guard of a step's update: the stored status is one the step moves
// from. Built from the words above only, never from input.
inline std::string fromGuardSQL(std::string_view step) {
  std::string in;
  for (const auto& m : kMoves) {
    if (m.step != step) continue;
    if (!in.empty()) in += ", ";
    in += '\'';
    for (char ch : m.from) in += ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
    in += '\'';
  }
  return "UPPER(TRIM(COALESCE(\"maintenanceRequestStatus\", ''))) IN (" + in + ")";
}

}  // namespace qorvan::states::repair_request

namespace qorvan::states::maintenance_ticket {

inline constexpr std::string_view kAssigned = "Assigned";
inline constexpr std::string_view kInWork = "InWork";
inline constexpr std::string_view kSubmitted = "Submitted";

inline constexpr std::string_view kReturnedUnrepaired = "ReturnedUnrepaired";

inline constexpr std::string_view kWords[] = {kAssigned, kInWork, kSubmitted, kReturnedUnrepaired};
// Started, then submitted or returned unrepaired; a rejected repair invoice
// puts it back in work.
inline constexpr core::StateMove kMoves[] = {
    {kAssigned, kInWork},           {kInWork, kSubmitted}, {kAssigned, kReturnedUnrepaired},
    {kInWork, kReturnedUnrepaired}, {kSubmitted, kInWork},
};

}  // namespace qorvan::states::maintenance_ticket
