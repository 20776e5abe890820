/*
 * Serves the HTTP routes that list, create, change and delete user roles and permission profiles,
 * and holds the helpers that turn profile text into tokens, codes and lookups. A create or update
 * works out what the request would confer and checks that the actor may grant it before any table
 * is touched. Schema ensures come next, outside the write, and the row changes then share one
 * transaction. The permission epoch and the audit entry follow the commit. A profile write also
 * pushes its tokens to the roles linked to it, while role changes that may remove full access run
 * under a FullAccessWriteLock.
 */
#include "auth/txt_master_access.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "auth/activity_kits.hpp"
#include "auth/activity_scope.hpp"
#include "auth/full_access.hpp"
#include "auth/menu_presets.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/permission_store.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/role_links.hpp"
#include "auth/token_lists.hpp"
#include "auth/user_admin_audit.hpp"
#include "auth/user_admin_guard.hpp"
#include "auth/user_store.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "masters/records.hpp"
#include "masters/txt_master_http.hpp"
#include "session/session.hpp"

namespace qorvan::auth {

using core::text::trimmed;

namespace {

using handler::Work;

const org::TxtMaster& roles() { return org::txtMasters().at("user-roles"); }
const org::TxtMaster& profiles() { return org::txtMasters().at("user-permissions"); }

// Null when the request carries no RequestSession or that one holds no session. The pointer leads
// into the context's own local, so it must not outlive the request.
const session::UserInfo* sessionActor(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs && rs->session ? &rs->view.User : nullptr;
}

// Turns an id of 0 or below into "no actor", so the token rows are never stamped with a user id
// that cannot exist.
std::optional<int64_t> actorID(const Work& w) {
  return w.user().ID > 0 ? std::optional<int64_t>(w.user().ID) : std::nullopt;
}

// Raised when it goes: made right after a commit, so every way out of the
// rest of the request (a failed copy to linked roles included) raises it.
struct EpochAfterCommit {
  // Runs when the enclosing scope ends; in createRole that is after the audit and the reply.
  // Declaring it ahead of the transaction would also raise the epoch for a write that was rolled
  // back.
  ~EpochAfterCommit() { permissionepoch::Bump(); }
};

// Writes nothing when the request has no session, even though w.user() can still be read then.
void audit(const http::Ctx& c, const Work& w, std::string_view action, int64_t id, std::string_view detail) {
  if (sessionActor(c)) logUserAdminChange(w.ctx(), w.db(), action, id, detail, w.user());
}

// Looks for a token that is exactly a star once trimmed: " * " counts, "orders*" does not.
bool hasStar(const std::vector<std::string>& tokens) {
  for (const auto& t : tokens) {
    if (trimmed(t) == "*") return true;
  }
  return false;
}

std::string flagDetail(bool flag) { return flag ? "fullAccess=true" : "fullAccess=false"; }

void ensureMaster(const Work& w, const org::TxtMaster& m) {
  w.ensure([&m](const core::Context& ctx, const DbPtr& db) {
    org::ensureTxtMasterSchema(ctx, db, m);
    org::ensureTxtMasterNameRule(ctx, db, m);
  });
}

// ---- roles --------------------------------------------------------------

void listRoles(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureUserRoleFullAccessSchema);
  const http::ListQuery q = http::parseListQuery(c);
  const org::TxtMasterListFilter filter{.Type = org::optionalTxtMasterType(c.req(), roles())};
  // Despite its name, write opens a read-only snapshot here, so the listing sees one state of the
  // data and changes none.
  const auto page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return org::listTxtMasterRows(w.ctx(), w.db(), tx, roles(), q, filter);
  });
  org::settleTxtMasterListLater(w.ctx(), w.app().background, w.db(), roles(), page);
  nlohmann::json items = nlohmann::json::array();
  if (!page.Items.empty()) {
    std::vector<int64_t> ids;
    for (const auto& i : page.Items) ids.push_back(i.ID);
    // One load answers for the whole page instead of one query per role; a role missing from the
    // result is reported below as fullAccess false.
    const auto flags = loadUserRoleFullAccessFlags(w.ctx(), w.db(), ids);
    for (const auto& i : page.Items) {
      auto f = flags.find(i.ID);
      items.push_back({{"id", i.ID}, {"txt", i.Txt}, {"fullAccess", f != flags.end() && f->second}});
    }
  }
  http::listJSON(c, items, page.TotalCount, page.Query);
}

