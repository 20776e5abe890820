// The booking rules that need no database: queue letters and displays, the
// grand total, the board's short names, status words, appointment texts,
// line money, the doctor lock, the booking error reply and the day list's
// row written as text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "reception/server/booking_pricing.hpp"
#include "reception/server/booking_row.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_scope.hpp"

using namespace qorvan;
using namespace qorvan::reception;
using core::Decimal;

namespace {

// Calls the reception rules with plain values and compares the text, amount or flag they return.
// Several tests loop over a table of inputs and wanted results and print the input when a row
// fails. Refusals go through codeOf, which turns a thrown core::Error into its code, so a wanted
// empty string means that nothing was thrown. The last tests hold two ways of writing a booking
// row as JSON against each other.
Decimal d(double v) { return Decimal::from_double(v); }

// Only core::Error is caught; an exception of another type passes through and fails the calling
// test.
std::string codeOf(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const core::Error& e) {
    return e.code();
  }
}

TEST(BookingRowRules, QueueLettersDisplaysTotalsAndShortNames) {
  struct Letter {
    const char *letter, *code, *want;
  };
  // The department's own letter wins, trimmed and in upper case, and may be longer than one
  // character, as XY shows. Without it the first letter found in the code is used: "2b-lab" skips
  // the 2 and gives B, while "42" has no letter and gives an empty text.
  for (const Letter& c :
       std::vector<Letter>{{"", "2b-lab", "B"}, {" a ", "LAB", "A"}, {" xy ", "", "XY"}, {"", " 42 ", ""}, {"", "", ""}})
    EXPECT_EQ(receptionQueueLetterFromDept(c.letter, c.code), c.want) << c.letter << "/" << c.code;
  // Numbers are padded to two digits but never cut, so 7 becomes 07 and 100 stays whole. Zero and
  // negative numbers mean no number and show nothing, even with a letter.
  EXPECT_EQ(receptionQueueDisplay("A", 100), "A100");
  EXPECT_EQ(receptionQueueDisplay("", 7), "07");
  EXPECT_EQ(receptionQueueDisplay(" b ", 3), "B03");
  EXPECT_EQ(receptionQueueDisplay("A", 0), "");
  EXPECT_EQ(receptionQueueDisplay("A", -2), "");
  // The third amount is taken off the first alone, and that difference stops at 0 before the
  // second is added: 100 - 150 gives 0, then + 50 gives 50. Taking it off the sum of both would
  // give 0.
  EXPECT_EQ(receptionBookingGrandTotal(d(100), d(50), d(150)), d(50));
  // Rounding comes last: 100.004 + 0.001 = 100.005 becomes 100.01, whereas rounding each part
  // first would give 100.00.
  EXPECT_EQ(receptionBookingGrandTotal(d(100.004), d(0.001), d(0)), d(100.01));
  EXPECT_EQ(receptionBookingGrandTotal(d(10), d(0), d(2.345)), d(7.66));  // 7.655 half away from zero
  // The first two words are kept, and any run of blanks or tabs between them becomes one space.
  EXPECT_EQ(shortPatientDisplayName("Ali Hassan Omar"), "Ali Hassan");
  EXPECT_EQ(shortPatientDisplayName("  Mona  "), "Mona");
  EXPECT_EQ(shortPatientDisplayName("Ali \t  Hassan"), "Ali Hassan");
  EXPECT_EQ(shortPatientDisplayName("   "), "");
}

TEST(BookingStatusRules, SynonymsAndRefusals) {
  struct Case {
    const char *in, *want;
  };
  // Case and outer blanks do not matter, and Arabic words are accepted with or without the
  // doubling mark. An empty status counts as Booked instead of being refused.
  for (const Case& c : std::vector<Case>{{" WAITING ", "Waiting"},
                                         {"انتظار", "Waiting"},
                                         {"معلّق", "ExamPaused"},
                                         {"معلق", "ExamPaused"},
                                         {"", "Booked"},
                                         {"Outside", "Booked"},
                                         {"in_exam", "InExam"},
                                         {"No-Show", "NoShow"},
                                         {"canceled", "Cancelled"},
                                         {"ملغى", "Cancelled"},
                                         {"Finished", "Done"}})
    EXPECT_EQ(normalizeReceptionStatus(c.in), c.want) << c.in;
  // A blank inside the word is not treated like the underscore or hyphen above: "in_exam" and
  // "No-Show" pass, "in exam" and "no show" do not.
  for (const char* bad : {"in exam", "no show", "later"})
    EXPECT_EQ(codeOf([&] { normalizeReceptionStatus(bad); }), "invalidStatus") << bad;
  EXPECT_TRUE(receptionStatusIsBookedLike(" outside "));
  EXPECT_TRUE(receptionStatusIsBookedLike(""));
  EXPECT_FALSE(receptionStatusIsBookedLike("Waiting"));
  EXPECT_TRUE(receptionStatusIsInExam(" ExamPaused "));
  // This check trims but does not fold case, unlike normalizeReceptionStatus, so it expects the
  // status in its stored spelling.
  EXPECT_FALSE(receptionStatusIsInExam("inexam"));
}

