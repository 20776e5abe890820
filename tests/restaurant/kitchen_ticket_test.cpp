// The kitchen ticket text line by line, the quantities it prints, the task
// status words, and the branch a restaurant request works in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "http/request.hpp"
#include "pos/restaurant_ops/branch_scope.hpp"
#include "pos/restaurant_ops/kitchen_ticket.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"

using namespace qorvan;
using restaurant::ProductionTaskRow;

namespace {

// Checks the ticket text, the status words and the branch guard without a database, on values
// built in memory. Tasks made here carry an item, a quantity and modifiers; a test sets further
// fields when its case needs them. They pass through ticket to buildKitchenPrintPayload, and the
// whole text is compared, so a stray space or a missing line break fails the case. Refusals are
// checked by the text of the thrown core::Error, and for the branch guard by its status too.
ProductionTaskRow task(std::string item, double qty = 1, std::string modifiers = "") {
  ProductionTaskRow t;
  t.itemTxt = std::move(item);
  t.qty = core::Decimal::from_double(qty);
  t.modifiersTxt = std::move(modifiers);
  return t;
}

std::string ticket(std::string_view center, std::string_view mode, std::string_view snap,
                   const std::vector<ProductionTaskRow>& tasks, const std::vector<std::string>& notes = {}) {
  return restaurant::buildKitchenPrintPayload(center, mode, snap, tasks, notes);
}

TEST(KitchenTicket, HeaderLines) {
  ProductionTaskRow first = task("Soup");
  first.tableLabel = "T4";
  first.checkNo = 1;
  // Table T9 and pickup number 12 sit on the second task and must not show up in the header, even
  // though the first task has no pickup number of its own.
  ProductionTaskRow later = task("Bread");
  later.tableLabel = "T9";
  later.pickupNo = 12;
  ProductionTaskRow pickup = task("Wrap");
  pickup.pickupNo = 7;
  pickup.checkNo = 0;
  const std::string items = "--- Items ---\n";
  struct Case {
    const char* name;
    std::string got, want;
  };
  // The snapshot is tested for emptiness before it is trimmed: three spaces still print the dash
  // with nothing after it, while "" prints the mode alone. A mode of spaces drops the line
  // together with its snapshot.
  const std::vector<Case> cases = {
      {"nothing given", ticket("", "", "", {}), "=== KITCHEN TICKET ===\n--- Items ---\n"},
      {"mode with snapshot", ticket(" Grill ", "DineIn", "window", {}),
       "=== KITCHEN TICKET ===\nGrill\nDineIn \u2014 window\n" + items},
      {"snapshot of spaces", ticket("", "DineIn", "   ", {}), "=== KITCHEN TICKET ===\nDineIn \u2014 \n" + items},
      {"mode alone", ticket("", " Pickup ", "", {}), "=== KITCHEN TICKET ===\nPickup\n" + items},
      {"snapshot without mode", ticket("", "  ", "window", {}), "=== KITCHEN TICKET ===\n" + items},
      {"table and check of the first task only", ticket("", "", "", {first, later}),
       "=== KITCHEN TICKET ===\nTable: T4\nCheck: #1\n" + items + "Soup\n  Qty: 1\n\nBread\n  Qty: 1\n"},
      {"pickup, no check 0", ticket("", "", "", {pickup}),
       "=== KITCHEN TICKET ===\nPickup: #7\n" + items + "Wrap\n  Qty: 1\n"},
      {"notes of spaces have no header", ticket("", "", "", {}, {"  ", ""}), "=== KITCHEN TICKET ===\n" + items},
      {"one header for the notes that count", ticket("", "", "", {}, {" ", " no onion ", "extra hot"}),
       "=== KITCHEN TICKET ===\n--- Invoice notes ---\n* no onion\n* extra hot\n" + items},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(KitchenTicket, ItemBlocks) {
  ProductionTaskRow full = task(" Steak ", 2, "rare \u00B7 no salt");
  full.courseTxt = " Main ";
  full.seatTxt = "2";
  full.guestName = " Lina ";
  ProductionTaskRow blank = task("Tea");
  blank.courseTxt = blank.seatTxt = blank.guestName = "  ";
  struct Case {
    const char* name;
    std::vector<ProductionTaskRow> tasks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"every line", {full}, "Steak\n  Qty: 2\n  Course: Main\n  Seat: 2\n  Guest: Lina\n  rare\n  no salt\n"},
      {"blank texts print nothing", {blank}, "Tea\n  Qty: 1\n"},
      {"an empty part is skipped", {task("Tea", 1, "a \u00B7 b \u00B7  \u00B7 c")}, "Tea\n  Qty: 1\n  a\n  b\n  c\n"},
      {"a dot without spaces splits nothing", {task("Tea", 1, "a\u00B7b")}, "Tea\n  Qty: 1\n  a\u00B7b\n"},
      {"one empty line between items, none at the end", {task("A"), task("B")}, "A\n  Qty: 1\n\nB\n  Qty: 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticket("", "", "", c.tasks), "=== KITCHEN TICKET ===\n--- Items ---\n" + c.want) << c.name;
  }
}

// Fractions switch to an exponent below 0.0001 and from a million up: 999999.5 stays plain,
// 1234567.5 becomes 1.2345675e+06. The whole number 1234567 keeps its digits.
TEST(KitchenTicket, QuantitiesPrintInTheirShortestForm) {
  const std::vector<std::pair<core::Decimal, std::string>> cases = {
      {core::Decimal::from_int(2), "2"},
      {core::Decimal::parse("0.5"), "0.5"},
      {core::Decimal::parse("1.25"), "1.25"},
      {core::Decimal::parse("0.00005"), "5e-05"},
      {core::Decimal::parse("1234567.5"), "1.2345675e+06"},
      {core::Decimal::parse("0.0001"), "0.0001"},
      {core::Decimal::parse("999999.5"), "999999.5"},
      {core::Decimal::from_int(1234567), "1234567"},
      {core::Decimal::parse("-0.5"), "-0.5"},
      {core::Decimal(), "0"},
  };
  for (const auto& [qty, want] : cases) EXPECT_EQ(restaurant::kitchenQuantityText(qty), want) << want;
}

TEST(KitchenTicket, LongNotesAreCutAtACharacterBoundary) {
  std::string arabic;
  for (int i = 0; i < 150; ++i) arabic += "\u0628";  // two bytes each
  // The note has 300 bytes and is cut to 222, which is 111 letters of two bytes. The leading "* "
  // does not count towards the limit.
  const std::string out = ticket("", "", "", {}, {arabic});
  std::string kept;
  for (int i = 0; i < 111; ++i) kept += "\u0628";
  EXPECT_EQ(out, "=== KITCHEN TICKET ===\n--- Invoice notes ---\n* " + kept + "\n--- Items ---\n");
  // A cut that falls inside a character ends before it.
  const std::string odd = "a" + arabic;
  // With one byte in front, 110 letters end at byte 221 and the next would end at 223, past the
  // limit. The result is therefore 221 bytes long, one short of what was allowed.
  EXPECT_EQ(restaurant::cutToBytes(odd, 222), "a" + kept.substr(0, 220));
  EXPECT_EQ(restaurant::cutToBytes("short", 222), "short");
}

TEST(ProductionTaskStatus, OnlyTheEightWordsInTheirOwnCase) {
  const std::vector<std::pair<const char*, const char*>> good = {
      {"Pending", "Pending"},   {"Sent", "Sent"},     {"Preparing", "Preparing"}, {" Ready ", "Ready"},
      {"PickedUp", "PickedUp"}, {"Served", "Served"}, {"Rejected", "Rejected"},   {"Cancelled", "Cancelled"},
  };
  for (const auto& [in, want] : good) EXPECT_EQ(restaurant::normalizeProdTaskStatus(in), want) << in;
  for (const char* bad : {"ready", "", "  ", "Picked Up", "SENT"}) {
    // Caught by hand instead of with EXPECT_THROW, because the error's text is checked as well.
    // Reaching ADD_FAILURE means that the word was accepted.
    try {
      restaurant::normalizeProdTaskStatus(bad);
      ADD_FAILURE() << bad;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "invalidStatus") << bad;
    }
  }
}

// The refusal text and status of fn, "" when it passes.
template <typename F>
std::string refusalOf(F&& fn) {
  // An error that carries no status reads as "0 " and its text, so it cannot pass for a 403.
  try {
    fn();
    return "";
  } catch (const core::Error& e) {
    return std::to_string(e.status().value_or(0)) + " " + e.text();
  }
}

TEST(RestaurantBranchScope, TheSessionsBranchAndNoOther) {
  http::Request req;
  http::Response res;
  http::Ctx c(req, res);
  // Has to come before the branch is set on the request, since the same c is used for the rest of
  // the test.
  EXPECT_EQ(refusalOf([&] { restaurant::trustedRestaurantBranchID(c); }), "403 sessionBranchRequired");
  c.set_local<int64_t>("branchId", 3);
  EXPECT_EQ(restaurant::trustedRestaurantBranchID(c), 3);
  // A missing, zero or negative branch counts as not asking for one and yields the session's 3.
  // Asking for 3 is allowed; 5 is refused, not replaced by 3.
  const std::vector<std::pair<std::optional<int64_t>, std::string>> cases = {
      {std::nullopt, ""}, {0, ""}, {-2, ""}, {3, ""}, {5, "403 branchScopeMismatch"}};
  for (const auto& [requested, want] : cases) {
    int64_t got = 0;
    EXPECT_EQ(refusalOf([&] { got = restaurant::trustedRestaurantBranchPtr(c, requested); }), want);
    if (want.empty()) {
      EXPECT_EQ(got, 3);
    }
  }

  // No error means false and an untouched response, so a handler can go on and write its own body.
  EXPECT_FALSE(restaurant::restaurantBranchError(c, nullptr));
  EXPECT_EQ(res.body, "");
  // Built from its text alone, yet the response below gets status 403.
  const core::Error mismatch("branchScopeMismatch");
  EXPECT_TRUE(restaurant::restaurantBranchError(c, &mismatch));
  EXPECT_EQ(res.status_or_200(), 403);
  // The body is compared as text, so the order of the keys matters too.
  EXPECT_EQ(res.body, R"({"message":"branchScopeMismatch","status":"error"})");
}

}  // namespace
