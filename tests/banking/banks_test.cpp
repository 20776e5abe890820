// The bank country check other masters share.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "banking/banks.hpp"
#include "core/error.hpp"
#include "db/database.hpp"
#include "org/countries.hpp"
#include "support/temp_db.hpp"

namespace {

using namespace qorvan;

// Runs validateBankCountry against a temporary database with a live, a deleted and an other-kind
// country, turning ids, nulls and errors into text so that one table can hold every outcome.
TEST(BankCountry, LiveCountriesOfKindZeroOnly) {
  const auto ctx = core::Context::background();
  testsupport::TempDb tdb("banks.fdb");
  auto answer = [&](std::optional<int64_t> id) -> std::string {
    try {
      db::Tx tx = tdb->begin(ctx, db::TxOptions::read_only());
      auto v = banking::validateBankCountry(ctx, tx, id);
      tx.commit();
      return v ? std::to_string(*v) : "null";
    } catch (const core::Error& e) {
      return e.text();
    }
  };
  // Before the table exists every id is refused.
  EXPECT_EQ(answer(1), "invalidCountry");
  org::ensureCountrySchema(ctx, tdb.db());
  // The three inserts take ids 1, 2 and 3 in order, and the cases below rely on that.
  tdb->exec(ctx, "INSERT INTO \"country\" (\"countryTxt\", \"countryType\") VALUES ('Egypt', 0)");
  tdb->exec(ctx,
            "INSERT INTO \"country\" (\"countryTxt\", \"countryType\", \"countryIsDeleted\") VALUES ('Gone', 0, TRUE)");
  tdb->exec(ctx, "INSERT INTO \"country\" (\"countryTxt\", \"countryType\") VALUES ('Other kind', 1)");
  // Zero, negative and absent ids mean no country and pass as null. An id of 1 shifted by 40 bits
  // does not fit in 32 and is refused like any unknown one.
  struct Case {
    std::optional<int64_t> id;
    std::string want;
  } cases[] = {{1, "1"},    {2, "invalidCountry"}, {3, "invalidCountry"},  {99, "invalidCountry"},
               {0, "null"}, {-4, "null"},          {std::nullopt, "null"}, {int64_t{1} << 40, "invalidCountry"}};
  for (const auto& c : cases) EXPECT_EQ(answer(c.id), c.want) << c.id.value_or(-999);
}

}  // namespace