TEST(BookingAppointmentRules, FormsToTheMinuteAndRefusals) {
  struct Case {
    const char *in, *want;
  };
  // Seconds and fractions are dropped, not rounded: 09:30:59.1234 stays at 09:30.
  for (const Case& c : std::vector<Case>{{"2025-03-01T09:30:45", "2025-03-01 09:30:00"},
                                         {" 2025-03-01 09:30 ", "2025-03-01 09:30:00"},
                                         {"2025-03-01T09:30", "2025-03-01 09:30:00"},
                                         {"2025-03-01 09:30:00.0000", "2025-03-01 09:30:00"},
                                         {"2025-03-01 09:30:59.1234", "2025-03-01 09:30:00"}})
    EXPECT_EQ(receptionDBText(parseReceptionAppointment(c.in)), c.want) << c.in;
  // A text with its own offset keeps it.
  const core::Time z = parseReceptionAppointment("2025-03-01T09:30:45+02:00");
  // The offset is held in seconds, 2 * 3600 = 7200, and the hour remains the 9 that was written;
  // nothing is converted to another zone.
  EXPECT_EQ(z.offset_seconds(), 7200);
  EXPECT_EQ(z.civil().hour, 9);
  EXPECT_EQ(z.civil().second, 0);
  // A day without a time, impossible days and hours, another date order and a Z after a time
  // without seconds are all refused. A blank text has a code of its own, checked below.
  for (const char* bad : {"2025-03-01", "2025-02-30 10:00", "2025-03-01 25:00", "01/03/2025 10:00", "2025-03-01T09:30Z"})
    EXPECT_EQ(codeOf([&] { parseReceptionAppointment(bad); }), "invalidAppointment") << bad;
  EXPECT_EQ(codeOf([&] { parseReceptionAppointment("  "); }), "appointmentRequired");

  const core::Time now = receptionNow();
  // Past means before today and not before this minute: today's 00:00 still passes, and one second
  // earlier, -1'000'000'000 nanoseconds, does not.
  EXPECT_FALSE(receptionAppointmentIsPast(receptionStartOfDay(now)));
  EXPECT_TRUE(receptionAppointmentIsPast(receptionStartOfDay(now).add_nanos(-1'000'000'000)));
  // The refusal needs three things together: a stay, the open mode in any case or padding, and a
  // blank check-out. Each of the next three calls changes one of them and passes.
  EXPECT_EQ(codeOf([] { assertReceptionDoneStayCheckout(true, " open ", " "); }), "stayCheckoutRequired");
  EXPECT_EQ(codeOf([] { assertReceptionDoneStayCheckout(true, "Open", "2025-03-01 10:00:00"); }), "");
  EXPECT_EQ(codeOf([] { assertReceptionDoneStayCheckout(true, "Prepaid", ""); }), "");
  EXPECT_EQ(codeOf([] { assertReceptionDoneStayCheckout(false, "Open", ""); }), "");
}

TEST(BookingStampRules, StampsCompareToTheSecond) {
  for (const char* same : {"2025-03-01T10:22:33", "2025-03-01 10:22:33.4567", " 2025-03-01 10:22:33 "})
    EXPECT_EQ(normalizeBookingAuditStamp(same), "2025-03-01 10:22:33") << same;
  // The offset is cut off without shifting the time, so 10:22:33 stays as written.
  EXPECT_EQ(normalizeBookingAuditStamp("2025-03-01T10:22:33+02:00"), "2025-03-01 10:22:33");
  EXPECT_EQ(normalizeBookingAuditStamp(""), "");
  EXPECT_EQ(normalizeBookingAuditStamp("yesterday"), "yesterday");
  // Text that is no stamp is not refused but cut to 19 characters, the length of "2025-03-01
  // 10:22:33"; the shorter "yesterday" stays whole.
  EXPECT_EQ(normalizeBookingAuditStamp("not a stamp at all, too long"), "not a stamp at all,");
  const auto check = [](const char* stored, const char* expected) {
    return codeOf([&] { assertReceptionBookingConcurrency(stored, expected); });
  };
  // Both sides are normalized before they are compared, so the T and the stored fraction make no
  // difference, while one second does.
  EXPECT_EQ(check("2025-03-01 10:22:33.4567", "2025-03-01T10:22:33"), "");
  EXPECT_EQ(check("2025-03-01 10:22:33", "2025-03-01 10:22:34"), "bookingConcurrencyConflict");
  // Once a booking has a stamp, the caller must send one; a blank is a conflict and not a way to
  // skip the check.
  EXPECT_EQ(check("2025-03-01 10:22:33", " "), "bookingConcurrencyConflict");
  EXPECT_EQ(check("", "2025-03-01 10:22:33"), "");  // a booking never stamped
  for (const char* terminal : {" done ", "CANCELLED", "NoShow"}) EXPECT_TRUE(receptionStatusIsTerminal(terminal));
  // Terminal words are trimmed and matched in any case, but synonyms are not resolved: "no-show"
  // stays open here although normalizeReceptionStatus turns it into NoShow.
  for (const char* open : {"Waiting", "no-show", ""}) EXPECT_FALSE(receptionStatusIsTerminal(open));
}

TEST(BookingLineMoney, NewAndStoredLines) {
  // sent is what the request carries, current what the line already stores, and the three numbers
  // are the wanted result.
  struct Case {
    const char* name;
    LinePricingInput sent;
    LinePricingCurrent current;
    double base, discount, amount;
  };
  // An amount sent alone also becomes the base, but with a discount beside it and no base all
  // three end at 0. Over a stored line a sent amount stands as it is, 30 and not 100 - 10, while a
  // sent discount recomputes the amount, 100 - 25 = 75. A stored line without a base gets one from
  // its amount and discount, 40 + 10 = 50, and the new discount of 5 leaves 45.
  const std::vector<Case> cases = {
      {"base 100, discount 150: capped", {.baseAmount = d(100), .discountAmount = d(150)}, {}, 100, 100, 0},
      {"discount and amount without base", {.amount = d(80), .discountAmount = d(20)}, {}, 0, 0, 0},
      {"an amount alone", {.amount = d(70)}, {}, 70, 0, 70},
      {"nothing", {}, {}, 0, 0, 0},
      {"a negative amount", {.amount = d(-5)}, {}, 0, 0, 0},
      {"a new amount over a stored base",
       {.amount = d(30)},
       {.amount = d(90), .baseAmount = d(100), .discountAmount = d(10)},
       100,
       10,
       30},
      {"a new discount over a stored line",
       {.discountAmount = d(25)},
       {.amount = d(90), .baseAmount = d(100), .discountAmount = d(10)},
       100,
       25,
       75},
      {"a stored line without base", {.discountAmount = d(5)}, {.amount = d(40), .discountAmount = d(10)}, 50, 5, 45},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, as the comparisons below show only amounts.
    SCOPED_TRACE(c.name);
    const LinePricing p = normalizeReceptionLinePricing(c.sent, c.current);
    EXPECT_EQ(p.baseAmount, d(c.base));
    EXPECT_EQ(p.discountAmount, d(c.discount));
    EXPECT_EQ(p.amount, d(c.amount));
  }
  // The contract party: forced list price drops it, 0 clears it, nothing
  // sent keeps the stored one.
  EXPECT_FALSE(normalizeReceptionLinePricing({.contractAccountID = 4, .forceListPrice = true}, {}).contractAccountID);
  // The cleared party is an empty value and not a stored 0, which is why the result is tested for
  // presence.
  EXPECT_FALSE(normalizeReceptionLinePricing({.contractAccountID = 0}, {.contractAccountID = 9}).contractAccountID);
  EXPECT_EQ(normalizeReceptionLinePricing({}, {.contractAccountID = 9}).contractAccountID, 9);
  EXPECT_EQ(normalizeReceptionLinePricing({.contractAccountID = 4}, {.contractAccountID = 9}).contractAccountID, 4);
}

TEST(BookingScope, DoctorLockAndErrorReply) {
  // The lock needs the doctor's token and an employee id. The three variants below show what lifts
  // it: a missing id, the bypass token, or full access.
  session::UserInfo doctor;
  doctor.Tokens = {"clinic.doctor"};
  doctor.EmployeeID = 12;
  session::UserInfo noParty = doctor;
  noParty.EmployeeID.reset();
  session::UserInfo bypass = doctor;
  bypass.Tokens.push_back("clinic.doctor.bypass");
  session::UserInfo full;
  full.FullAccess = true;
  full.EmployeeID = 12;
  EXPECT_EQ(clinicLockedDoctorAccountID(doctor), 12);
  EXPECT_FALSE(clinicLockedDoctorAccountID(noParty));
  EXPECT_FALSE(clinicLockedDoctorAccountID(bypass));
  EXPECT_FALSE(clinicLockedDoctorAccountID(full));

  BookingDoctors named{15, {}};
  EXPECT_EQ(codeOf([&] { applyClinicDoctorLockToBookingRequest(doctor, named); }), "forbiddenDoctorScope");
  // A doctor id of 0 means not chosen, and the lock fills it with the user's own id, in the header
  // and in each line.
  BookingDoctors blank{0, {0, 12}};
  applyClinicDoctorLockToBookingRequest(doctor, blank);
  EXPECT_EQ(blank.doctorID, 12);
  EXPECT_EQ(blank.lineDoctorIDs, (std::vector<int64_t>{12, 12}));
  // One line with another doctor is enough for a refusal, even when the header is blank and the
  // other line fits.
  BookingDoctors otherLine{0, {12, 15}};
  EXPECT_EQ(codeOf([&] { applyClinicDoctorLockToBookingRequest(doctor, otherLine); }), "forbiddenDoctorScope");
  // A user without the lock may name other doctors, and the header's 15 stays unchanged.
  BookingDoctors free{15, {16}};
  applyClinicDoctorLockToBookingRequest(full, free);
  EXPECT_EQ(free.doctorID, 15);

  // Gives the HTTP status and the JSON body as one text. The wrapper is expected to throw again
  // with an error that carries the reply; "none" would mean that the error was swallowed.
  const auto answer = [](const core::Error& e) {
    try {
      withReceptionReply([&] { throw e; });
    } catch (const std::exception& out) {
      return std::to_string(core::apierr::StatusOf(out)) + " " + core::apierr::ReplyOf(out).dump();
    }
    return std::string("none");
  };
  EXPECT_EQ(answer(core::Error::coded("doctorSlotTaken")), R"(409 {"message":"doctorSlotTaken","status":"error"})");
  // A plain error whose text equals a known code gets the same reply as a coded one.
  EXPECT_EQ(answer(core::Error("doctorSlotTaken")), R"(409 {"message":"doctorSlotTaken","status":"error"})");
  EXPECT_EQ(answer(core::Error::coded("forbiddenDoctorScope")),
            R"(403 {"message":"forbiddenDoctorScope","status":"error"})");
  EXPECT_EQ(answer(core::Error::coded("pastDateReadOnly")), R"(400 {"message":"pastDateReadOnly","status":"error"})");
  const std::string other = answer(core::Error("disk on fire"));
  EXPECT_EQ(other.substr(0, 4), "500 ");
  EXPECT_NE(other.find("technicalDetail"), std::string::npos) << other;
  // Having a code is not enough: one that the booking replies do not list ends as a 500 like any
  // unexpected error.
  EXPECT_EQ(answer(core::Error::coded("invalidDate")).substr(0, 4), "500 ");
}

}  // namespace

// The day list writes its rows as text: byte for byte what the encoder
// writes of the row's JSON, for a row of defaults and one with every field
// set (texts to escape, non-ASCII, nulls and ids, lines).
TEST(BookingRowText, EqualsTheEncodedJSON) {
  // Amounts are given in millionths, so -1'250'000 is -1.25. The quotes, backslash, newline and
  // control character each need their own escape.
  ReceptionBookingRow full;
  full.id = 7, full.patientID = 9, full.patientCode = "P-\"1\"", full.patientTxt = "علي حسن";
  full.patientBalance = Decimal::from_micros(-1'250'000), full.contractTxt = "Co\\op", full.contractID = 3;
  full.departmentID = 2, full.departmentTxt = "Dental\n", full.examShowOphthalmology = false;
  full.queueLetter = "A", full.queueDisplay = "A07", full.doctorID = 4, full.doctorTxt = "Dr", full.serviceID = 5;
  full.serviceTxt = "Cons", full.serviceAmount = Decimal::from_micros(100'000'000);
  full.appointmentAt = "2025-03-01 10:00:00.0000", full.status = "Waiting", full.queueNo = 7, full.note1 = "n1";
  full.note2 = "\x01", full.isPaid = true, full.paidAmount = Decimal::from_micros(33'333'333);
  full.discountAmount = Decimal::from_micros(1), full.remainingAmount = Decimal::from_micros(500'000);
  full.salesInvoiceID = 11, full.payNote = "pn", full.paymentMethodID = 12, full.paymentMethodTxt = "Cash";
  full.paymentMethodType = "cash", full.openInstallmentCount = 2, full.serviceLineCount = 3, full.stayEnabled = true;
  full.stayRoomID = 13, full.stayRoomNumber = "101", full.stayRoomTxt = "R", full.stayBuildingID = 0;
  full.stayBuildingTxt = "B", full.stayFloorNumber = 4, full.stayRoomStatus = "Occupied", full.stayRoomTypeTxt = "T";
  full.stayCheckIn = "2025-03-01 10:00", full.stayCheckOut = "", full.stayCheckoutDueAt = "x";
  full.stayOccupancyMode = "Prepaid", full.stayNights = 2, full.stayHours = 5, full.stayBillingMode = "Daily";
  full.stayUnitPrice = Decimal::from_micros(250'500'000), full.stayDiscountAmount = Decimal::from_micros(0);
  full.stayAmount = Decimal::from_micros(1'000'000'000'000), full.stayTaxID = 6;
  full.grandTotal = Decimal::from_micros(123'456'789), full.patientAllergies = "penicillin";
  full.visitEpisodeID = 8, full.visitUninvoicedTotal = Decimal::from_micros(42), full.dateTime = "2025";
  ReceptionBookingLine line;
  line.id = 1, line.serviceTxt = "مرحبا", line.amount = Decimal::from_micros(5'000'000), line.contractAccountID = 3;
  // Two lines, so that the comma between array elements is written as well.
  full.lines = {line, line};
  full.carryForwardLines = std::vector<ReceptionBookingLine>{line};
  for (const ReceptionBookingRow& row : {ReceptionBookingRow{}, full}) {
    // A new text for each row, because appendJSONText adds to what is already there.
    std::string text;
    row.appendJSONText(text);
    // nlohmann::json keeps object keys sorted, so the hand-written text must put its keys in the
    // same order. The arguments ask for compact output, non-ASCII left unescaped and invalid UTF-8
    // replaced.
    EXPECT_EQ(text, nlohmann::json(row.toJSON()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// Amounts, whole ones written without the encoder among them, as the
// encoder writes them.
TEST(BookingRowText, AmountsEqualTheEncodedJSON) {
  // The list mixes zero, the smallest steps of both signs, whole amounts and fractions: 120'000 is
  // 0.12 and -999'999'500'000 is -999999.5. The largest, 9'000'000'000'000 in whole units, lies
  // close to what 64 bits can hold in millionths.
  for (const int64_t micros :
       {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{100'000'000}, int64_t{-5'000'000}, int64_t{1'000'000},
        int64_t{999'999'000'000}, int64_t{-999'999'500'000}, int64_t{9'000'000'000'000'000'000},
        int64_t{-9'000'000'000'000'000'000}, int64_t{123'456'789'012'500'000}, int64_t{120'000}}) {
    ReceptionBookingRow row;
    // The same amount goes into three fields, so each of them must write it the way the encoder
    // does.
    row.serviceAmount = row.patientBalance = row.grandTotal = Decimal::from_micros(micros);
    std::string text;
    row.appendJSONText(text);
    EXPECT_EQ(text, nlohmann::json(row.toJSON()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << micros;
  }
}
