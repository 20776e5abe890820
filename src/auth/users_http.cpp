/*
 * Answers the user administration requests: each handler turns the HTTP context into calls on the
 * user functions and writes the result as JSON. The user handlers first bring the schemas up and
 * read the profile maps on the plain handle, and only then open a transaction, so the maps are at
 * hand for the work inside it. Create and update refuse the acting user, check the values in a
 * read transaction and write in a second one. The three writing handlers run the after-commit step
 * before they reply.
 */
#include "auth/users_http.hpp"

#include <nlohmann/json.hpp>

#include "auth/user_admin.hpp"
#include "auth/user_admin_audit.hpp"
#include "auth/effective_permissions.hpp"
#include "auth/user_id_pages.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_name_sort.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "session/session.hpp"

namespace qorvan::auth {
namespace {

using ojson = nlohmann::ordered_json;

// The signed-in user of the request, or nullptr; read before any database
// work, so a refused actor costs nothing.
const session::UserInfo* sessionActor(const http::Ctx& c) {
  // The result points into the request's own session local, so it must not be kept beyond the
  // request. A missing local and one without a session both give nullptr.
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs && rs->session ? &rs->view.User : nullptr;
}

// Every schema a user route reads or writes, for Work::ensure.
handler::EnsureFn userSchema(const UserIdentity& identity, const handler::ReferenceEnsures& refs) {
  // Both arguments are captured by reference, so the returned function may be used only while they
  // live; prepared hands it straight to ensure.
  return
      [&identity, &refs](const core::Context& ctx, const DbPtr& db) { ensureUserAdminSchema(ctx, db, identity, refs); };
}

// Callers pass the query that the page carries back, not the one they parsed, so the reply states
// the paging that the listing really applied.
template <typename Rows>
void listReply(http::Ctx& c, const Rows& rows, int64_t totalCount, const http::ListQuery& q) {
  http::ListReplyText text(rows.size());
  for (const auto& r : rows) text.add(ojson(r));
  c.json_text(200, text.finish(q.Page, q.PageSize, totalCount, q));
}

// With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
// default handler would throw and lose the whole reply.
void itemReply(http::Ctx& c, int status, const UserRow& row) {
  c.json_text(status,
              ojson{{"status", "ok"}, {"item", row}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The schemas, then the profile maps, read on the handle before any
// transaction.
PermissionProfileMaps prepared(handler::Work& w, const UserIdentity& identity) {
  w.ensure(userSchema(identity, w.app().referenceEnsures));
  return loadPermissionProfileMaps(w.ctx(), w.db());
}

// What a create (userID 0) or change needs before its write: the checked
// values, in a read transaction of their own (a bcrypt hash is not computed
// inside the write), the maps and the grant check.
struct PreparedWrite {
  NormalizedUserWrite write;
  PermissionProfileMaps maps;
};
PreparedWrite preparedWrite(handler::Work& w, const UserIdentity& identity, int64_t userID, const UserWriteRequest& req,
                            const std::string& passwordHash, const session::UserInfo* actor) {
  // prepared runs in this initializer, so its DDL is over before the read transaction below opens.
  PreparedWrite p{.maps = prepared(w, identity)};
  // userID == 0 doubles as the create flag: 0 passes true, an id such as 7 passes false.
  p.write = w.read(
      [&](db::Tx& tx) { return normalizeUserWrite(w.ctx(), tx, identity, userID, userID == 0, req, passwordHash); });
  enforceUserWriteGrant(w.ctx(), w.db(), actor, p.maps, p.write);
  return p;
}

}  // namespace

void ListUsers(http::Ctx& c) {
  handler::Work w(c);
  const auto identity = GetUserIdentity();
  const PermissionProfileMaps maps = prepared(w, *identity);
  const http::ListQuery q = http::parseListQuery(c);
  // In one snapshot, for the kept count.
  const UserListPage page = w.write(db::TxOptions::snapshot_read_only(),
                                    [&](db::Tx& tx) { return listUsers(w.ctx(), w.db(), tx, *identity, maps, q); });
  // The listing only notes what it found unready. The work goes to the background tasks after the
  // transaction has ended, so it is no part of the snapshot.
  if (page.CountDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), userKeptCount());
  if (page.NameSortDue) settleUserNameSortLater(w.ctx(), w.app().background, w.db());
  if (page.IdBlocksDue) settleUserIdBlocksLater(w.ctx(), w.app().background, w.db());
  handler::runMarksAskedLater(w.ctx(), w.app().background, w.db(), page.Marks);
  // One flag stands for all the joined sorts, so each of them is settled, not just the one this
  // request asked for.
  if (page.JoinedCountDue) {
    for (const auto& [order, sort] : userJoinedSorts())
      org::settleJoinedNameLater(w.ctx(), w.app().background, w.db(), sort);
  }
  // A search to keep starts the task even when no count is due.
  if (page.SearchCountDue || page.SearchToKeep)
    handler::settleKeptSearchCountLater(w.ctx(), w.app().background, w.db(), userSearchKeptCount(), page.SearchToKeep);
  listReply(c, page.Items, page.TotalCount, page.Query);
}

void GetUser(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  handler::Work w(c);
  const auto identity = GetUserIdentity();
  const PermissionProfileMaps maps = prepared(w, *identity);
  itemReply(c, 200, w.read([&](db::Tx& tx) { return readUser(w.ctx(), w.db(), tx, *identity, maps, id); }));
}

void CreateUser(http::Ctx& c) {
  const auto req = handler::body<UserWriteRequest>(c);
  // The actor is checked before the hashing, so a refused request spends no bcrypt time.
  enforceUserWriteActor(sessionActor(c), 0, true);
  // bcrypt is slow on purpose: hashed before the request holds an
  // attachment, so writes in a row do not queue on the pool behind it.
  const std::string hash = passwordHashOf(req);
  handler::Work w(c);
  const auto identity = GetUserIdentity();
  const PreparedWrite p = preparedWrite(w, *identity, 0, req, hash, sessionActor(c));
  const UserRow row =
      w.write([&](db::Tx& tx) { return insertUser(w.ctx(), w.db(), tx, *identity, p.maps, sessionActor(c), p.write); });
  // Placed after w.write has returned, so an exception from the write skips it.
  afterUserWriteCommit(w.ctx(), w.db(), w.app().sessions, w.user(), kUserCreateAction, row.ID);
  itemReply(c, 201, row);
}

void UpdateUser(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<UserWriteRequest>(c);
  enforceUserWriteActor(sessionActor(c), id, false);
  const std::string hash = passwordHashOf(req);
  handler::Work w(c);
  const auto identity = GetUserIdentity();
  const PreparedWrite p = preparedWrite(w, *identity, id, req, hash, sessionActor(c));
  // Taken before the write transaction opens and held until the handler returns, thus past the
  // commit. updateUser takes it as an argument, so it cannot be called without one.
  const FullAccessWriteLock lock(w.ctx(), w.db());
  const UserRow row = w.write([&](db::Tx& tx) {
    return updateUser(w.ctx(), w.db(), tx, *identity, p.maps, lock, sessionActor(c), id, p.write);
  });
  afterUserWriteCommit(w.ctx(), w.db(), w.app().sessions, w.user(), kUserUpdateAction, id);
  itemReply(c, 200, row);
}

void DeleteUser(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  enforceUserDeleteActor(sessionActor(c), id);
  handler::Work w(c);
  const PermissionProfileMaps maps = prepared(w, *GetUserIdentity());
  // As in UpdateUser, the lock spans the whole write transaction and its commit.
  const FullAccessWriteLock lock(w.ctx(), w.db());
  w.write([&](db::Tx& tx) { deleteUser(w.ctx(), w.db(), tx, maps, lock, sessionActor(c), id); });
  afterUserWriteCommit(w.ctx(), w.db(), w.app().sessions, w.user(), kUserDeleteAction, id);
  c.json(200, {{"status", "ok"}});
}

void ListUserAdminAudit(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureUserAdminAuditSchema);
  const http::ListQuery q = http::parseListQuery(c);
  // A missing parameter and an empty one reach the listing as the same empty text.
  const std::string action = c.req().query_param("action").value_or("");
  const UserAdminAuditPage page = w.read([&](db::Tx& tx) { return listUserAdminAudit(w.ctx(), tx, q, action); });
  listReply(c, page.Items, page.TotalCount, page.Query);
}

}  // namespace qorvan::auth