// The grant check of a role write: what its new name confers (a name that
// means full access or template tokens) and the full access it is given.
void enforceRoleGrant(const http::Ctx& c, std::string_view name, bool fullAccess) {
  const RoleGrantFacts facts{.Name = std::string(name), .FullAccessFlag = fullAccess};
  enforceActorCanGrant(sessionActor(c), rightsOfRole(facts, true));
}

// Only stores the flag. The grant check, the last-full-access rule and the epoch are the caller's
// part, and it has to pass the transaction that holds the rest of its role write.
void setRoleFlag(const core::Context& ctx, db::Tx& tx, int64_t id, bool flag) {
  tx.exec(ctx, "UPDATE \"userRole\" SET \"userRoleFullAccess\" = ? WHERE \"userRoleId\" = ?", {flag, id});
}

// Called before the write transaction opens, so the flag column, the name rule and the link table
// are in place by the time the transaction uses them.
void ensureRoleWriteTables(const Work& w) {
  w.ensure(ensureUserRoleFullAccessSchema);
  w.ensure([](const core::Context& ctx, const DbPtr& db) { org::ensureTxtMasterNameRule(ctx, db, roles()); });
  w.ensure(ensureRolePermissionLinkSchema);
}

// The users the last-full-access rule weighs: none while there is no user
// table.
bool usersExist(const Work& w) { return db::tableExists(w.ctx(), w.db(), "user"); }

void createRole(http::Ctx& c) {
  const auto req = handler::body<org::TxtMasterWriteRequest>(c);
  const std::string name = org::txtMasterName(req.Txt);
  // On a create a missing flag means false. On an update a missing flag means "leave it as
  // stored", which is why updateRole keeps the optional.
  const bool flag = req.FullAccess.value_or(false);
  enforceRoleGrant(c, name, flag);
  Work w(c);
  ensureRoleWriteTables(w);
  const auto type = req.Type;
  const int64_t id = w.write([&](db::Tx& tx) {
    // The 0 stands where updateRole passes the role's own id: a new role has no row of its own to
    // leave out of the name test.
    if (org::txtMasterNameExists(w.ctx(), tx, roles(), 0, name, type)) org::fail(org::ErrNameExists);
    // A unique key the name test did not see (another writer's row, an
    // index of the stored names) is the same clash.
    try {
      const int64_t id = org::insertTxtMasterRow(w.ctx(), tx, roles(), name, type, w.user().ID);
      setRoleFlag(w.ctx(), tx, id, flag);
      return id;
    } catch (const std::exception& e) {
      if (db::isUniqueConstraintErr(&e)) org::fail(org::ErrNameExists);
      throw;
    }
  });
  EpochAfterCommit epoch;
  audit(c, w, "userRoleCreate", id, flagDetail(flag));
  c.json(201, {{"status", "ok"}, {"item", {{"id", id}, {"txt", name}, {"fullAccess", flag}}}});
}

void updateRole(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<org::TxtMasterWriteRequest>(c);
  const std::string name = org::txtMasterName(req.Txt);
  enforceRoleGrant(c, name, req.FullAccess.value_or(false));
  Work w(c);
  ensureRoleWriteTables(w);
  const bool withUsers = usersExist(w);
  std::optional<FullAccessWriteLock> lock;
  // Taken only when the request names the flag, and declared outside the transaction so that it is
  // held until the handler returns, past the commit. The check inside the transaction receives it
  // as an argument.
  if (req.FullAccess) lock.emplace(w.ctx(), w.db());
  // Read before the write, which reads in its own transaction.
  std::optional<PermissionProfileMaps> maps;
  // Needed only when the flag is being cleared and there are users to weigh; otherwise the check
  // below gets a null pointer for the maps.
  if (withUsers && req.FullAccess && !*req.FullAccess) maps = loadPermissionProfileMaps(w.ctx(), w.db());
  // The rename and the flag stand or fall together.
  const bool flag = w.write([&](db::Tx& tx) {
    if (org::txtMasterNameExists(w.ctx(), tx, roles(), id, name, req.Type)) org::fail(org::ErrNameExists);
    org::updateTxtMasterRow(w.ctx(), tx, roles(), id, name, w.user().ID);
    // Read in the same transaction as the rename, so a request without a flag replies with the
    // value that is stored. No row or a NULL flag reads as false.
    auto row = tx.query_row(w.ctx(),
                            "SELECT COALESCE(\"userRoleFullAccess\", FALSE) FROM \"userRole\" "
                            "WHERE \"userRoleId\" = ?",
                            {id});
    const bool current = row && row->get_bool(0);
    // Beyond this point the request has a flag, and therefore the lock was taken; the dereferences
    // of both below depend on this return.
    if (!req.FullAccess) return current;
    if (withUsers)
      assertRoleMayClearFullAccess(w.ctx(), w.db(), tx, *lock, id, *req.FullAccess, maps ? &*maps : nullptr);
    setRoleFlag(w.ctx(), tx, id, *req.FullAccess);
    return *req.FullAccess;
  });
  if (req.FullAccess) {
    EpochAfterCommit epoch;
    audit(c, w, "userRoleUpdate", id, flagDetail(flag));
  }
  c.json(200, {{"status", "ok"}, {"item", {{"id", id}, {"txt", name}, {"fullAccess", flag}}}});
}

