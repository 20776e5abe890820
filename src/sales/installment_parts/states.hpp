#pragma once
// A reception booking's status words, stored exactly as spelled. Any status
// may follow any other through the status change (leaving "Done", "NoShow"
// or "Cancelled" too); a NULL status reads as "Outside", which counts as
// booked.
#include "core/states.hpp"

namespace qorvan::states::booking {

inline constexpr std::string_view kBooked = "Booked";
inline constexpr std::string_view kWaiting = "Waiting";
inline constexpr std::string_view kInExam = "InExam";
inline constexpr std::string_view kExamPaused = "ExamPaused";
inline constexpr std::string_view kDone = "Done";
inline constexpr std::string_view kNoShow = "NoShow";
inline constexpr std::string_view kCancelled = "Cancelled";
inline constexpr std::string_view kOutside = "Outside";

inline constexpr std::string_view kWords[] = {kBooked, kWaiting, kInExam, kExamPaused, kDone, kNoShow, kCancelled};

// Every declared word may follow every other.
constexpr bool moveAllowed(std::string_view from, std::string_view to) {
  return core::isState(kWords, from) && core::isState(kWords, to);
}

}  // namespace qorvan::states::booking
