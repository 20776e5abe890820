#include "setup/bootstrap_rows.hpp"

#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::setup {

int64_t insertOnboardingCurrency(const core::Context& ctx, db::Tx& tx, std::string_view name,
                                 std::string_view symbol, core::Decimal rate) {
  const std::string txt(core::text::trim_space(name));
  auto found = tx.query_row(ctx,
                            "SELECT FIRST 1 \"currencyId\" FROM \"currency\" "
                            "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE "
                            "AND LOWER(TRIM(\"currencyTxt\")) = LOWER(CAST(? AS VARCHAR(222))) ORDER BY \"currencyId\"",
                            {txt});
  if (found) return found->get_int64(0);
  return tx
      .query_row(ctx,
                 "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", "
                 "\"currencyIsDeleted\", \"currencyUserId\", \"currencyType\", \"currencyDateTime\") "
                 "VALUES (?, ?, ?, FALSE, 1, 0, CURRENT_TIMESTAMP) RETURNING \"currencyId\"",
                 {txt, std::string(core::text::trim_space(symbol)), rate})
      ->get_int64(0);
}

}  // namespace qorvan::setup