void deleteRole(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureRoleWriteTables(w);
  const bool withUsers = usersExist(w);
  // Acquired before the count and released after the commit, so the count, the delete and the
  // check all happen while it is held.
  const FullAccessWriteLock lock(w.ctx(), w.db());
  const PermissionProfileMaps maps = loadPermissionProfileMaps(w.ctx(), w.db());
  w.write([&](db::Tx& tx) {
    // This count is the baseline for the check after the delete. Both run in the delete's
    // transaction, so a refusal thrown by the check also undoes the delete. Without a user table
    // the baseline is 0 and the check is skipped.
    const int64_t before = withUsers ? countActiveFullAccessUsers(w.ctx(), w.db(), tx, 0, nullptr, &maps) : 0;
    org::deleteTxtMasterRow(w.ctx(), tx, roles(), id, w.user().ID);
    if (withUsers) assertLastFullAccessUserRemains(w.ctx(), w.db(), tx, lock, before, &maps);
  });
  EpochAfterCommit epoch;
  audit(c, w, "userRoleDelete", id, "");
  c.json(200, {{"status", "ok"}});
}

// ---- permission profiles -------------------------------------------------

void listProfiles(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureUserPermissionCodeColumn);
  const http::ListQuery q = http::parseListQuery(c);
  org::TxtMasterListFilter filter{.Type = org::optionalTxtMasterType(c.req(), profiles())};
  // Loaded at most once per request: by the activity filter when there is one, else just before
  // the items are built, and not at all for an empty page without such a filter.
  std::optional<PermissionProfileMaps> maps;
  if (const std::string activity = parseUserPermissionListActivityFilter(c); !activity.empty()) {
    maps = loadPermissionProfileMaps(w.ctx(), w.db());
    const std::vector<int64_t> ids = visibleUserPermissionIDsForActivity(*maps, activity);
    // Must return here: idListCondition would turn an empty list into " AND ()", which is not
    // valid SQL. An activity that no profile serves gives an empty list with total 0.
    if (ids.empty()) {
      http::listJSON(c, nlohmann::json::array(), 0, q);
      return;
    }
    // Where and Params grow together from here on: each ? added to the text needs its value pushed
    // in the same order.
    filter.Where += idListCondition("userPermissionId", ids, filter.Params);
  }
  if (!q.Search.empty()) {
    filter.OwnSearch = true;
    // Cut by bytes, and a character takes at least one byte, so the bound text never has more than
    // kTxtMasterNameChars characters.
    const std::string s = core::text::cut_bytes(q.Search, org::kTxtMasterNameChars);
    // The parenthesis opened here closes only after the optional id test. Without it the ORs would
    // escape the type and activity conditions and let other profiles in.
    filter.Where +=
        " AND (\"userPermissionTxt\" CONTAINING CAST(? AS VARCHAR(222)) OR \"userPermissionCode\" CONTAINING "
        "CAST(? AS VARCHAR(222))";
    filter.Params.insert(filter.Params.end(), {s, s});
    // A whole positive number is also tried as an id: "42" finds texts and codes containing 42 as
    // well as profile 42. "0", "-3" or a number beyond the integer key stays a text search only.
    if (auto n = core::text::parse_int64(trimmed(q.Search)); n && *n > 0 && org::fitsIntegerKey(*n)) {
      filter.Where += " OR \"userPermissionId\" = ?";
      filter.Params.emplace_back(*n);
    }
    filter.Where += ")";
  }
  const auto page = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return org::listTxtMasterRows(w.ctx(), w.db(), tx, profiles(), q, filter);
  });
  org::settleTxtMasterListLater(w.ctx(), w.app().background, w.db(), profiles(), page);
  if (page.Items.empty()) {
    http::listJSON(c, nlohmann::json::array(), page.TotalCount, page.Query);
    return;
  }
  if (!maps) maps = loadPermissionProfileMaps(w.ctx(), w.db());
  http::listJSON(c, enrichUserPermissionListItems(page.Items, *maps), page.TotalCount, page.Query);
}

