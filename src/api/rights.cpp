#include "api/rights.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "api/guards.hpp"
#include "api/wrappers.hpp"
#include "auth/permission_tokens.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/lease_check.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "installation/install_settings.hpp"
#include "handler/codes.hpp"

namespace qorvan::api {
namespace {

const std::vector<auth::CapabilityManifestLeaf>& manifestLeaves() {
  static const std::vector<auth::CapabilityManifestLeaf> leaves = auth::loadCapabilityManifestLeaves();
  return leaves;
}

}  // namespace

bool fullAccessSession(const session::UserInfo& user) {
  if (user.FullAccess) return true;
  return std::any_of(user.Tokens.begin(), user.Tokens.end(),
                     [](const std::string& t) { return core::text::trim_space(t) == "*"; });
}

std::shared_ptr<const auth::MenuSet> sessionMenuScope(http::Ctx& c, auth::MenuScopeCache& cache) {
  const auto* rs = requestSession(c);
  if (!rs || !rs->session) throw core::Error::refusal(codes::kUnauthorized);
  const session::UserInfo& user = rs->view.User;
  const std::string key = auth::MenuScopeCache::keyOf(rs->session->DSN, user);
  const uint64_t epoch = rs->view.PermissionsEpoch;
  if (auto hit = cache.find(key, epoch)) return hit;

  const core::Context& ctx = c.context();
  auto db = rs->session->MainDB(ctx);
  std::optional<auth::RoleMenuState> role;
  if (user.RoleID && *user.RoleID > 0) {
    auth::ensureRoleMenuPermissionSchema(ctx, db);
    role = auth::loadRoleMenuPermissionState(ctx, db, *user.RoleID);
    // Unrestricted is the role's full-access flag, which made the session
    // full access already; a role without menu rows gets what its tokens
    // open, as a session without a role.
    if (role->MenuIDs.empty()) role.reset();
    else role->Unrestricted = false;
  }
  const std::string activity = setup::installsettings::Get(ctx, db).SystemActivity;
  auto set = std::make_shared<const auth::MenuSet>(auth::allowedMenuIDs(manifestLeaves(), user, role, activity));
  cache.put(key, epoch, set);
  return set;
}

namespace {

bool passes(http::Ctx& c, const handler::Rights& rights, auth::MenuScopeCache& cache) {
  if (rights.open) return true;
  const auto* rs = requestSession(c);
  if (!rs) throw core::Error::refusal(codes::kUnauthorized);
  const session::UserInfo& user = rs->view.User;
  const bool byToken =
      fullAccessSession(user) || std::any_of(rights.tokens.begin(), rights.tokens.end(),
                                             [&](const std::string& t) { return auth::OperationAllowed(user, t); });
  if (byToken) {
    c.set_local<bool>(handler::kRightsByTokenLocal, true);
    return true;
  }
  if (rights.menus.empty()) return false;
  const auto allowed = sessionMenuScope(c, cache);
  return std::any_of(rights.menus.begin(), rights.menus.end(),
                     [&](const std::string& m) { return allowed->count(m) > 0; });
}

// The branches of the path's document, when the path names one that
// exists: its own branch column, or the branches of the rows it names
// through branchVia. Rows without a branch count for none.
std::vector<int64_t> documentBranches(http::Ctx& c, const session::RequestSession& rs, const handler::Rights& rights) {
  const std::string& table = rights.documentTable;
  std::string raw;
  if (!rights.documentParam.empty()) {
    raw = c.param(rights.documentParam);
  } else {
    for (const char* name : {"parentId", "voucherId", "id"}) {
      raw = c.param(name);
      if (!raw.empty()) break;
    }
  }
  const auto id = core::text::parse_int64(core::text::trim_space(raw));
  if (!id || *id <= 0 || *id > std::numeric_limits<int32_t>::max()) return {};
  const std::string where = " WHERE d." + db::quote_ident(table + "Id") + " = ?";
  std::string sql;
  if (!rights.branchVia) {
    sql = "SELECT d." + db::quote_ident(table + "BranchId") + " FROM " + db::quote_ident(table) + " d" + where;
  } else {
    const auto& via = *rights.branchVia;
    std::string named;
    for (const auto& col : via.columns) named += (named.empty() ? "" : ", ") + ("d." + db::quote_ident(col));
    if (via.throughTable.empty()) {
      sql = "SELECT v." + db::quote_ident(via.table + "BranchId") + " FROM " + db::quote_ident(table) + " d JOIN " +
            db::quote_ident(via.table) + " v ON v." + db::quote_ident(via.table + "Id") + " IN (" + named + ")" + where;
    } else {
      sql = "SELECT v." + db::quote_ident(via.table + "BranchId") + " FROM " + db::quote_ident(table) + " d JOIN " +
            db::quote_ident(via.throughTable) + " t ON t." + db::quote_ident(via.throughTable + "Id") + " IN (" +
            named + ") JOIN " + db::quote_ident(via.table) + " v ON v." + db::quote_ident(via.table + "Id") + " = t." +
            db::quote_ident(via.throughColumn) + where;
    }
  }
  std::vector<int64_t> out;
  try {
    auto db = rs.session->MainDB(c.context());
    if (!db::tableExists(c.context(), db, table)) return {};
    auto rows = db->query(c.context(), sql, {*id});
    while (rows.next()) {
      if (!rows.is_null(0)) out.push_back(rows.get_int64(0));
    }
  } catch (const std::exception& e) {
    // No table yet means no document of another branch either.
    core::log_warn("branch scope: {} {} not checked: {}", table, *id, e.what());
    return {};
  }
  return out;
}

// The branch of the row a body member names: its own, or that of the row
// of viaTable its column names; none when the row or its table is missing.
std::optional<int64_t> namedBranch(http::Ctx& c, std::shared_ptr<db::Database>& db, const session::RequestSession& rs,
                                   const handler::Rights::BodyDocument& d, int64_t id) {
  const std::string& t = d.table;
  std::string sql;
  if (d.viaTable.empty()) {
    sql = "SELECT " + db::quote_ident(t + "BranchId") + " FROM " + db::quote_ident(t) + " WHERE " +
          db::quote_ident(t + "Id") + " = ?";
  } else {
    const std::string& v = d.viaTable;
    sql = "SELECT v." + db::quote_ident(v + "BranchId") + " FROM " + db::quote_ident(t) + " d JOIN " +
          db::quote_ident(v) + " v ON v." + db::quote_ident(v + "Id") + " = d." + db::quote_ident(d.column) +
          " WHERE d." + db::quote_ident(t + "Id") + " = ?";
  }
  try {
    if (!db) db = rs.session->MainDB(c.context());
    if (!db::tableExists(c.context(), db, t) || (!d.viaTable.empty() && !db::tableExists(c.context(), db, d.viaTable)))
      return std::nullopt;
    const auto row = db->query_row(c.context(), sql, {id});
    if (!row || row->is_null(0)) return std::nullopt;
    return row->get_int64(0);
  } catch (const std::exception& e) {
    // No table yet means no document of another branch either.
    core::log_warn("branch scope: {} {} of the body not checked: {}", t, id, e.what());
    return std::nullopt;
  }
}

// 403 when a member of the body names another branch's document; members
// that are no id are the handler's to refuse.
void refuseOtherBranchInBody(http::Ctx& c, const session::RequestSession& rs, const handler::Rights& rights,
                             int64_t branch) {
  if (rights.bodyDocuments.empty() || c.req().body.empty()) return;
  const auto body = core::parseOrderedJsonBody(c.req().body);
  if (!body || !body->is_object()) return;
  std::shared_ptr<db::Database> db;
  for (const auto& d : rights.bodyDocuments) {
    const auto it = body->find(d.key);
    if (it == body->end() || it->is_null()) continue;
    const auto id = handler::jsonNumberToPositiveInt(*it);
    if (!id || *id > std::numeric_limits<int32_t>::max()) continue;
    const auto named = namedBranch(c, db, rs, d, *id);
    if (named && *named > 0 && *named != branch) throw core::Error::refusal(codes::kBranchScopeMismatch);
  }
}

void scopeToSessionBranch(http::Ctx& c, const handler::Rights& rights, bool writesDocument) {
  // Full access is about rights: a full-access user bound to a branch works
  // in that branch as everybody bound to one.
  const auto* rs = requestSession(c);
  if (!rs) return;
  const auto& bid = rs->view.User.BranchID;
  if (!bid || *bid <= 0) return;
  // The path's document first: another branch's document answers the same
  // whatever the body holds, so its refusal tells nothing of the document.
  if (!rights.documentTable.empty()) {
    const auto branches = documentBranches(c, *rs, rights);
    if (!branches.empty() && std::find(branches.begin(), branches.end(), *bid) == branches.end()) {
      throw core::Error::refusal(rights.otherBranchStatus, rights.otherBranchCode);
    }
  }
  scopeToBranch(c, *bid, writesDocument && !rights.documentTable.empty() && !rights.branchVia);
  refuseOtherBranchInBody(c, *rs, rights, *bid);
}

}  // namespace

http::Handler RightsCheck(const handler::Route& row, std::shared_ptr<auth::MenuScopeCache> cache) {
  // A document's own fields are written by its create and update rows.
  const bool writesDocument = row.method == "PUT" || (row.method == "POST" && row.path.find(':') == std::string::npos);
  return [rights = row.rights, writesDocument, cache = std::move(cache)](http::Ctx& c) {
    if (!passes(c, rights, *cache)) throw core::Error::refusal(codes::kForbiddenOperation);
    // The branch stage reads the document on the attachment the handler's
    // work then keeps: one pool lease for the whole request.
    std::optional<db::RequestLeaseScope> request;
    if (rights.branchScoped) {
      request.emplace();
      scopeToSessionBranch(c, rights, writesDocument);
    }
    c.next();
    if (rights.changesMenus && c.res().status_or_200() < 400) cache->clear();
  };
}

}  // namespace qorvan::api
