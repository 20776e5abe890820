/*
 * Finds, lists, writes and inserts the live rows of the profile table. Both single-column lookups
 * trim their key and share one query helper; the catalog lookup tries the code first and the text
 * second, and the insert reads its new row back through these same lookups. The legacy text bridge
 * switch decides whether stored text is loaded or updated, but it does not stop lookups by text or
 * inserts. Nothing here opens a transaction or checks for duplicates, so callers that need either
 * must arrange it around these calls.
 */
#include "auth/permission_profiles.hpp"

#include "auth/permission_tokens.hpp"
#include "auth/token_lists.hpp"
#include "core/text.hpp"

namespace qorvan::auth {

namespace {

// Stored texts and codes are VARCHAR(222): a longer key can match nothing,
// and binding it would fail on truncation.
constexpr std::size_t kTxtChars = 222;

using core::text::trimmed;

std::optional<int64_t> firstLiveIDWhere(const core::Context& ctx, const db::Querier& q, std::string_view column,
                                        const std::string& key) {
  // Counts code points, not bytes: a key of 200 two-byte letters takes 400 bytes and is still
  // looked up.
  if (core::text::rune_count(key) > kTxtChars) return std::nullopt;
  // The column name is pasted into the statement, so it must stay a fixed name from this code;
  // only the key is bound. IS DISTINCT FROM TRUE also keeps rows whose deleted flag is NULL. There
  // is no ORDER BY, so among several matches the database decides which id comes back.
  const std::string sql =
      "SELECT FIRST 1 \"userPermissionId\" FROM \"userPermission\" "
      "WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE AND LOWER(TRIM(\"" +
      std::string(column) + "\")) = LOWER(CAST(? AS VARCHAR(222)))";
  auto row = q.query_row(ctx, sql, {key});
  if (!row) return std::nullopt;
  return row->get_int64(0);
}

}  // namespace

std::string LoadStoredPermissionTxt(const core::Context& ctx, const db::Querier& q, int64_t permissionID) {
  if (!PermissionTxtLegacyBridgeEnabled() || permissionID <= 0 || !q) return {};
  auto row = q.query_row(ctx,
                         "SELECT \"userPermissionTxt\" FROM \"userPermission\" WHERE \"userPermissionId\" = ? "
                         "AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
                         {permissionID});
  if (!row) return {};
  return trimmed(row->opt_string(0).value_or(""));
}

std::vector<PermissionProfileBasic> LoadPermissionProfileBasics(const core::Context& ctx, const db::Querier& q) {
  std::vector<PermissionProfileBasic> out;
  if (!q) return out;
  // Read once, so that the column list of the query and the columns read in the loop agree even if
  // the switch changes in between.
  const bool withTxt = PermissionTxtLegacyBridgeEnabled();
  db::Rows rows =
      q.query(ctx, withTxt ? "SELECT \"userPermissionId\", \"userPermissionTxt\", \"userPermissionCode\" "
                             "FROM \"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE"
                           : "SELECT \"userPermissionId\", \"userPermissionCode\" "
                             "FROM \"userPermission\" WHERE \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE");
  out.reserve(rows.size());
  while (rows.next()) {
    PermissionProfileBasic b;
    b.ID = rows.get_int64("userPermissionId");
    if (withTxt) b.Txt = rows.opt_string("userPermissionTxt").value_or("");
    b.Code = trimmed(rows.opt_string("userPermissionCode").value_or(""));
    out.push_back(std::move(b));
  }
  return out;
}

std::optional<int64_t> lookupPermissionProfileIDByCode(const core::Context& ctx, const db::Querier& q,
                                                       std::string_view code) {
  std::string c = trimmed(code);
  if (c.empty() || !q) return std::nullopt;
  return firstLiveIDWhere(ctx, q, "userPermissionCode", c);
}

std::optional<int64_t> lookupPermissionProfileIDByTxtColumn(const core::Context& ctx, const db::Querier& q,
                                                            std::string_view txt) {
  std::string t = trimmed(txt);
  if (t.empty() || !q) return std::nullopt;
  return firstLiveIDWhere(ctx, q, "userPermissionTxt", t);
}

std::optional<int64_t> LookupPermissionProfileIDForCatalog(const core::Context& ctx, const db::Querier& q,
                                                           std::string_view code, std::string_view txt) {
  if (!q) return std::nullopt;
  // A code match wins even when the text belongs to another profile; a blank code finds nothing
  // and falls through to the text.
  if (auto id = lookupPermissionProfileIDByCode(ctx, q, code)) return id;
  return lookupPermissionProfileIDByTxtColumn(ctx, q, txt);
}

void UpdateStoredPermissionTxt(const core::Context& ctx, const db::Querier& e, int64_t permissionID,
                               std::string_view txt) {
  if (!PermissionTxtLegacyBridgeEnabled()) return;
  std::string t = trimmed(txt);
  if (permissionID <= 0 || t.empty() || !e) return;
  e.exec(ctx,
         "UPDATE \"userPermission\" SET \"userPermissionTxt\" = ?, \"userPermissionDateTime\" = CURRENT_TIMESTAMP "
         "WHERE \"userPermissionId\" = ? AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
         {t, permissionID});
}

std::optional<int64_t> InsertPermissionProfile(const core::Context& ctx, const db::Querier& e, const db::Querier& q,
                                               std::string_view txt, int type, std::string_view code) {
  std::string t = trimmed(txt);
  // e writes and q reads back, so both are needed. q must be able to see the row e has just
  // written, or the answer is another profile or none.
  if (t.empty() || !e || !q) return std::nullopt;
  std::string c = trimmed(code);
  if (!c.empty()) {
    e.exec(ctx,
           "INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionCode\", \"userPermissionIsDeleted\", "
           "\"userPermissionType\", \"userPermissionDateTime\") VALUES (?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
           {t, c, type});
    return LookupPermissionProfileIDForCatalog(ctx, q, c, t);
  }
  // Without a code the column is left out of the statement, so it takes its default instead of an
  // empty string.
  e.exec(ctx,
         "INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionIsDeleted\", \"userPermissionType\", "
         "\"userPermissionDateTime\") VALUES (?, FALSE, ?, CURRENT_TIMESTAMP)",
         {t, type});
  return lookupPermissionProfileIDByTxtColumn(ctx, q, t);
}

std::optional<int64_t> lookupUserPermissionIDByTxt(const core::Context& ctx, const db::Querier& q,
                                                   std::string_view tokenTxt) {
  // The code is inferred from the catalog form, not from the caller's spelling, so both search
  // keys describe the same token list.
  const std::string catalog = CanonicalPermissionCatalogTxt(tokenTxt);
  const std::string code = trimmed(InferPermissionTemplateCodeFromTxt(catalog));
  return LookupPermissionProfileIDForCatalog(ctx, q, code, catalog);
}

}  // namespace qorvan::auth