// Shared by create and update, with id 0 meaning create. That one value picks insert or update,
// the audit action and the reply status, 201 or 200.
void writeProfile(http::Ctx& c, int64_t id) {
  const auto req = handler::body<org::TxtMasterWriteRequest>(c);
  const ResolvedPermissionWrite r = resolveUserPermissionWrite(req, ExpandPermissionTokensDualWrite(trimmed(req.Txt)));
  const bool full = req.FullAccess.value_or(false);
  if (r.Txt.empty()) org::fail(org::ErrNameRequired);
  // Counts characters, not bytes, so a name in a non-Latin script gets the same length as any
  // other.
  if (core::text::rune_count(r.Txt) > org::kTxtMasterNameChars) org::fail(org::ErrNameTooLong);
  // A full-access write always resolves to the single token "*", so only other writes can arrive
  // here without tokens.
  if (!full && r.Tokens.empty()) org::fail("permissionTokensRequired");
  // A stored text that is a full-access label gives full access by itself.
  enforceActorCanGrant(sessionActor(c), {.Tokens = r.Tokens, .FullAccess = full || IsFullAccessPermissionLabel(r.Txt)});
  Work w(c);
  ensureMaster(w, profiles());
  w.ensure(ensureUserPermissionTokenSchema);
  const std::optional<int64_t> actor = actorID(w);
  // The name test, the profile row, its token rows and its code commit together; a failure in any
  // step leaves the profile as it was.
  const int64_t written = w.write([&](db::Tx& tx) {
    if (org::txtMasterNameExists(w.ctx(), tx, profiles(), id, r.Txt, req.Type)) org::fail(org::ErrNameExists);
    // On a create this is 0 until the insert returns the new key. The token rows and the code need
    // that key, so they have to come after it.
    int64_t pid = id;
    if (pid == 0) {
      pid = org::insertTxtMasterRow(w.ctx(), tx, profiles(), r.Txt, req.Type, w.user().ID);
    } else {
      org::updateTxtMasterRow(w.ctx(), tx, profiles(), pid, r.Txt, w.user().ID);
    }
    syncPermissionTokenRowsFromTokens(w.ctx(), db::Querier(tx), pid, r.Tokens, actor);
    persistUserPermissionCode(w.ctx(), db::Querier(tx), pid, permissionCatalogTxtForCode(r.Tokens));
    return pid;
  });
  EpochAfterCommit epoch;
  // Takes written rather than id: on a create id is still 0, and the sync returns at once for
  // that. By now the profile is committed, so an error here does not take it back.
  syncLinkedRoleTokensFromPermissionProfile(w.ctx(), w.db(), written, r.Tokens, actor);
  audit(c, w, id == 0 ? "permissionProfileCreate" : "permissionProfileUpdate", written,
        permissionProfileAuditDetail(r.Txt, r.Tokens, full));
  // fullAccess is also true when the star came in as a plain token without the flag.
  c.json(
      id == 0 ? 201 : 200,
      {{"status", "ok"},
       {"item",
        {{"id", written}, {"txt", r.Txt}, {"permissionTokens", r.Tokens}, {"fullAccess", full || hasStar(r.Tokens)}}}});
}

void createProfile(http::Ctx& c) { writeProfile(c, 0); }
void updateProfile(http::Ctx& c) { writeProfile(c, handler::pathID(c)); }

