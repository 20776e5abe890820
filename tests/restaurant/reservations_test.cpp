// The reservation book's fixed rules: the six statuses, which of them hold
// a table, and the minutes settings of the no-show sweep and reminders.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "restaurant/reservation_sweep.hpp"
#include "restaurant/reservations.hpp"

using namespace qorvan;

namespace {

// Surrounding blanks are trimmed before the match, but case and spelling must be exact: " Seated "
// passes while "seated" and "Canceled" are refused.
TEST(ReservationStatus, OnlyTheSixStatusesPassExactlyAndBlankIsPending) {
  struct Case {
    const char* given;
    const char* want;  // the status, or the refusal's code
  } cases[] = {
      {"", "Pending"},
      {"   ", "Pending"},
      {" Confirmed ", "Confirmed"},
      {"Seated", "Seated"},
      {"Completed", "Completed"},
      {"Cancelled", "Cancelled"},
      {"NoShow", "NoShow"},
      {"pending", "invalidStatus"},
      {"No-show", "invalidStatus"},
      {"Canceled", "invalidStatus"},
      {" Seated ", "Seated"},
      {"seated", "invalidStatus"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // A refusal is thrown as core::Error, and its code lands in the same string as a normal
      // result, so one expected column covers both outcomes.
      got = restaurant::normalizeReservationStatus(c.given);
    } catch (const core::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.want) << "'" << c.given << "'";
  }
  for (const char* s : {"Pending", "Confirmed", "Seated"}) EXPECT_TRUE(restaurant::reservationStatusBlocks(s)) << s;
  // The empty string does not hold a table here, although normalizing it gives Pending, which
  // does. Normalize a raw status before asking whether it blocks.
  for (const char* s : {"Completed", "Cancelled", "NoShow", ""})
    EXPECT_FALSE(restaurant::reservationStatusBlocks(s)) << s;
}

// Both bounds are accepted, and a value outside them is not clamped: "1441" gives 15 rather than
// 1440, and "-5" gives 15 rather than 0.
TEST(ReservationMinutes, AWholeNumberFrom0To1440ElseTheDefault) {
  struct Case {
    const char* value;  // nullptr: no such row
    int64_t want;
  } cases[] = {{nullptr, 15},
               {"", 15},
               {"  ", 15},
               {"0", 0},
               {" 20 ", 20},
               {"1440", 1440},
               {"1441", 15},
               {"-5", 15},
               {"abc", 15},
               {"12.5", 15},
               {"9999999999999999999999", 15}};
  for (const auto& c : cases) {
    ledger::BranchSettings settings;
    // A null case leaves the key out of the settings, which differs from a row holding blank text.
    if (c.value) settings[std::string(restaurant::kReservationGraceKey)] = c.value;
    EXPECT_EQ(restaurant::reservationMinutesSetting(settings, restaurant::kReservationGraceKey, 15), c.want)
        << (c.value ? c.value : "<none>");
  }
}

}  // namespace
