/*
 * Pins the fixed words of the restaurant module with tables of inputs and expected answers.
 * Production centre kinds are trimmed but matched by case, and an unknown text gives no value.
 * Task moves are checked as pairs of statuses, including texts that are no status at all.
 */
#include <gtest/gtest.h>

#include "pos/restaurant_ops/vocabulary.hpp"

using namespace qorvan;

namespace {

TEST(ProductionCenterKinds, AcceptTheEightKindsExactlyAfterTrimming) {
  struct Case {
    const char* kind;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"Kitchen", "Kitchen"},
      {" Bar ", "Bar"},
      {"Coffee", "Coffee"},
      {"Dessert", "Dessert"},
      {"Packaging", "Packaging"},
      {"DisplayOnly", "DisplayOnly"},
      {"PrinterOnly", "PrinterOnly"},
      {"Prep", "Prep"},
      {"kitchen", nullptr},
      {"BAR", nullptr},
      {"", nullptr},
      {"Grill", nullptr},
  };
  for (const auto& c : cases) {
    auto got = restaurant::productionCenterKind(c.kind);
    if (c.want) {
      EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.kind;
    } else {
      EXPECT_FALSE(got) << c.kind;
    }
  }
  // The size check makes a ninth kind fail here until the table above is extended.
  EXPECT_EQ(restaurant::productionCenterKinds().size(), 8u);
}

TEST(ProductionTaskMoves, GoForwardOnlyAndAcceptARepeatedStatus) {
  // Forward does not mean any later status: Sent may skip to Ready, but Pending must pass through
  // Sent before Preparing.
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"Sent", "Ready", true},
      {"Sent", "Preparing", true},
      {"Pending", "Sent", true},
      {"Preparing", "Rejected", true},
      {"Ready", "PickedUp", true},
      {"PickedUp", "Served", true},
      {"Ready", "Preparing", false},
      {"Pending", "Preparing", false},
      {"Preparing", "Sent", false},
      {"PickedUp", "Ready", false},
      {"Ready", "Rejected", false},
      {"Served", "Served", true},
      {"Served", "Cancelled", false},
      {"Rejected", "Sent", false},
      {"Cancelled", "Cancelled", true},
      // A stored text without an entry accepts only itself.
      {"", "Sent", false},
      {"", "", true},
      {"sent", "Ready", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restaurant::productionTaskMoveAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(ProductionTaskMoves, EveryStatusButTheFinalThreeMayBeCancelled) {
  for (const char* s : {"Pending", "Sent", "Preparing", "Ready", "PickedUp"}) {
    EXPECT_TRUE(restaurant::productionTaskMoveAllowed(s, "Cancelled")) << s;
  }
  // The final three have no entry in the transitions. Cancelled to Cancelled is still accepted
  // above, because an equal status passes without one.
  for (const char* s : {"Served", "Rejected", "Cancelled"}) {
    EXPECT_FALSE(restaurant::productionTaskTransitions().contains(s)) << s;
  }
}

}  // namespace