void deleteProfile(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  ensureMaster(w, profiles());
  // A single user or a single active role link is enough to refuse the delete. These are the same
  // two counts that the usage route reports, so a client can learn beforehand whether a delete
  // would be blocked.
  if (countUsersOnPermission(w.ctx(), w.db(), id) > 0 || countActiveRoleLinksOnPermission(w.ctx(), w.db(), id) > 0) {
    org::fail("deleteBlocked");
  }
  w.write([&](db::Tx& tx) { org::deleteTxtMasterRow(w.ctx(), tx, profiles(), id, w.user().ID); });
  EpochAfterCommit epoch;
  audit(c, w, "permissionProfileDelete", id, "");
  c.json(200, {{"status", "ok"}});
}

// An id too large for the integer key cannot belong to a profile, so both counts answer 0 without
// a query instead of binding a value the column cannot hold.
void GetUserPermissionUsage(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  // The users on the profile down its index, not every user.
  if (db::tableExists(w.ctx(), w.db(), "user")) w.ensure(ensureUserProfileIndexes);
  const int64_t users = org::fitsIntegerKey(id) ? countUsersOnPermission(w.ctx(), w.db(), id) : 0;
  const int64_t links = org::fitsIntegerKey(id) ? countActiveRoleLinksOnPermission(w.ctx(), w.db(), id) : 0;
  c.json(200, {{"status", "ok"}, {"userCount", users}, {"roleLinkCount", links}});
}

}  // namespace

// Three cases in order of precedence. With fullAccess the tokens are just "*", whatever list was
// sent, and the text is the request's or "*" if blank. With no token list, both text and tokens
// come from expandedTxt. Otherwise the list decides the tokens and the text is only a label: text
// "Desk" with [" a ", "", "b"] stores "Desk" and the tokens expanded from a and b, while a blank
// text stores the joined list itself.
ResolvedPermissionWrite resolveUserPermissionWrite(const org::TxtMasterWriteRequest& req, std::string_view expandedTxt) {
  const std::string txt = trimmed(req.Txt);
  if (req.FullAccess.value_or(false)) return {txt.empty() ? "*" : txt, {"*"}};
  if (req.PermissionTokens.empty()) return {std::string(expandedTxt), tokensFromPermissionTxt(expandedTxt)};
  std::vector<std::string> given;
  // Blank entries are dropped before joining. The case was chosen on the raw list, so a list of
  // nothing but blanks does not fall back to the request's text.
  for (const auto& t : req.PermissionTokens) {
    if (std::string s = trimmed(t); !s.empty()) given.push_back(std::move(s));
  }
  const std::string joined = detail::joinTokens(given);
  return {txt.empty() ? joined : txt, tokensFromPermissionTxt(ExpandPermissionTokensDualWrite(joined))};
}

// Expands before it canonicalises, so the canonical text stands for the expanded set and not just
// for the tokens as given.
std::string permissionCatalogTxtForCode(const std::vector<std::string>& rowTokens) {
  if (rowTokens.empty()) return {};
  return CanonicalPermissionCatalogTxt(ExpandPermissionTokensDualWrite(detail::joinTokens(rowTokens)));
}

// Takes a Querier so that it can run inside a caller's transaction, as in writeProfile, or
// directly on the database, as in the migration.
void persistUserPermissionCode(const core::Context& ctx, const db::Querier& exec, int64_t permissionID,
                               std::string_view catalogTxt) {
  if (permissionID <= 0) return;
  std::string code = trimmed(InferPermissionTemplateCodeFromTxt(catalogTxt));
  if (code.empty()) {
    // Without a template code, a text that parses to exactly one token uses that token as the
    // code. Two or more have no single name, so the function returns below and the column keeps
    // what it had.
    const auto tokens = ParsePermissionTokens(catalogTxt);
    if (tokens.size() == 1) code = trimmed(tokens[0]);
  }
  if (code.empty()) return;
  // The code is cut to 222 bytes before it is bound. IS DISTINCT FROM TRUE treats a NULL deleted
  // mark as live; a plain "= FALSE" would pass over such rows.
  exec.exec(ctx,
            "UPDATE \"userPermission\" SET \"userPermissionCode\" = ? WHERE \"userPermissionId\" = ? "
            "AND \"userPermissionIsDeleted\" IS DISTINCT FROM TRUE",
            {detail::cutBytes(code, 222), permissionID});
}

