#pragma once
// Who a booking request may touch, and how a booking refusal is answered.
// A clinic doctor without the bypass is confined to his own bookings.
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "session/user_info.hpp"

namespace qorvan::reception {

// The doctor party a user is locked to: one who may perform "clinic.doctor"
// but not "clinic.doctor.bypass" and has an employee party; nothing else.
std::optional<int64_t> clinicLockedDoctorAccountID(const session::UserInfo& user);

// The doctors a booking write names: the header's and each line's.
struct BookingDoctors {
  int64_t doctorID = 0;
  std::vector<int64_t> lineDoctorIDs;
};
// Under the lock every doctor named must be the locked one (else
// "forbiddenDoctorScope"); the ones not named become it.
void applyClinicDoctorLockToBookingRequest(const session::UserInfo& user, BookingDoctors& request);

// Throws the answer of a booking failure: a booking code with its fixed
// status and no detail; any other failure as a 500 with the common reply.
[[noreturn]] void receptionWriteError(const std::exception& err);

// Runs fn, answering what it throws through receptionWriteError.
template <typename F>
decltype(auto) withReceptionReply(F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    receptionWriteError(e);
  }
}

}  // namespace qorvan::reception
