/*
 * Writes the first rows of an installation inside the caller's transaction: currency, role,
 * permission link, branch and the administrator with id 1. The finders look for a live row first
 * and insert only when none matches, so repeating a step reuses what is there. Ids returned by the
 * role and branch writers can be handed to updateBootstrapAdmin through BootstrapAdmin. Nothing
 * here commits. The identity restart is the exception to the pattern: it takes the database handle
 * and belongs after the commit.
 */
#include "installation/bootstrap_rows.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <string>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {

int64_t insertOnboardingCurrency(const core::Context& ctx, db::Tx& tx, std::string_view name, std::string_view symbol,
                                 core::Decimal rate) {
  const std::string txt(core::text::trim_space(name));
  // IS DISTINCT FROM TRUE also accepts NULL, so a row whose deleted mark was never filled counts
  // as live. The cast gives the bare parameter a type, which Firebird needs inside LOWER. ORDER BY
  // with FIRST 1 makes the choice among duplicates repeatable: of ids 4 and 9 it takes 4.
  auto found = tx.query_row(ctx,
                            "SELECT FIRST 1 \"currencyId\" FROM \"currency\" "
                            "WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE "
                            "AND LOWER(TRIM(\"currencyTxt\")) = LOWER(CAST(? AS VARCHAR(222))) ORDER BY \"currencyId\"",
                            {txt});
  // From here symbol and rate go unused; they matter only for a new row.
  if (found) return found->get_int64(0);
  return tx
      .query_row(ctx,
                 "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyTxt2\", \"currencyValue\", "
                 "\"currencyIsDeleted\", \"currencyUserId\", \"currencyType\", \"currencyDateTime\") "
                 "VALUES (?, ?, ?, FALSE, 1, 0, CURRENT_TIMESTAMP) RETURNING \"currencyId\"",
                 {txt, std::string(core::text::trim_space(symbol)), rate})
      ->get_int64(0);
}

namespace {

// Expects text that is already trimmed, since only the column side is trimmed in the query. No
// match gives nullopt, which tells ensureBootstrapRole to insert.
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
  // Refused before the lookup, so a blank text can neither match a role with a blank name nor
  // create one.
  if (txt.empty()) throw core::Error::coded(codes::kNameRequired);
  if (auto id = liveRoleNamed(ctx, tx, txt)) return *id;
  const int64_t id =
      tx.query_row(ctx,
                   "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleIsDeleted\", \"userRoleType\", "
                   "\"userRoleDateTime\") VALUES (?, FALSE, 0, CURRENT_TIMESTAMP) RETURNING \"userRoleId\"",
                   {txt})
          ->get_int64(0);
  // Reached only after an insert. An existing role named "Admin" has returned above and keeps
  // whatever access it has.
  const std::string lower = core::text::ascii_lower(txt);
  if (lower == "admin" || lower == "administrator") {
    tx.exec(ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = TRUE WHERE \"userRoleId\" = ?", {id});
  }
  return id;
}

// A link marked deleted does not count as present, so a new live row is added beside it and the
// old one stays deleted.
void ensureRolePermissionLink(const core::Context& ctx, db::Tx& tx, int64_t roleID, int64_t permissionID) {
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

// The whole trimmed name must match an entry exactly: " مطبخ " gives "Kitchen", but a longer name
// containing that word comes back trimmed and untranslated.
std::string seedSecondName(std::string_view arabic) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"المخزن الرئيسي", "Main warehouse"},
      {"القسم الرئيسي", "Main department"},
      {"الصيدلية", "Pharmacy"},
      {"فحص عام", "General examination"},
      {"طاولة 1", "Table 1"},
      {"الوردية الرئيسية", "Main shift"},
      {"مطبخ", "Kitchen"},
      {"المطبخ الرئيسي", "Main kitchen"},
  };
  const std::string_view key = core::text::trim_space(arabic);
  for (const auto& [ar, en] : kNames) {
    if (ar == key) return std::string(en);
  }
  return std::string(key);
}