// A blank text or an id of 0 or below changes nothing, so a profile cannot be emptied through
// here. The token rows are rebuilt from the same trimmed text that is stored, with no acting user.
void applyPermissionCatalogTxt(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                               std::string_view nextTxt) {
  const std::string t = trimmed(nextTxt);
  if (permissionID <= 0 || t.empty()) return;
  UpdateStoredPermissionTxt(ctx, db::Querier(db), permissionID, t);
  syncPermissionTokenRowsFromTxt(ctx, db::Querier(db), permissionID, t, std::nullopt);
}

// Passes every stored profile through transform. When PermissionM8Structural() holds, the token
// rows are the source and the work goes to migrateAllPermissionProfilesByTokens; otherwise the
// stored texts are rewritten in place.
void migrateAllPermissionStoredTxt(const core::Context& ctx, const DbPtr& db, const TxtTransform& transform) {
  if (!transform) return;
  if (PermissionM8Structural()) {
    migrateAllPermissionProfilesByTokens(ctx, db, transform);
    return;
  }
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  // Stands in for profiles without token rows. Being a const vector like rows->second, it lets the
  // conditional below yield a reference instead of a copy.
  static const std::vector<std::string> none;
  for (const auto& [id, txt] : maps.TxtByID) {
    // Only token lists are rewritten: a label read as tokens would come
    // back split at its blanks ("Full Access" as "Access,Full").
    auto rows = maps.TokensByPerm.find(id);
    if (!permissionTxtLooksLikeStoredTokenCsv(txt, rows == maps.TokensByPerm.end() ? none : rows->second)) continue;
    const std::string next = trimmed(transform(txt));
    // Both sides are trimmed, so a difference in outer blanks alone causes no write, and a second
    // run of a transform that changes nothing more leaves the table untouched.
    if (next != trimmed(txt)) UpdateStoredPermissionTxt(ctx, db::Querier(db), id, next);
  }
}

void migrateAllPermissionProfilesByTokens(const core::Context& ctx, const DbPtr& db, const TxtTransform& transform) {
  ensureUserPermissionTokenSchema(ctx, db);
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  // Tested only after the ensure, so a call with an empty transform still leaves the token schema
  // in place.
  if (!transform) return;
  for (const auto& [id, rows] : maps.TokensByPerm) {
    const std::string joined = detail::joinTokens(rows);
    const std::string next = trimmed(transform(joined));
    // An empty result is skipped rather than stored, so a transform cannot strip a profile of all
    // its tokens; an unchanged one is skipped to save the writes.
    if (next.empty() || next == joined) continue;
    // The rows and the code are both derived from next, which keeps the code in line with the new
    // tokens.
    syncPermissionTokenRowsFromTxt(ctx, db::Querier(db), id, next, std::nullopt);
    persistUserPermissionCode(ctx, db::Querier(db), id, next);
  }
}

std::optional<int64_t> lookupUserPermissionIDForTemplate(const core::Context& ctx, const DbPtr& db,
                                                         std::string_view tokenTxt) {
  // An exact match on the stored text comes first, because it spares loading every profile's maps.
  if (auto id = lookupUserPermissionIDByTxt(ctx, db::Querier(db), tokenTxt)) return id;
  const std::string key = permissionTokenSetKey(
      tokensFromPermissionTxt(CanonicalPermissionCatalogTxt(ExpandPermissionTokensDualWrite(trimmed(tokenTxt)))));
  // Without this return, a text that yields no tokens would match any profile whose own key is
  // empty.
  if (key.empty()) return std::nullopt;
  const PermissionProfileMaps maps = loadPermissionProfileMaps(ctx, db);
  // Compares keys made from the token sets instead of the texts, so a profile stored under a label
  // can still be found by what it grants. The first match wins.
  for (const auto& [id, csv] : maps.EffectiveCSV) {
    if (permissionTokenSetKey(tokensFromPermissionTxt(csv)) == key) return id;
  }
  return std::nullopt;
}

