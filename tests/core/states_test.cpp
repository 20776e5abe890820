/*
 * Checks a table-driven state machine: a move is allowed when its pair is listed or when a known
 * state repeats, and words match exactly, including case and blanks.
 */
#include "core/states.hpp"

#include <gtest/gtest.h>

namespace {

using qorvan::core::StateMove;

constexpr std::string_view kWords[] = {"Draft", "Posted", "Cancelled"};
// Pairs have a direction: Draft to Cancelled is listed, its reverse is not, so Cancelled has no
// way out.
constexpr StateMove kMoves[] = {{"Draft", "Posted"}, {"Posted", "Draft"}, {"Draft", "Cancelled"}};

}  // namespace

TEST(States, MovesAreTheDeclaredOnesOrNone) {
  struct Case {
    std::string_view from, to;
    bool allowed;
  } cases[] = {
      {"Draft", "Posted", true},     {"Posted", "Draft", true},      {"Draft", "Cancelled", true},
      {"Cancelled", "Draft", false}, {"Posted", "Cancelled", false}, {"Posted", "Posted", true},  // a repeat
      {"posted", "Draft", false},    {"", "Posted", false},          {"Draft ", "Posted", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qorvan::core::moveAllowed(kMoves, c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
  // Keeps moveAllowed usable in constant expressions.
  static_assert(qorvan::core::moveAllowed(kMoves, "Draft", "Posted"));
  EXPECT_TRUE(qorvan::core::isState(kWords, "Cancelled"));
  EXPECT_FALSE(qorvan::core::isState(kWords, "cancelled"));
  EXPECT_FALSE(qorvan::core::isState(kWords, ""));
}