int64_t insertOnboardingBranch(const core::Context& ctx, db::Tx& tx, std::string_view branchTxt,
                               std::string_view companyAr, std::string_view companyEn, int64_t currencyID,
                               int64_t countryID) {
  const std::string txt(core::text::trim_space(branchTxt));
  auto found =
      tx.query_row(ctx,
                   "SELECT FIRST 1 \"branchId\" FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE "
                   "AND LOWER(TRIM(\"branchTxt\")) = LOWER(CAST(? AS VARCHAR(222))) ORDER BY \"branchId\"",
                   {txt});
  if (found) {
    const int64_t id = found->get_int64(0);
    // The found branch keeps its own texts; these two only follow the wizard.
    auto setColumn = [&](const char* column, int64_t value) {
      // Zero or less means no choice was made, so the branch keeps its present value.
      if (value <= 0) return;
      try {
        // A column name cannot be a bound parameter, so it is formatted into the statement. Only
        // the two literals below may reach it; the values stay bound.
        tx.exec(ctx, fmt::format("UPDATE \"branch\" SET \"{}\" = ? WHERE \"branchId\" = ?", column), {value, id});
      } catch (const core::Error& e) {
        // A refused update is logged and swallowed, so the found branch is still returned and the
        // other column still gets its turn.
        core::log_warn("onboarding: branch {} keeps its {}: {}", id, column, e.what());
      }
    };
    setColumn("branchDefaultCurrencyId", currencyID);
    setColumn("branchCountryId", countryID);
    return id;
  }
  // Left empty for 0 or less, so the new row stores NULL instead of an id that no country has.
  std::optional<int64_t> country;
  if (countryID > 0) country = countryID;
  // A branch named after the company takes the company's English name as
  // its second-language name.
  const std::string_view ar = core::text::trim_space(companyAr), en = core::text::trim_space(companyEn);
  // This comparison is exact, unlike the lookup above, which ignores case. Branch "النور" of
  // company "النور" / "Al Nour" gets "Al Nour"; a branch "Downtown" of the same company repeats
  // "Downtown", as does any branch when the English name is blank.
  const std::string txt2 = !en.empty() && txt == ar ? std::string(en) : txt;
  return tx
      .query_row(ctx,
                 "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\", \"branchTxt2\", \"branchIsActive\", "
                 "\"branchDefaultCurrencyId\", \"branchCountryId\", \"branchCompanyInfoAr\", \"branchCompanyInfoEn\", "
                 "\"branchIsDeleted\", \"branchUserId\", \"branchDateTime\") "
                 "VALUES ('MAIN', ?, ?, TRUE, ?, ?, ?, ?, FALSE, 1, CURRENT_TIMESTAMP) RETURNING \"branchId\"",
                 {txt, txt2, currencyID, country, std::string(core::text::trim_space(companyAr)),
                  std::string(core::text::trim_space(companyEn))})
      ->get_int64(0);
}

bool bootstrapAdminUserRowExists(const core::Context& ctx, db::Tx& tx) {
  auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM \"user\" WHERE \"userId\" = 1");
  return row && row->get_int64(0) > 0;
}

namespace {

// Turns an unset reference (0 or less) into NULL for the administrator's role, permission and
// branch columns.
std::optional<int64_t> positive(int64_t id) {
  if (id > 0) return id;
  return std::nullopt;
}

// Shared by the normal update and the conflict path of updateBootstrapAdmin. The values bind by
// position, so their order must follow the SET list.
void updateAdminRow(const core::Context& ctx, db::Tx& tx, const BootstrapAdmin& a, const std::string& hash) {
  tx.exec(ctx,
          "UPDATE \"user\" SET \"userName\" = ?, \"userNameLookup\" = ?, \"userPassword\" = ?, "
          "\"userRoleId\" = ?, \"userPermissionId\" = ?, \"userBranchId\" = ?, \"userIsActive\" = TRUE, "
          "\"userIsDeleted\" = FALSE, \"userDateTime\" = CURRENT_TIMESTAMP WHERE \"userId\" = 1",
          {std::string(a.encryptedName), std::string(a.lookup), hash, positive(a.roleID), positive(a.permissionID),
           positive(a.branchID)});
}

}  // namespace

// Judges by the message text, lower-cased first. Either the constraint name pk_user is enough, or
// "primary", "user" and "violation" must all appear, in any order.
bool isFirebirdUserPkConflict(const std::exception& e) {
  const std::string text = core::text::ascii_lower(e.what());
  if (text.find("pk_user") != std::string::npos) return true;
  return text.find("primary") != std::string::npos && text.find("user") != std::string::npos &&
         text.find("violation") != std::string::npos;
}

void updateBootstrapAdmin(const core::Context& ctx, db::Tx& tx, const BootstrapAdmin& admin,
                          std::string_view passwordHash) {
  const std::string hash(passwordHash);
  if (bootstrapAdminUserRowExists(ctx, tx)) {
    updateAdminRow(ctx, tx, admin, hash);
    return;
  }
  // Another transaction can add user 1 between the check and this insert. That conflict leads to
  // the update; any other database error is thrown on.
  try {
    tx.exec(ctx,
            "INSERT INTO \"user\" (\"userId\", \"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
            "\"userPermissionId\", \"userBranchId\", \"userIsActive\", \"userIsDeleted\", \"userDateTime\") "
            "VALUES (1, ?, ?, ?, ?, ?, ?, TRUE, FALSE, CURRENT_TIMESTAMP)",
            {std::string(admin.encryptedName), std::string(admin.lookup), hash, positive(admin.roleID),
             positive(admin.permissionID), positive(admin.branchID)});
  } catch (const core::Error& e) {
    if (!isFirebirdUserPkConflict(e)) throw;
    updateAdminRow(ctx, tx, admin, hash);
  }
}

void syncBootstrapUserIdentityGenerator(const core::Context& ctx, db::Database& db) {
  auto row = db.query_row(ctx, "SELECT COALESCE(MAX(\"userId\"), 0) FROM \"user\"");
  const int64_t highest = row ? row->get_int64(0) : 0;
  // A highest id of 7 restarts at 8. An empty table gives 1, raised to 2, so id 1 stays reserved
  // for the administrator.
  db.exec_ddl(ctx, db::restart_identity_sql("user", "userId", std::max<int64_t>(highest + 1, 2)));
}

}  // namespace qorvan::setup
