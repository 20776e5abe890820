/*
 * Feeds sample database error texts to isFirebirdUserPkConflict and compares its answers with a
 * table, as the function has only the wording to go by.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "installation/bootstrap_rows.hpp"

namespace {

using namespace qorvan;

TEST(BootstrapRows, UserPrimaryKeyConflictIsRecognisedByItsText) {
  // Either the table "user" or the constraint PK_USER is enough, but only in a unique key
  // violation.
  const struct {
    const char* text;
    bool conflict;
  } cases[] = {
      {"violation of PRIMARY or UNIQUE KEY constraint \"INTEG_12\" on table \"user\"", true},
      {"violation of PRIMARY or UNIQUE KEY constraint \"PK_USER\" on table \"x\"", true},
      {"violation of FOREIGN KEY constraint \"FK_1\" on table \"user\"", false},
      {"violation of PRIMARY or UNIQUE KEY constraint \"INTEG_3\" on table \"branch\"", false},
      {"lock conflict on no wait transaction", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::isFirebirdUserPkConflict(core::Error(c.text)), c.conflict) << c.text;
  }
}

}  // namespace