void syncLinkedRoleTokensFromPermissionProfile(const core::Context& ctx, const DbPtr& db, int64_t permissionID,
                                               const std::vector<std::string>& tokens,
                                               std::optional<int64_t> actorUserID) {
  if (permissionID <= 0) return;
  ensureRolePermissionLinkSchema(ctx, db);
  std::vector<int64_t> roleIDs;
  {
    // DISTINCT has a role with several live links to this profile written only once. The braces
    // end the result set before the role writes begin.
    db::Rows rows = db::Querier(db).query(ctx,
                                          "SELECT DISTINCT \"rolePermissionLinkRoleId\" FROM \"rolePermissionLink\" "
                                          "WHERE \"rolePermissionLinkPermissionId\" = ? "
                                          "AND \"rolePermissionLinkIsDeleted\" IS DISTINCT FROM TRUE",
                                          {permissionID});
    while (rows.next()) {
      // Null and non-positive role ids are left out, so no token rows are written for a role that
      // cannot exist.
      if (auto r = rows.opt_int64(0); r && *r > 0) roleIDs.push_back(*r);
    }
  }
  for (int64_t role : roleIDs) syncRoleTokenRowsFromTokens(ctx, db::Querier(db), role, tokens, actorUserID);
  // The copy replaced whole token sets; roles with menus get back what their
  // menus need.
  backfillRoleTokensFromMenuMatrix(ctx, db, actorUserID);
}

// Keeps the order of the items. permissionCode and permissionTokens are left out of an item when
// empty, but fullAccess is always set: true if the effective text is a full-access label or if the
// token rows hold a star.
nlohmann::json enrichUserPermissionListItems(const std::vector<org::TxtMasterItem>& items,
                                             const PermissionProfileMaps& maps) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& i : items) {
    nlohmann::json item = {{"id", i.ID}, {"txt", i.Txt}};
    std::vector<std::string> tokens;
    if (auto t = maps.TokensByPerm.find(i.ID); t != maps.TokensByPerm.end()) tokens = t->second;
    if (auto code = maps.CodeByID.find(i.ID); code != maps.CodeByID.end() && !code->second.empty()) {
      item["permissionCode"] = code->second;
    }
    if (!tokens.empty()) item["permissionTokens"] = tokens;
    const auto csv = maps.EffectiveCSV.find(i.ID);
    item["fullAccess"] =
        (csv != maps.EffectiveCSV.end() && IsFullAccessPermissionLabel(trimmed(csv->second))) || hasStar(tokens);
    out.push_back(std::move(item));
  }
  return out;
}

// ids must not be empty. If kMaxInList were 1000, 2500 ids would give three IN lists of 1000, 1000
// and 500 joined by OR. The values are appended to params in placeholder order, so params must
// already hold those of all earlier conditions and nothing for later ones.
std::string idListCondition(std::string_view column, const std::vector<int64_t>& ids, std::vector<db::Value>& params) {
  std::string out = " AND (";
  for (std::size_t at = 0; at < ids.size(); at += db::kMaxInList) {
    const std::size_t n = std::min(db::kMaxInList, ids.size() - at);
    if (at > 0) out += " OR ";
    out += db::quote_ident(std::string(column)) + " IN (" + db::placeholders(n) + ")";
    for (std::size_t k = 0; k < n; ++k) params.emplace_back(ids[at + k]);
  }
  return out + ")";
}

// Every write route carries the users-manage guard, built afresh by the lambda for each entry. The
// two creates are also wrapped with their master's name rule, the same rule that the ensures above
// set up in the database.
std::vector<handler::Route> roleAndProfileRoutes() {
  using handler::Layer;
  const auto manage = [] { return std::vector<handler::Guard>{handler::RequireUsersManage()}; };
  return {
      {Layer::Protected, "GET", "/user-permissions/:id/usage", GetUserPermissionUsage, {handler::RequireUsersView()}},
      {Layer::Protected, "GET", "/user-permissions", listProfiles},
      handler::withUnique({Layer::Protected, "POST", "/user-permissions", createProfile, manage()},
                          {org::txtMasterNameRule(profiles())}),
      {Layer::Protected, "PUT", "/user-permissions/:id", updateProfile, manage()},
      {Layer::Protected, "DELETE", "/user-permissions/:id", deleteProfile, manage()},
      {Layer::Protected, "GET", "/user-roles", listRoles},
      handler::withUnique({Layer::Protected, "POST", "/user-roles", createRole, manage()},
                          {org::txtMasterNameRule(roles())}),
      {Layer::Protected, "PUT", "/user-roles/:id", updateRole, manage()},
      {Layer::Protected, "DELETE", "/user-roles/:id", deleteRole, manage()},
  };
}

}  // namespace qorvan::auth
