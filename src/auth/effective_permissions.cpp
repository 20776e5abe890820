/*
 * Turns profile and role rows into the permission tokens and text that apply to a user. One
 * statement fills a PermissionProfileMaps snapshot, for all profiles or for one user, and the
 * other functions look ids up in it, going to the database when no snapshot is passed or, in some
 * cases, when it lacks the id. The resolvers put a user's own profile first and turn to the role
 * without one. Session resolution answers an empty list on failure, while the text and
 * user-permission resolvers let database errors through.
 */
#include "auth/effective_permissions.hpp"

#include <algorithm>
#include <optional>

#include "auth/activity_kits.hpp"
#include "auth/permission_profiles.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "core/text.hpp"
#include "session/user_info.hpp"

namespace qorvan::auth {

using detail::joinTokens;
using core::text::trimmed;

namespace {

// Gives a pointer into the map, or null for an unknown id, so callers can tell a missing entry
// from an empty one. The pointer holds only as long as the map and that entry do.
template <typename M>
const typename M::mapped_type* findIn(const M& m, int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// OwnPermissionRead stays false here, so session resolution reads the user's row again instead of
// relying on the profile id carried over from UserInfo.
PermissionSubject permissionSubjectOf(const session::UserInfo& user) {
  return PermissionSubject{.UserID = user.ID,
                           .RoleID = user.RoleID,
                           .PermissionID = user.PermissionID,
                           .Permission = user.Permission};
}

namespace {

// The live profiles (kind 0) and the live tokens (kind 1) in one statement,
// so both are of one committed state. For a user only the profiles of its
// live row and of its role's first link, the role of the row (kind 3) and
// that role's live tokens (kind 2). Tokens come in row order, put in order
// here: a sort in the statement costs the engine a sort buffer each time.
PermissionProfileMaps readPermissionProfileMaps(const core::Context& ctx, const DbPtr& db,
                                                std::optional<int64_t> userID) {
  // The statement below names the code column, so the column has to be ensured before the query
  // runs.
  PermissionProfileMaps maps;
  ensureUserPermissionCodeColumn(ctx, db);
  const bool withTxt = PermissionTxtLegacyBridgeEnabled();
  // With the bridge off the text column is not named at all; a typed NULL keeps the column's
  // place, and each live profile still gets a TxtByID entry, with empty text.
  const std::string txt = withTxt ? "p.\"userPermissionTxt\"" : "CAST(NULL AS VARCHAR(1))";
  std::string sql;
  std::vector<db::Value> args;
  // The first SELECT names the result columns, and the later branches match it by position. For
  // tokens, "perm" carries the owner's id, "txt" the token and "ord" the token row's id.
  if (!userID) {
    sql = "SELECT 0 AS \"kind\", p.\"userPermissionId\" AS \"perm\", " + txt +
          " AS \"txt\", p.\"userPermissionCode\" AS \"code\", 0 AS \"ord\" FROM \"userPermission\" p "
          "WHERE p.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
          "UNION ALL SELECT 1, t.\"userPermissionTokenUserPermissionId\", t.\"userPermissionTokenToken\", "
          "CAST(NULL AS VARCHAR(1)), t.\"userPermissionTokenId\" FROM \"userPermissionToken\" t "
          "WHERE t.\"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE";
  } else {
    // The role token table is read only in the one-user statement, so its schema is ensured just
    // in this branch.
    ensureUserRoleTokenSchema(ctx, db);
    // "linked" is the profile of the live link with the lowest id: of links 7 (deleted), 9 and 12
    // it takes 9. A missing or deleted user leaves "me" empty, so no branch returns a row. The OR
    // in the joins matters because UNION ALL removes no duplicates: when "own" and "linked" are
    // the same profile, its rows still come once.
    sql =
        "WITH \"me\" AS (SELECT u.\"userPermissionId\" AS \"own\", u.\"userRoleId\" AS \"role\", "
        "(SELECT l.\"rolePermissionLinkPermissionId\" FROM \"rolePermissionLink\" l WHERE l.\"rolePermissionLinkId\" = "
        "(SELECT MIN(l1.\"rolePermissionLinkId\") FROM \"rolePermissionLink\" l1 WHERE l1.\"rolePermissionLinkRoleId\" = "
        "u.\"userRoleId\" AND l1.\"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE)) AS \"linked\" "
        "FROM \"user\" u WHERE u.\"userId\" = ? AND u.\"userIsDeleted\" IS DISTINCT FROM TRUE) "
        "SELECT 0 AS \"kind\", p.\"userPermissionId\" AS \"perm\", " +
        txt +
        " AS \"txt\", p.\"userPermissionCode\" AS \"code\", 0 AS \"ord\" FROM \"me\" JOIN \"userPermission\" p "
        "ON (p.\"userPermissionId\" = \"me\".\"own\" OR p.\"userPermissionId\" = \"me\".\"linked\") "
        "WHERE p.\"userPermissionIsDeleted\" IS DISTINCT FROM TRUE "
        "UNION ALL SELECT 1, t.\"userPermissionTokenUserPermissionId\", t.\"userPermissionTokenToken\", "
        "CAST(NULL AS VARCHAR(1)), t.\"userPermissionTokenId\" FROM \"me\" JOIN \"userPermissionToken\" t "
        "ON (t.\"userPermissionTokenUserPermissionId\" = \"me\".\"own\" OR "
        "t.\"userPermissionTokenUserPermissionId\" = \"me\".\"linked\") "
        "WHERE t.\"userPermissionTokenIsDeleted\" IS DISTINCT FROM TRUE "
        "UNION ALL SELECT 2, t.\"userRoleTokenUserRoleId\", t.\"userRoleTokenToken\", CAST(NULL AS VARCHAR(1)), "
        "t.\"userRoleTokenId\" FROM \"me\" JOIN \"userRoleToken\" t ON t.\"userRoleTokenUserRoleId\" = \"me\".\"role\" "
        "WHERE t.\"userRoleTokenIsDeleted\" IS DISTINCT FROM TRUE "
        "UNION ALL SELECT 3, \"me\".\"role\", CAST(NULL AS VARCHAR(1)), CAST(NULL AS VARCHAR(1)), 0 FROM \"me\"";
    args = {db::Value(*userID)};
  }
  db::Rows rows = db::Querier(db).query(ctx, sql, args);
  // owner is a profile id for kind 1 and a role id for kind 2; ord is the token row's own id.
  struct Token {
    int64_t owner, ord;
    std::string tok;
  };
  std::vector<Token> profileTokens, roleTokens;
  while (rows.next()) {
    const int64_t kind = rows.get_int64("kind");
    // This test must stand before the null check on "perm" below: here a null is an answer, that
    // the user has no role, and not a row to skip.
    if (kind == 3) {
      // A user without a role has no role tokens to read.
      maps.RoleTokensOf = rows.is_null("perm") ? std::optional<int64_t>(0) : rows.get_int64("perm");
      continue;
    }
    if (rows.is_null("perm")) continue;
    const int64_t perm = rows.get_int64("perm");
    // Every live profile gets both entries, even with empty values. Later code takes a TxtByID
    // entry as the sign that the snapshot covers the profile.
    if (kind == 0) {
      maps.TxtByID[perm] = rows.opt_string("txt").value_or("");
      maps.CodeByID[perm] = trimmed(rows.opt_string("code").value_or(""));
      continue;
    }
    // Blank tokens are dropped here, so an owner whose rows are all blank gets no TokensByPerm
    // entry and counts as having no rows.
    std::string tok = trimmed(rows.opt_string("txt").value_or(""));
    if (tok.empty()) continue;
    (kind == 2 ? roleTokens : profileTokens).push_back({perm, rows.opt_int64("ord").value_or(0), std::move(tok)});
  }
  // Sorts by owner, then by row id: (5,12), (3,40), (5,2) becomes (3,40), (5,2), (5,12). The
  // statement has no ORDER BY, so the token order in the maps rests on this.
  auto inRowOrder = [](std::vector<Token>& v) {
    std::sort(v.begin(), v.end(),
              [](const Token& a, const Token& b) { return a.owner != b.owner ? a.owner < b.owner : a.ord < b.ord; });
  };
  inRowOrder(profileTokens);
  inRowOrder(roleTokens);
  for (auto& t : profileTokens) maps.TokensByPerm[t.owner].push_back(std::move(t.tok));
  if (maps.RoleTokensOf) {
    for (auto& t : roleTokens) maps.RoleTokens.push_back(std::move(t.tok));
  }
  const bool bridge = withTxt;
  // Goes through the live profiles, not the token owners, so token rows left behind by a deleted
  // profile stay in TokensByPerm but get no effective text.
  for (const auto& [id, txt] : maps.TxtByID) {
    if (auto* toks = findIn(maps.TokensByPerm, id)) {
      maps.EffectiveCSV[id] = joinTokens(*toks);
    } else if (bridge) {
      maps.EffectiveCSV[id] = trimmed(txt);
    }
  }
  return maps;
}

}  // namespace

PermissionProfileMaps loadPermissionProfileMaps(const core::Context& ctx, const DbPtr& db) {
  return readPermissionProfileMaps(ctx, db, std::nullopt);
}

// For a user without a live row the maps come back empty and RoleTokensOf stays unset.
PermissionProfileMaps loadPermissionProfileMapsForUser(const core::Context& ctx, const DbPtr& db, int64_t userID) {
  return readPermissionProfileMaps(ctx, db, userID);
}

// Token rows win over stored text on both paths. Without maps the stored text is fetched only when
// the profile has no rows; an id of 0 or below gives "" without a query.
std::string permissionCSVForIDWithMaps(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                       const PermissionProfileMaps* maps) {
  if (permissionID <= 0) return {};
  if (!maps) {
    auto rows = loadPermissionTokenRows(ctx, db, permissionID);
    if (!rows.empty()) return joinTokens(rows);
    return LoadStoredPermissionTxt(ctx, db::Querier(db), permissionID);
  }
  // An id the snapshot does not hold ends as "" here, with no database read. Maps loaded for one
  // user therefore answer only for that user's own and linked profiles.
  if (auto* csv = findIn(maps->EffectiveCSV, permissionID)) {
    std::string t = trimmed(*csv);
    if (!t.empty()) return t;
  }
  if (PermissionTxtLegacyBridgeEnabled()) {
    if (auto* txt = findIn(maps->TxtByID, permissionID)) return trimmed(*txt);
  }
  return {};
}

std::string permissionCSVForID(const core::Context& ctx, const DbPtr& db, int64_t permissionID) {
  return permissionCSVForIDWithMaps(ctx, db, permissionID, nullptr);
}

// Tries token rows first, then the effective text, then the stored text, each parsed into tokens
// when it is not blank.
std::vector<std::string> tokensForPermissionIDWithMaps(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                                       const PermissionProfileMaps* maps) {
  if (permissionID <= 0) return {};
  if (maps) {
    if (auto* rows = findIn(maps->TokensByPerm, permissionID); rows && !rows->empty()) return *rows;
    if (auto* csv = findIn(maps->EffectiveCSV, permissionID)) {
      std::string t = trimmed(*csv);
      if (!t.empty()) return tokensFromPermissionTxt(t);
    }
    // The profile is in the snapshot, so the answer is settled here: with dual read off or blank
    // text it has no tokens, and the database is not asked.
    if (auto* txt = findIn(maps->TxtByID, permissionID)) {
      std::string t = trimmed(*txt);
      if (PermissionTxtDualRead() && !t.empty()) return tokensFromPermissionTxt(t);
      return {};
    }
  }
  // Reached without maps, or with maps that have no entry for this id, such as a profile outside
  // one user's snapshot. A failed read becomes an empty list, which callers can't tell from a
  // profile without tokens.
  try {
    auto rows = loadPermissionTokenRows(ctx, db, permissionID);
    if (!rows.empty()) return rows;
    std::string t = trimmed(permissionCSVForID(ctx, db, permissionID));
    if (t.empty()) return {};
    return tokensFromPermissionTxt(t);
  } catch (const std::exception&) {
    return {};
  }
}

// Null, 0 and negative ids all count as not assigned: (0, role 4) follows role 4's link, while (7,
// role 4) gives 7 without looking at the role.
int64_t resolveEffectivePermissionID(const core::Context& ctx, const DbPtr& db, std::optional<int64_t> userPermissionID,
                                     std::optional<int64_t> roleID, const PermissionProfileMaps* maps) {
  if (userPermissionID && *userPermissionID > 0) return *userPermissionID;
  if (roleID && *roleID > 0) {
    auto link = loadRolePermissionLinkWithMaps(ctx, db, *roleID, maps);
    if (link && link->PermissionID > 0) return link->PermissionID;
  }
  return 0;
}

EffectivePermission resolveEffectiveUserPermissionMaps(const core::Context& ctx, const DbPtr& db,
                                                       std::optional<int64_t> userPermissionID,
                                                       std::optional<int64_t> roleID,
                                                       const PermissionProfileMaps* maps) {
  EffectivePermission out;
  // An assigned profile settles the result even when it yields no tokens; the role is not used as
  // a fallback.
  if (userPermissionID && *userPermissionID >= 1) {
    out.Tokens = tokensForPermissionIDWithMaps(ctx, db, *userPermissionID, maps);
    out.Txt = permissionCSVForIDWithMaps(ctx, db, *userPermissionID, maps);
    return out;
  }
  if (!roleID || *roleID < 1) return out;
  // Tokens and Txt can come from different sources: when the role has rows of its own they fill
  // Tokens, while Txt still describes the linked profile.
  out.Tokens = loadRoleTokenRows(ctx, db, *roleID);
  // The 0 skips the own-profile branch, so only the role's link is followed.
  const int64_t linked = resolveEffectivePermissionID(ctx, db, 0, roleID, maps);
  if (linked >= 1) {
    out.Txt = permissionCSVForIDWithMaps(ctx, db, linked, maps);
    if (out.Tokens.empty()) {
      if (maps) {
        out.Tokens = linkTokensForPermissionProfile(*maps, linked, out.Txt);
      } else {
        // The link rules need maps, so a caller that passes none pays for reading all profiles
        // here, though only when the role has no token rows.
        out.Tokens = linkTokensForPermissionProfile(loadPermissionProfileMaps(ctx, db), linked, out.Txt);
      }
    }
  }
  return out;
}

EffectivePermission resolveEffectiveUserPermission(const core::Context& ctx, const DbPtr& db,
                                                   std::optional<int64_t> userPermissionID,
                                                   std::optional<int64_t> roleID) {
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  return resolveEffectiveUserPermissionMaps(ctx, db, userPermissionID, roleID, &maps);
}

// tokenTxt counts only when the profile has no rows and dual read is on. With dual read off the
// tokens come from the backfill source instead, which prefers the profile's code.
std::vector<std::string> linkTokensForPermissionProfile(const PermissionProfileMaps& maps, int64_t permID,
                                                        std::string_view tokenTxt) {
  if (auto* rows = findIn(maps.TokensByPerm, permID); rows && !rows->empty()) {
    const std::string* txt = findIn(maps.TxtByID, permID);
    return normalizeRowTokensForTxtParity(txt ? trimmed(*txt) : std::string(), *rows);
  }
  if (PermissionTxtDualRead()) return tokensFromPermissionTxt(tokenTxt);
  const std::string src = permissionProfileBackfillSource(maps, permID);
  if (src.empty()) return {};
  return tokensFromPermissionTxt(src);
}

// Looks at the linked profile alone, not at the role's own token rows. Found stays false both
// without a usable link and when the linked profile yields no tokens.
RoleLinkTokens roleTokensFromPermissionLinkWithMaps(const core::Context& ctx, const DbPtr& db, int64_t roleID,
                                                    const PermissionProfileMaps* permMaps) {
  // Declared outside the if because permMaps may point at it until the function returns.
  PermissionProfileMaps loaded;
  if (!permMaps) {
    loaded = loadPermissionProfileMaps(ctx, db);
    permMaps = &loaded;
  }
  RoleLinkTokens out;
  auto link = loadRolePermissionLinkWithMaps(ctx, db, roleID, permMaps);
  if (!link || link->PermissionID <= 0) return out;
  const std::string txt = permissionCSVForIDWithMaps(ctx, db, link->PermissionID, permMaps);
  out.Tokens = linkTokensForPermissionProfile(*permMaps, link->PermissionID, txt);
  out.Found = !out.Tokens.empty();
  return out;
}

// The first source with content wins: the code, expanded to tokens; then the stored text, unless
// PermissionM8Structural() is on; then the existing rows. Each goes through the same canonical
// form.
std::string permissionProfileBackfillSource(const PermissionProfileMaps& maps, int64_t permID) {
  if (auto* code = findIn(maps.CodeByID, permID)) {
    std::string c = trimmed(*code);
    if (!c.empty()) return CanonicalPermissionCatalogTxt(ExpandPermissionTokensDualWrite(c));
  }
  if (!PermissionM8Structural()) {
    if (auto* txt = findIn(maps.TxtByID, permID)) {
      std::string t = trimmed(*txt);
      if (!t.empty()) return CanonicalPermissionCatalogTxt(t);
    }
  }
  if (auto* rows = findIn(maps.TokensByPerm, permID); rows && !rows->empty()) {
    return CanonicalPermissionCatalogTxt(joinTokens(*rows));
  }
  return {};
}

// Order and duplicates are kept. Rows " * ", "" and "a.view" give "legacy.star" and "a.view" when
// the parsed text contains "legacy.star", otherwise "*" and "a.view".
std::vector<std::string> normalizeRowTokensForTxtParity(std::string_view txt,
                                                        const std::vector<std::string>& rowTokens) {
  std::vector<std::string> out;
  if (rowTokens.empty()) return out;
  const auto parsed = tokensFromPermissionTxt(txt);
  const bool legacyStar = std::find(parsed.begin(), parsed.end(), "legacy.star") != parsed.end();
  for (const auto& raw : rowTokens) {
    std::string t = trimmed(raw);
    if (t.empty()) continue;
    if (legacyStar && t == "*") t = "legacy.star";
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const PermissionSubject& profile) {
  return resolveEffectiveSessionTokens(ctx, db, profile, nullptr);
}

// Order of sources: the user's own profile, the role's token rows, then the profile id the caller
// supplied. The role's link is not looked up here, so a linked profile counts only if the caller
// put it in PermissionID.
std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const PermissionSubject& profile,
                                                       const PermissionProfileMaps* given) {
  if (profile.UserID <= 0) return {};
  try {
    std::optional<PermissionProfileMaps> loaded;
    // The load sits inside the try, so its failure also gives an empty list; the optional keeps
    // the loaded maps alive for the rest of the block.
    if (!given) given = &loaded.emplace(loadPermissionProfileMaps(ctx, db));
    const PermissionProfileMaps& maps = *given;
    std::optional<int64_t> own = profile.OwnPermissionID;
    // The flag separates "read, and there is none" from "not read yet", which an empty
    // OwnPermissionID alone could not. When the row is read here, a missing or deleted user gets
    // no tokens, whatever role the subject carries.
    if (!profile.OwnPermissionRead) {
      auto row = db::Querier(db).query_row(ctx,
                                           "SELECT \"userPermissionId\" FROM \"user\" WHERE \"userId\" = ? AND "
                                           "\"userIsDeleted\" IS DISTINCT FROM TRUE",
                                           {profile.UserID});
      if (!row) return {};
      own = row->opt_int64(0);
    }
    if (own && *own > 0) return tokensForPermissionIDWithMaps(ctx, db, *own, &maps);
    if (profile.RoleID && *profile.RoleID > 0) {
      // Reuses the snapshot's role tokens only if they belong to this same role. Maps read without
      // a user have RoleTokensOf unset, and a user without a role has 0; neither equals the
      // positive id here, so the rows are then queried.
      auto rows = maps.RoleTokensOf == profile.RoleID ? maps.RoleTokens : loadRoleTokenRows(ctx, db, *profile.RoleID);
      if (!rows.empty()) return rows;
    }
    if (profile.PermissionID && *profile.PermissionID > 0) {
      return tokensForPermissionIDWithMaps(ctx, db, *profile.PermissionID, &maps);
    }
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> resolveEffectiveSessionTokens(const core::Context& ctx, const DbPtr& db,
                                                       const session::UserInfo& profile) {
  return resolveEffectiveSessionTokens(ctx, db, permissionSubjectOf(profile));
}

// A text counts as a token list when its token set equals that of the rows, or when every parsed
// token is "*", "legacy.star" or contains a dot. Parsed tokens "a.view" and "*" pass; "a.view" and
// "Sales" fail unless the rows hold the same set. Full-access labels are ruled out first.
bool permissionTxtLooksLikeStoredTokenCsv(std::string_view txt, const std::vector<std::string>& rowTokens) {
  const std::string t = trimmed(txt);
  if (t.empty() || IsFullAccessPermissionLabel(t)) return false;
  const auto parsed = tokensFromPermissionTxt(t);
  if (!rowTokens.empty() && permissionTokenSetKey(parsed) == permissionTokenSetKey(rowTokens)) return true;
  // all_of is true for an empty list, so without this line a text that parses to nothing would
  // pass as a token list.
  if (parsed.empty()) return false;
  return std::all_of(parsed.begin(), parsed.end(), [](const std::string& tok) {
    return tok == "*" || tok == "legacy.star" || tok.find('.') != std::string::npos;
  });
}

std::string permissionDisplayTxtForProfile(const PermissionProfileMaps* maps, int64_t permID) {
  if (!maps || permID < 1) return {};
  // A lasting empty list lets the call below bind a reference whether or not the profile has rows,
  // without copying them.
  static const std::vector<std::string> none;
  const auto* rows = findIn(maps->TokensByPerm, permID);
  if (auto* txt = findIn(maps->TxtByID, permID)) {
    std::string t = trimmed(*txt);
    if (!t.empty() && !permissionTxtLooksLikeStoredTokenCsv(t, rows ? *rows : none)) return t;
  }
  if (auto* code = findIn(maps->CodeByID, permID)) {
    if (std::string kit = kitPermissionDisplayNameForTemplateCode(*code); !kit.empty()) return kit;
  }
  // Last resort: a stored text passed over above as a token list can still be shown here, when the
  // code has no kit name.
  if (auto* csv = findIn(maps->EffectiveCSV, permID)) return trimmed(*csv);
  return {};
}

}  // namespace qorvan::auth
