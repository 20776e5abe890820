/*
 * Each writer looks for a live row first and inserts only when none is found, so a repeated call
 * finds the row it made before. All work goes through the caller's transaction and nothing commits
 * here, so the rows last only if the caller commits. A row marked deleted is passed over, not
 * revived, and a fresh one is added beside it.
 */
#include "setup/bootstrap_rows.hpp"

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::setup {

int64_t insertOnboardingCurrency(const core::Context& ctx, db::Tx& tx, std::string_view name,
                                 std::string_view symbol, core::Decimal rate) {
  const std::string txt(core::text::trim_space(name));
  // IS DISTINCT FROM TRUE also counts a NULL deletion flag as live, where a plain "= FALSE" would
  // lose such rows. The CAST gives the parameter a type, which LOWER cannot infer. With " Euro "
  // as the name, a stored "EURO" matches, and among duplicates the lowest id wins.
  auto found = tx.query_row(ctx,
                            "SELECT FIRST 1 \"currencyId\" FROM \"currency\" "
                            "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE "
                            "AND LOWER(TRIM(\"currencyTxt\")) = LOWER(CAST(? AS VARCHAR(222))) ORDER BY \"currencyId\"",
                            {txt});
  if (found) return found->get_int64(0);
  // INSERT with RETURNING yields its one row, so the result is read without a test. The trimmed
  // spelling is what gets stored.
  return tx
      .query_row(ctx,
                 "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", "
                 "\"currencyIsDeleted\", \"currencyUserId\", \"currencyType\", \"currencyDateTime\") "
                 "VALUES (?, ?, ?, FALSE, 1, 0, CURRENT_TIMESTAMP) RETURNING \"currencyId\"",
                 {txt, std::string(core::text::trim_space(symbol)), rate})
      ->get_int64(0);
}

namespace {

std::optional<int64_t> liveRoleNamed(const core::Context& ctx, db::Tx& tx, const std::string& txt) {
  auto row = tx.query_row(ctx,
                          "SELECT FIRST 1 \"userRoleId\" FROM \"userRole\" WHERE \"userRoleIsDeleted\" IS DISTINCT "
                          "FROM TRUE AND LOWER(TRIM(\"userRoleTxt\")) = LOWER(CAST(? AS VARCHAR(222))) "
                          "ORDER BY \"userRoleId\"",
                          {txt});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

}  // namespace

int64_t ensureBootstrapRole(const core::Context& ctx, db::Tx& tx, std::string_view roleTxt) {
  const std::string txt(core::text::trim_space(roleTxt));
  // Refused before any query, so a blank name can neither match a blank row nor create one.
  if (txt.empty()) throw core::Error::coded("nameRequired");
  if (auto id = liveRoleNamed(ctx, tx, txt)) return *id;
  const int64_t id = tx.query_row(ctx,
                                  "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleIsDeleted\", \"userRoleType\", "
                                  "\"userRoleDateTime\") VALUES (?, FALSE, 0, CURRENT_TIMESTAMP) RETURNING \"userRoleId\"",
                                  {txt})
                         ->get_int64(0);
  // Reached only after an insert. An existing "Admin" role has returned above and keeps whatever
  // access it had.
  const std::string lower = core::text::ascii_lower(txt);
  if (lower == "admin" || lower == "administrator") {
    tx.exec(ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE WHERE \"userRoleId\" = ?", {id});
  }
  return id;
}

void ensureRolePermissionLink(const core::Context& ctx, db::Tx& tx, int64_t roleID, int64_t permissionID) {
  // Only a live link counts as present.
  if (tx.query_row(ctx,
                   "SELECT FIRST 1 1 FROM \"rolePermissionLink\" WHERE \"rolePermissionLinkRoleId\" = ? "
                   "AND \"rolePermissionLinkPermissionId\" = ? AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
                   {roleID, permissionID})) {
    return;
  }
  tx.exec(ctx,
          "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
          "\"rolePermissionLinkIsDeleted\", \"rolePermissionLinkDateTime\") VALUES (?, ?, FALSE, CURRENT_TIMESTAMP)",
          {roleID, permissionID});
}

}  // namespace qorvan::setup
