// The user administration routes through the real route table, middleware
// and guards, signed in to a real embedded installation.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_id_pages.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_name_sort.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "security/password.hpp"
#include "handler/kept_search_counts.hpp"
#include "masters/grouped_page.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "session/pool_profile.hpp"
#include "session/session.hpp"
#include "support/held_background.hpp"
#include "support/http_call.hpp"
#include "support/route_table.hpp"
#include "support/record_reads.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

namespace {

using ts::statusAndMessage;

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json with(json b, const std::string& key, json value) {
  b[key] = std::move(value);
  return b;
}

// An installation with a full-access administrator and a user who holds
// "users.view" only, both signed in.
class UsersHttp : public ::testing::Test {
 protected:
  void SetUp() override { build(true); }

  // The modules the fixture's router is built from.
  virtual api::Modules modules() const { return api::serverModules(); }

  void build(bool joinTables) {
    routerOf(modules());
    const auto& ctx = inst.ctx();
    auth::ensureUserAdminSchema(ctx, inst.db(), *auth::GetUserIdentity(), app.referenceEnsures);
    if (joinTables) {
      ts::createUserJoinTables(ctx, inst.db());
      branch1 = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
      branch2 = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('North') RETURNING \"branchId\"");
      department = insert("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales') RETURNING \"departmentId\"");
      employee = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Sara Ali', 0) "
          "RETURNING \"accountId\"");
    }
    owners = insert(
        "INSERT INTO \"userRole\" (\"userRoleTxt\", \"userRoleFullAccess\") VALUES ('Owners', TRUE) "
        "RETURNING \"userRoleId\"");
    clerk = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Clerk') RETURNING \"userRoleId\"");
    viewProfile = insert(
        "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('users.view') "
        "RETURNING \"userPermissionId\"");
    adminID = inst.addUser({.username = "root", .password = "root-pw", .roleID = owners});
    viewerID = inst.addUser({.username = "viewer", .password = "view-pw", .roleID = clerk, .permissionID = viewProfile});
    admin = signIn("root", "root-pw");
    viewer = signIn("viewer", "view-pw");
  }

  void routerOf(const api::Modules& modules) { router = api::NewRouter(app, false, modules); }

  int64_t insert(const std::string& sql) { return inst.insertID(sql); }
  // A profile linked to the role, live.
  int64_t linkedProfile(int64_t role, const std::string& txt, const std::string& code) {
    const int64_t id =
        insert("INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionCode\") VALUES ('" + txt +
               "', '" + code + "') RETURNING \"userPermissionId\"");
    exec(
        "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
        "\"rolePermissionLinkIsDeleted\") VALUES (?, ?, FALSE)",
        {role, id});
    return id;
  }
  // A statement committed on its own, on a connection of the test's.
  void exec(const std::string& sql, const std::vector<db::Value>& p = {}) {
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_write());
    tx.exec(inst.ctx(), sql, p);
    tx.commit();
  }

  std::string signIn(const std::string& user, const std::string& password) {
    return ts::signInThrough(*router, inst, user, password);
  }

  ts::Reply call(const std::string& method, const std::string& path, const std::string& token,
                 const json& body = nullptr) {
    return ts::serve(*router, method, "/api/v1" + path, token, body.is_null() ? "" : body.dump());
  }

  json userBody(const std::string& name, const std::string& password = "pw-1") const {
    return {{"username", name},    {"password", password},       {"roleId", clerk},
            {"branchId", branch1}, {"departmentId", department}, {"employeeId", employee}};
  }

  // Creates through the route and answers the new id.
  int64_t create(const json& body) {
    auto r = call("POST", "/users", admin, body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    // A refusal fails the test above, not the whole suite here.
    return r.status == 201 ? r.json()["item"].value("id", int64_t{0}) : 0;
  }

  // The old read of a search: every user joined and tested, by id or in a
  // sort's order (ties by id).
  std::vector<int64_t> wholeSearchIds(const std::string& s, const std::string& dir, const std::string& order = "id") {
    const std::string matchWhere =
        " WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND (COALESCE(emp.\"accountTxt\", '') CONTAINING ? OR "
        "COALESCE(emp.\"accountCode\", '') CONTAINING ? OR COALESCE(r.\"userRoleTxt\", '') CONTAINING ? OR "
        "COALESCE(p.\"userPermissionCode\", '') CONTAINING ? OR COALESCE(rp.\"userPermissionCode\", '') CONTAINING ? "
        "OR COALESCE(br.\"branchTxt\", '') CONTAINING ? OR COALESCE(d.\"departmentTxt\", '') CONTAINING ? OR "
        "u.\"userNameLookup\" = ?)";
    std::vector<db::Value> p(7, db::Value(s));
    std::string lookup = "-";
    try {
      lookup = auth::GetUserIdentity()->LookupHash(auth::NormalizeUsername(s));
    } catch (const core::Error&) {
    }
    p.emplace_back(lookup);
    std::vector<int64_t> ids;
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::snapshot_read_only());
    for (db::Rows r = tx.query(inst.ctx(),
                               "SELECT u.\"userId\"" + auth::userQueryFromSQL() + matchWhere + " ORDER BY " +
                                   searchOrders().at(order).first + " " + dir + (order == "id" ? "" : ", u.\"userId\""),
                               p);
         r.next();)
      ids.push_back(r.get_int64(0));
    tx.commit();
    return ids;
  }

  // The search's pages of 23 (by id, or by order, each way) against want,
  // the whole read's ids in that order.
  void expectSearchPagesOf23(const std::string& when, const std::string& s, const std::string& dir,
                             const std::vector<int64_t>& want, const std::vector<int>& pages,
                             const std::string& order = "") {
    for (const int page : pages) {
      const std::string target = fmt::format("/users?search={}&sortDir={}&pageSize=23&page={}{}", ts::urlEncoded(s),
                                             dir, page, order.empty() ? "" : "&sortBy=" + order);
      SCOPED_TRACE(when + ": " + target);
      const auto r = call("GET", target, admin);
      ASSERT_EQ(r.status, 200) << r.res.body;
      const json body = r.json();
      EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
      std::vector<int64_t> got;
      for (const auto& it : body["items"]) got.push_back(it["id"]);
      const size_t from = std::min<size_t>(static_cast<size_t>(page - 1) * 23, want.size());
      EXPECT_EQ(got, std::vector<int64_t>(want.begin() + from, want.begin() + std::min(from + 23, want.size())));
    }
  }

  // n users "u<i>", each with an employee of its own ("Night clerk <i>" or
  // "Day clerk <i>", code "E-<i>"), in the department, of role(i) in
  // branch(i); names and passwords as a write stores them, so that a start
  // converts none.
  void seedClerks(int n, const std::function<bool(int)>& night, const std::function<int64_t(int)>& role,
                  const std::function<int64_t(int)>& branch, const std::function<bool(int)>& deleted) {
    const auto& ctx = inst.ctx();
    const auth::UserIdentity& identity = *auth::GetUserIdentity();
    const std::string hash = security::hash_password("x");
    db::Tx tx = inst.db()->begin(ctx, db::TxOptions::read_write());
    for (int i = 0; i < n; ++i) {
      const int64_t a = tx.query_row(ctx,
                                     "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\") "
                                     "VALUES (?, ?, 0) RETURNING \"accountId\"",
                                     {fmt::format("{} clerk {}", night(i) ? "Night" : "Day", i), fmt::format("E-{}", i)})
                            ->get_int64(0);
      const auth::PreparedUsername name = identity.PrepareUsername(fmt::format("u{}", i));
      tx.exec(ctx,
              "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
              "\"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\", "
              "\"userIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, TRUE, ?)",
              {name.encrypted, name.lookup, hash, role(i), branch(i), department, a, deleted(i)});
    }
    tx.commit();
  }

  // The masters' text indexes over the columns these tables have.
  void makeMasterTextIndexes() {
    for (const auto& [index, table, columns] :
         std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"accountSearchText", "account", {"accountTxt", "accountCode"}},
             {"userRoleSearchText", "userRole", {"userRoleTxt"}},
             {"branchSearchText", "branch", {"branchTxt"}},
             {"departmentSearchText", "department", {"departmentTxt", "departmentCode"}}}) {
      db::ensureTextSearchIndex(inst.ctx(), inst.db(),
                                {.table = index, .sources = {{table, table + "Id", table + "Id", columns}}});
    }
  }

  // Each sort's order and the reply's field that shows its key (none: the
  // key is unique, the ids are compared).
  static const std::map<std::string, std::pair<std::string, std::string>>& searchOrders() {
    static const std::map<std::string, std::pair<std::string, std::string>> orders = {
        {"id", {"u.\"userId\"", ""}},
        {"name", {"COALESCE(emp.\"accountTxt\", '')", "fullName"}},
        {"role", {"r.\"userRoleTxt\"", "roleTxt"}},
        {"branch", {"br.\"branchTxt\"", "branchTxt"}},
        {"username", {"COALESCE(u.\"userNameLookup\", '')", ""}},
        {"department", {"d.\"departmentTxt\"", "departmentTxt"}}};
    return orders;
  }

  // The old read: every user joined and tested, in the sort's order; each
  // row's id, or its key where keys repeat.
  std::vector<std::string> wholeSortedSearch(const std::string& s, const std::string& order, const std::string& dir) {
    const auto& ctx = inst.ctx();
    const auto& [orderBy, field] = searchOrders().at(order);
    std::vector<db::Value> p(7, db::Value(s));
    std::string lookup = "-";
    try {
      lookup = auth::GetUserIdentity()->LookupHash(auth::NormalizeUsername(s));
    } catch (const core::Error&) {
    }
    p.emplace_back(lookup);
    std::vector<std::string> rows;
    db::Tx tx = inst.db()->begin(ctx, db::TxOptions::snapshot_read_only());
    for (db::Rows r = tx.query(
             ctx,
             "SELECT u.\"userId\", COALESCE(CAST(" + orderBy + " AS VARCHAR(222)), '')" + auth::userQueryFromSQL() +
                 " WHERE u.\"userIsDeleted\" IS DISTINCT FROM TRUE AND (COALESCE(emp.\"accountTxt\", '') CONTAINING "
                 "? OR COALESCE(emp.\"accountCode\", '') CONTAINING ? OR COALESCE(r.\"userRoleTxt\", '') CONTAINING ? "
                 "OR COALESCE(p.\"userPermissionCode\", '') CONTAINING ? OR COALESCE(rp.\"userPermissionCode\", '') "
                 "CONTAINING ? OR COALESCE(br.\"branchTxt\", '') CONTAINING ? OR COALESCE(d.\"departmentTxt\", '') "
                 "CONTAINING ? OR u.\"userNameLookup\" = ?) ORDER BY " +
                 orderBy + " " + dir,
             p);
         r.next();)
      rows.push_back(field.empty() ? std::to_string(r.get_int64(0)) : r.get_string(1));
    tx.commit();
    return rows;
  }

  // Each search in every sort each way, pages of 7 (the first, second and
  // last), against the whole read.
  void expectSortedSearchPagesOf7(const std::string& when, const std::vector<std::string>& searches) {
    for (const std::string& s : searches) {
      for (const auto& [order, sort] : searchOrders()) {
        for (const std::string dir : {"asc", "desc"}) {
          const std::vector<std::string> want = wholeSortedSearch(s, order, dir);
          const int size = 7, last = std::max<int>(1, (static_cast<int>(want.size()) + size - 1) / size);
          for (const int page : std::set<int>{1, 2, last}) {
            const std::string target = fmt::format("/users?search={}&sortBy={}&sortDir={}&pageSize={}&page={}",
                                                   ts::urlEncoded(s), order, dir, size, page);
            SCOPED_TRACE(when + ": " + target);
            const auto r = call("GET", target, admin);
            ASSERT_EQ(r.status, 200) << r.res.body;
            const json body = r.json();
            EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
            std::vector<std::string> got;
            for (const auto& it : body["items"])
              got.push_back(sort.second.empty() ? it["id"].dump() : it[sort.second].get<std::string>());
            const size_t from = std::min<size_t>(static_cast<size_t>(page - 1) * size, want.size());
            EXPECT_EQ(got, std::vector<std::string>(want.begin() + from,
                                                    want.begin() + std::min<size_t>(from + size, want.size())));
          }
        }
      }
    }
  }

  std::string epochSeenBy(const std::string& token) {
    return call("GET", "/auth/me", token).header("X-Permissions-Epoch");
  }

  api::App app;
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  int64_t branch1 = 0, branch2 = 0, department = 0, employee = 0;
  int64_t owners = 0, clerk = 0, viewProfile = 0, adminID = 0, viewerID = 0;
  std::string admin, viewer;
};

TEST_F(UsersHttp, ViewRightReadsAndNeverWrites) {
  const int64_t target = create(userBody("target"));
  struct Case {
    std::string method, path;
    json body;
    std::string want;
  } cases[] = {
      {"GET", "/users", nullptr, "200 "},
      {"GET", "/users/" + std::to_string(target), nullptr, "200 "},
      {"GET", "/ops/user-admin-audit", nullptr, "200 "},
      {"POST", "/users", userBody("other"), "403 forbiddenOperation"},
      {"PUT", "/users/" + std::to_string(target), userBody("target"), "403 forbiddenOperation"},
      {"DELETE", "/users/" + std::to_string(target), nullptr, "403 forbiddenOperation"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, viewer, c.body);
    EXPECT_EQ(statusAndMessage(r), c.want) << c.method << " " << c.path << " " << r.res.body;
  }
  auto list = call("GET", "/users", viewer).json();
  EXPECT_EQ(list["totalCount"], 3);
  EXPECT_EQ(list["sortBy"], "id");
  auto one = call("GET", "/users/" + std::to_string(target), viewer).json();
  EXPECT_EQ(one["item"]["username"], "target");
  auto audit = call("GET", "/ops/user-admin-audit", viewer).json();
  ASSERT_EQ(audit["items"].size(), 1u);
  EXPECT_EQ(audit["items"][0]["action"], "create");
  EXPECT_EQ(audit["items"][0]["targetId"], target);
  EXPECT_EQ(audit["items"][0]["actorUserId"], adminID);
  // The refused writes changed nothing.
  EXPECT_EQ(call("GET", "/users", viewer).json()["totalCount"], 3);
}

TEST_F(UsersHttp, CreateReadDeleteCodes) {
  auto created = call("POST", "/users", admin, userBody("ahmed"));
  ASSERT_EQ(created.status, 201) << created.res.body;
  json item = created.json()["item"];
  EXPECT_EQ(created.json()["status"], "ok");
  EXPECT_EQ(item["username"], "ahmed");
  EXPECT_EQ(item["branchTxt"], "Main");
  EXPECT_EQ(item["isActive"], true);
  const std::string path = "/users/" + item["id"].dump();

  json noPassword = userBody("nopass");
  noPassword.erase("password");
  const int64_t north = insert("INSERT INTO \"warehouse\" (\"warehouseTxt\", \"warehouseBranchId\") VALUES ('N', " +
                               std::to_string(branch2) + ") RETURNING \"warehouseId\"");
  json otherBranch = userBody("tech");
  otherBranch["technicianWarehouseId"] = north;
  struct Case {
    std::string name, method, path;
    std::string body;
    std::string want;
  } cases[] = {
      {"no password", "POST", "/users", noPassword.dump(), "400 passwordRequired"},
      {"same name in capitals", "POST", "/users", userBody("Ahmed").dump(), "409 usernameExists"},
      {"warehouse of another branch", "POST", "/users", otherBranch.dump(), "400 technicianWarehouseBranchMismatch"},
      {"unknown role", "POST", "/users", with(userBody("x"), "roleId", 4242).dump(), "400 invalidRole"},
      {"body not an object", "POST", "/users", "[1]", "400 invalid request body"},
      {"id as text in the body", "POST", "/users", with(userBody("x"), "roleId", "1").dump(),
       "400 invalid request body"},
      {"id not a number", "GET", "/users/abc", "", "400 invalid id"},
      {"id zero", "DELETE", "/users/0", "", "400 invalid id"},
      {"no such user", "GET", "/users/4242", "", "404 notFound"},
      {"change of no user", "PUT", "/users/4242", userBody("ghost").dump(), "404 notFound"},
  };
  for (const auto& c : cases) {
    auto r = ts::serve(*router, c.method, "/api/v1" + c.path, admin, c.body);
    EXPECT_EQ(statusAndMessage(r), c.want) << c.name << ": " << r.res.body;
  }

  // Deleting frees the name; a second deletion finds nothing.
  EXPECT_EQ(call("DELETE", path, admin).res.body, R"({"status":"ok"})");
  EXPECT_EQ(statusAndMessage(call("DELETE", path, admin)), "404 notFound");
  EXPECT_EQ(statusAndMessage(call("GET", path, admin)), "404 notFound");
  EXPECT_EQ(call("POST", "/users", admin, userBody("Ahmed")).status, 201);
}

TEST_F(UsersHttp, PasswordsOverSeventyTwoBytesAreRefusedAndStoreNothing) {
  // bcrypt reads 72 bytes: a longer password would sign in by its head alone.
  const std::string head(72, 'L');
  const int64_t kept = create(userBody("kept", head));
  const std::string keptPath = "/users/" + std::to_string(kept);
  auto storedHash = [&] {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"userPassword\" FROM \"user\" WHERE \"userId\" = ?", {kept})
        ->get_string(0);
  };
  const std::string before = storedHash();
  struct Case {
    const char* name;
    std::string password;
  } cases[] = {
      {"one byte over", head + "-"},
      {"a tail after the head", head + "-secret-tail"},
      {"37 letters of two bytes each", repeated("\xD8\xB3", 37)},
      {"past bcrypt's own limit", std::string(600, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.password.size(), 72u);
    EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, userBody("long", c.password))), "400 passwordTooLong");
    EXPECT_EQ(statusAndMessage(call("PUT", keptPath, admin, userBody("kept", c.password))), "400 passwordTooLong");
  }
  EXPECT_EQ(call("GET", "/users", admin).json()["totalCount"], 3);  // root, viewer and kept
  EXPECT_EQ(storedHash(), before);
  EXPECT_FALSE(signIn("kept", head).empty());
  // Blanks around a password are not part of it.
  EXPECT_EQ(call("PUT", keptPath, admin, userBody("kept", " " + head + " ")).status, 200);
}

TEST_F(UsersHttp, ChangesAndDeletionsSignTheUserOutAndRaiseTheEpoch) {
  const int64_t sara = create(userBody("sara", "sara-pw"));
  const std::string path = "/users/" + std::to_string(sara);
  // One session signed in here, one on another database (not reloaded by
  // this installation, so read straight from the session table).
  auto signedIn = [&] {
    session::UserInfo u;
    u.ID = sara;
    u.Username = "sara";
    auto other =
        app.sessions.Create(u, std::chrono::minutes(5), "127.0.0.1:/elsewhere/other.fdb", "", "embedded", "", "", 0);
    return std::pair{signIn("sara", "sara-pw"), other->Token};
  };
  auto otherAlive = [this](const std::string& token) {
    try {
      app.sessions.Validate(token);
      return true;
    } catch (const core::Error&) {
      return false;
    }
  };

  struct Step {
    std::string name;
    std::function<ts::Reply()> write;
    bool signsOut;
  } steps[] = {
      {"create another", [&] { return call("POST", "/users", admin, userBody("omar")); }, false},
      {"change", [&] { return call("PUT", path, admin, userBody("sara", "sara-pw")); }, true},
      {"delete", [&] { return call("DELETE", path, admin); }, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto [here, elsewhere] = signedIn();
    const std::string before = epochSeenBy(admin);
    auto r = s.write();
    EXPECT_LT(r.status, 300) << r.res.body;
    EXPECT_NE(epochSeenBy(admin), before);
    EXPECT_EQ(otherAlive(elsewhere), !s.signsOut);
    EXPECT_EQ(statusAndMessage(call("GET", "/auth/me", here)), s.signsOut ? "401 invalid session" : "200 ");
    app.sessions.Revoke(elsewhere);
  }
  // The audit lists the writes, oldest first.
  const json audit = call("GET", "/ops/user-admin-audit", admin).json();
  std::vector<std::string> actions;
  for (const auto& i : audit["items"]) actions.push_back(i["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"create", "create", "update", "delete"}));
}

TEST_F(UsersHttp, ChangeWithoutProfileOrFlagClearsAndActivates) {
  const int64_t profile = insert(
      "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('ops.fire') "
      "RETURNING \"userPermissionId\"");
  json b = userBody("lina");
  b["permissionId"] = profile;
  b["isActive"] = false;
  auto created = call("POST", "/users", admin, b).json()["item"];
  EXPECT_EQ(created["permissionId"], profile);
  EXPECT_EQ(created["permissionSource"], "direct");
  EXPECT_EQ(created["isActive"], false);

  auto changed = call("PUT", "/users/" + created["id"].dump(), admin, userBody("lina", ""));
  ASSERT_EQ(changed.status, 200) << changed.res.body;
  EXPECT_TRUE(changed.json()["item"]["permissionId"].is_null());
  EXPECT_EQ(changed.json()["item"]["permissionSource"], "none");
  EXPECT_EQ(changed.json()["item"]["isActive"], true);
  // The empty password kept the stored one.
  EXPECT_FALSE(signIn("lina", "pw-1").empty());
}

TEST_F(UsersHttp, MoreReadersThanAttachmentsAllFinish) {
  // A read that took a second attachment inside its transaction would wait
  // on a pool the other readers hold, until the request time-out.
  const int64_t target = create(userBody("target"));
  const int n = 3 * static_cast<int>(app.pools.ActiveProfile().maxOpenConns);
  std::vector<int> statuses(n);
  std::vector<std::thread> readers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    readers.emplace_back(
        [&, i] { statuses[i] = call("GET", i % 2 ? "/users" : "/users/" + std::to_string(target), admin).status; });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(statuses, std::vector<int>(n, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// No table of the organisation subsystems exists, and the router's modules
// leave the branch owner out: nobody plugged an ensure in for it.
class UsersHttpBare : public UsersHttp {
 protected:
  void SetUp() override { build(false); }
  api::Modules modules() const override {
    api::Modules out = api::serverModules();
    // The party table's ensure makes the branch table too.
    for (auto& m : out) {
      std::erase_if(m.referenceEnsures, [](const auto& e) { return e.check == "branch" || e.check == "account"; });
    }
    return out;
  }
};

TEST_F(UsersHttpBare, MissingBranchTableAnswersInvalidBranchAndMakesNone) {
  json b = {{"username", "amal"}, {"password", "pw"},  {"roleId", clerk},
            {"branchId", 1},      {"departmentId", 1}, {"employeeId", 1}};
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidBranch");
  EXPECT_FALSE(db::tableExists(inst.ctx(), inst.db(), "branch"));

  // The route table plugs a module's ensure in: the write then runs it
  // before its transaction, and the check reads the table it made.
  int calls = 0;
  handler::Module owner{.name = "branches", .subsystem = 3};
  owner.referenceEnsures = {{"branch", [&](const core::Context& ctx, const std::shared_ptr<db::Database>& d) {
                               ++calls;
                               if (db::tableExists(ctx, d, "branch")) return;
                               d->exec_ddl(ctx,
                                           "CREATE TABLE \"branch\" (\"branchId\" INTEGER GENERATED BY DEFAULT AS "
                                           "IDENTITY PRIMARY KEY, \"branchTxt\" VARCHAR(222), "
                                           "\"branchIsDeleted\" BOOLEAN)");
                             }}};
  api::Modules modules = this->modules();
  modules.push_back(owner);
  routerOf(modules);
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidBranch");
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "branch"));
  // The department table is still missing: its own code.
  insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
  EXPECT_EQ(statusAndMessage(call("POST", "/users", admin, b)), "400 invalidDepartment");

  owner.referenceEnsures = {{"invoice", nullptr}};
  modules.back() = owner;
  EXPECT_THROW(routerOf(modules), core::Error);
}

// A search most users match takes its total from a kept count: the users
// whose employee, role, profile, role's profile, branch or department
// holds the text, and the one user its name finds. Every total and the
// pages by id each way are the old whole read's, while another connection
// renames those rows into and out of the match, deletes and adds users,
// and after the fold; a kept page reads a few users, not all of them.
TEST_F(UsersHttp, ADenseSearchIsKeptAndAnswersAsTheWholeRead) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  // The log's triggers need the tables the users name.
  auth::ensureUserSearchCounts(ctx, db);
  const int64_t cashier =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Cashier') RETURNING \"userRoleId\"");
  const int64_t arabic = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('مدير') RETURNING \"userRoleId\"");
  const int64_t p10 = linkedProfile(cashier, "Till", "P-10");
  // 1,500 users, each with an employee of their own; every ninth deleted.
  exec(fmt::format(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE a INTEGER; BEGIN WHILE (i < 1500) DO BEGIN "
      "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\") VALUES ('Employee ' || :i, "
      "'E-' || :i, 0) RETURNING \"accountId\" INTO a; "
      "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", \"userBranchId\", "
      "\"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\", \"userIsDeleted\") VALUES ('u' || :i, "
      "'lk-' || :i, 'x', DECODE(MOD(:i, 3), 0, {}, 1, {}, {}), IIF(MOD(:i, 2) = 0, {}, {}), {}, :a, TRUE, "
      "MOD(:i, 9) = 8); i = i + 1; END END",
      clerk, cashier, arabic, branch1, branch2, department));
  // The old read: every user joined and tested.
  const auto whole = [&](const std::string& s, const std::string& dir) { return wholeSearchIds(s, dir); };
  // Kept: an employee's name in another case, the department, half (a
  // branch), a third through the role's profile, Arabic; then rare, a
  // user's exact name, none.
  const std::vector<std::string> searches = {"EMPLOYEE", "sales", "Main", "p-10", "مدير", "E-42", "viewer", "zzzq"};
  const auto expectWholeRead = [&](const std::string& when) {
    for (const std::string& s : searches) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> want = whole(s, dir);
        const int last = std::max<int>(1, (static_cast<int>(want.size()) + 22) / 23);
        expectSearchPagesOf23(when, s, dir, want, {1, 2, last});
        // Another order: the same total.
        const auto r =
            call("GET", fmt::format("/users?search={}&sortBy=role&sortDir={}", ts::urlEncoded(s), dir), admin);
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(want.size())) << when << " " << s << " by role";
      }
    }
  };
  expectWholeRead("counted");
  app.background.drain();
  // Those a hundred users or more match.
  EXPECT_EQ(inst.insertID("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'userSearch'"), 5);
  expectWholeRead("kept");
  {
    std::vector<std::jthread> writers;
    // Another connection renames what the users name into and out of the
    // searches, deletes and adds users.
    writers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Gone {}", i), fmt::format("Employee {}", 10 + i)});
        exec("UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userNameLookup\" = ?",
             {fmt::format("lk-{}", 30 + i)});
        exec("UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userNameLookup\" = ?",
             {branch2, fmt::format("lk-{}", 40 + 2 * i)});
      }
      exec("UPDATE \"userPermission\" SET \"userPermissionCode\" = 'Q-10' WHERE \"userPermissionId\" = ?", {p10});
      exec("UPDATE \"department\" SET \"departmentTxt\" = 'Salesroom' WHERE \"departmentId\" = ?", {department});
      exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {branch1});
    });
    writers.emplace_back([&] {
      const int64_t a = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Employee new', 0) RETURNING \"accountId\"");
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Employee back' WHERE \"accountTxt\" = 'Gone 0'");
      const int64_t u =
          create(with(with(with(userBody("raced1"), "employeeId", a), "roleId", cashier), "branchId", branch2));
      exec(
          "UPDATE \"rolePermissionLink\" SET \"rolePermissionLinkIsDeleted\" = TRUE WHERE "
          "\"rolePermissionLinkRoleId\" = ?",
          {cashier});
      exec(
          "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
          "\"rolePermissionLinkIsDeleted\") VALUES (?, ?, FALSE)",
          {arabic, p10});
      EXPECT_EQ(call("DELETE", "/users/" + std::to_string(u), admin).status, 200);
      create(with(userBody("raced2"), "branchId", branch2));
      for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/users?search=EMPLOYEE", admin).status, 200);
    });
  }
  expectWholeRead("after writers");
  app.background.drain();
  handler::settleKeptSearchCount(ctx, db, auth::userSearchKeptCount());
  expectWholeRead("folded");

  // A kept page reads its users: the old count read all 1,500 and more.
  for (const std::string s : {"EMPLOYEE", "Salesroom"}) {
    const std::string target = "/users?pageSize=10&search=" + s;
    ASSERT_EQ(call("GET", target, admin).status, 200);
    app.background.drain();
    ASSERT_EQ(call("GET", target, admin).status, 200);
    const ts::HeldBackground held(app.background);
    const int64_t before = ts::recordReads(db, "user");
    const auto r = call("GET", target, admin);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["items"].size(), 10u) << s;
    EXPECT_LT(ts::recordReads(db, "user") - before, 200) << s;
  }
}

// A search few users match reads the rows that hold it (employees, roles,
// profiles, branches, departments, through their text indexes where they
// stand) and the users naming them, plus the user its name finds. In every
// sort each way its pages and total are the whole read's (equal names in id
// order), without the indexes and with them, after another connection
// renames those rows into and out of the match and deletes users; and a
// page reads a few users, not all of them.
TEST_F(UsersHttp, AFewMatchesSearchReadsTheirUsersInEverySortAsTheWholeRead) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  const int64_t arabic = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('مدير') RETURNING \"userRoleId\"");
  const int64_t auditor =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Auditor') RETURNING \"userRoleId\"");
  const int64_t night = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Night') RETURNING \"userRoleId\"");
  const auto profile = [&](const std::string& code) {
    return insert("INSERT INTO \"userPermission\" (\"userPermissionTxt\", \"userPermissionCode\") VALUES ('" + code +
                  "', '" + code + "') RETURNING \"userPermissionId\"");
  };
  const int64_t q77 = profile("Q-77"), r55 = profile("R-55"), s66 = profile("S-66");
  // The night role's lowest link is deleted: its profile is the next one's.
  const auto link = [&](int64_t role, int64_t permission, bool deleted) {
    return insert(fmt::format(
        "INSERT INTO \"rolePermissionLink\" (\"rolePermissionLinkRoleId\", \"rolePermissionLinkPermissionId\", "
        "\"rolePermissionLinkIsDeleted\") VALUES ({}, {}, {}) RETURNING \"rolePermissionLinkId\"",
        role, permission, deleted ? "TRUE" : "FALSE"));
  };
  link(night, s66, true);
  const int64_t nightLink = link(night, r55, false);
  link(night, q77, false);
  const int64_t harbour = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Harbour') RETURNING \"branchId\"");
  const int64_t harbourOld = insert(
      "INSERT INTO \"branch\" (\"branchTxt\", \"branchIsDeleted\") VALUES ('Harbour old', TRUE) RETURNING \"branchId\"");
  const int64_t audit =
      insert("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('تدقيق') RETURNING \"departmentId\"");
  // 1,500 users, each with an employee of their own (every 40th deleted,
  // every 50th with none); every ninth deleted. A few hold the rare rows:
  // the deleted branch, the Arabic department, the auditors, the night
  // role, the direct profile Q-77. Names and passwords as a write stores
  // them, so that no schema step converts them later.
  const auth::UserIdentity& identity = *auth::GetUserIdentity();
  const std::string hash = security::hash_password("x");
  {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    for (int i = 0; i < 1500; ++i) {
      const int64_t a = tx.query_row(ctx,
                                     "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\", "
                                     "\"accountIsDeleted\") VALUES (?, ?, 0, ?) RETURNING \"accountId\"",
                                     {fmt::format("Employee {}", i), fmt::format("E-{}", i), i % 40 == 39})
                            ->get_int64(0);
      const auth::PreparedUsername name = identity.PrepareUsername(fmt::format("u{}", i));
      const int64_t role = i % 97 == 5 ? auditor : i % 97 == 6 ? night : i % 3 == 0 ? clerk : arabic;
      const int64_t branch = i % 101 == 7 ? harbour : i % 101 == 8 ? harbourOld : i % 2 == 0 ? branch1 : branch2;
      tx.exec(ctx,
              "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
              "\"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", \"userPermissionId\", "
              "\"userIsActive\", \"userIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, TRUE, ?)",
              {name.encrypted, name.lookup, hash, role, branch, i % 89 == 3 ? audit : department,
               i % 50 == 49 ? db::Value() : db::Value(a), i % 113 == 2 ? db::Value(q77) : db::Value(), i % 9 == 8});
    }
    tx.commit();
  }
  const auto lookupOf = [&](int i) { return identity.LookupHash(auth::NormalizeUsername(fmt::format("u{}", i))); };
  // Rare: an employee's name and code in another case, a branch a deleted
  // one shares, an Arabic department, a role, a direct profile, a role's
  // profile through its lowest live link, users' exact names, none; a
  // third (Arabic role); and one most users match, read as before.
  const std::vector<std::string> searches = {"employee 14", "e-42",   "HARBOUR", "تدقيق", "auditor", "q-77",
                                             "r-55",        "viewer", "U1001",   "zzzq",  "مدير",    "EMPLOYEE"};
  const auto expectWholeRead = [&](const std::string& when) { expectSortedSearchPagesOf7(when, searches); };
  expectWholeRead("no text index");
  makeMasterTextIndexes();
  expectWholeRead("indexed");
  {
    std::vector<std::jthread> writers;
    // Another connection moves rows into and out of the rare searches.
    writers.emplace_back([&] {
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Gone' WHERE \"accountTxt\" = 'Employee 1402'");
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Employee 14 again' WHERE \"accountTxt\" = 'Employee 700'");
      exec("UPDATE \"account\" SET \"accountIsDeleted\" = TRUE WHERE \"accountCode\" = 'E-420'");
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'North harbour' WHERE \"branchId\" = ?", {branch2});
      exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?", {harbour});
      exec("UPDATE \"department\" SET \"departmentTxt\" = 'Audit' WHERE \"departmentId\" = ?", {audit});
      exec("UPDATE \"department\" SET \"departmentTxt\" = 'Sales تدقيق' WHERE \"departmentId\" = ?", {department});
      exec("UPDATE \"rolePermissionLink\" SET \"rolePermissionLinkIsDeleted\" = TRUE WHERE \"rolePermissionLinkId\" = ?",
           {nightLink});
      for (const int i : {14, 143, 5, 1001})
        exec("UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userNameLookup\" = ?", {lookupOf(i)});
      exec("UPDATE \"userRole\" SET \"userRoleTxt\" = 'Auditors' WHERE \"userRoleId\" = ?", {clerk});
    });
    writers.emplace_back([&] {
      const int64_t u = create(with(with(userBody("raced1"), "roleId", auditor), "branchId", branch2));
      create(with(userBody("raced2"), "roleId", night));
      EXPECT_EQ(call("DELETE", "/users/" + std::to_string(u), admin).status, 200);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/users?search=auditor&sortBy=name", admin).status, 200);
    });
  }
  expectWholeRead("after writers");

  // A rare page reads its users: the old read joined all 1,500 and more.
  for (const std::string s : {"employee 14", "e-42", "q-77", "viewer", "zzzq"}) {
    const std::string target = "/users?pageSize=10&sortBy=department&sortDir=desc&search=" + ts::urlEncoded(s);
    ASSERT_EQ(call("GET", target, admin).status, 200);
    const ts::HeldBackground held(app.background);
    const int64_t before = ts::recordReads(db, "user");
    ASSERT_EQ(call("GET", target, admin).status, 200);
    EXPECT_LT(ts::recordReads(db, "user") - before, 500) << s;
  }
}

}  // namespace

// A search thousands of users match, asked first on a fresh start over rows
// written by SQL (no key kept yet, the text indexes made on the database
// but not by this process): its total and its pages in id order come from
// the rows that hold it (employees, a branch, a role) and the users naming
// them, not from every user joined; each way, on later pages, in another
// sort, after another connection renames rows into and out of it and
// deletes users, and once its key is kept.
TEST_F(UsersHttp, AFirstSearchOfThousandsCountsTheUsersOfTheRowsHoldingIt) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  const int64_t nightRole =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Night shift') RETURNING \"userRoleId\"");
  const int64_t nightfall = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Nightfall') RETURNING \"branchId\"");
  makeMasterTextIndexes();
  // 2,700 users: every other employee a night clerk, every ninth user
  // deleted, some of the others in the night branch or role. Names and
  // passwords as a write stores them, so that a start converts none.
  const auth::UserIdentity& identity = *auth::GetUserIdentity();
  seedClerks(
      2700, [](int i) { return i % 2 == 0; }, [&](int i) { return i % 31 == 3 ? nightRole : clerk; },
      [&](int i) { return i % 37 < 2 ? nightfall : branch1; }, [](int i) { return i % 9 == 8; });
  const auto lookupOf = [&](int i) { return identity.LookupHash(auth::NormalizeUsername(fmt::format("u{}", i))); };
  const auto whole = [&](const std::string& s) { return wholeSearchIds(s, "asc"); };
  const std::vector<std::string> searches = {"NIGHT", "clerk"};
  const auto expectWholeRead = [&](const std::string& when) {
    for (const std::string& s : searches) {
      const std::vector<int64_t> asc = whole(s);
      ASSERT_GT(asc.size(), 1000u) << s;
      for (const std::string dir : {"asc", "desc"}) {
        std::vector<int64_t> want = asc;
        if (dir == "desc") std::reverse(want.begin(), want.end());
        const int last = (static_cast<int>(want.size()) + 22) / 23;
        expectSearchPagesOf23(when, s, dir, want, {1, 2, last, last + 1});
        const auto r =
            call("GET", fmt::format("/users?search={}&sortBy=branch&sortDir={}", ts::urlEncoded(s), dir), admin);
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(asc.size())) << when << " " << s << " by branch";
      }
    }
  };
  // A fresh start: this process has ensured nothing yet (its first request
  // runs the ensures), and no key is kept.
  app.background.drain();
  db::forgetEnsures();
  ASSERT_EQ(call("GET", "/users?pageSize=1", admin).status, 200);
  app.background.drain();
  ASSERT_EQ(inst.insertID("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'userSearch'"), 0);
  for (const auto& [s, dir] : std::vector<std::pair<std::string, std::string>>{{"night", "asc"}, {"DAY", "desc"}}) {
    std::optional<ts::HeldBackground> held(std::in_place, app.background);
    const int64_t users = ts::recordReads(db, "user"), accounts = ts::recordReads(db, "account");
    const auto r = call("GET", "/users?pageSize=10&search=" + s + "&sortDir=" + dir, admin);
    const int64_t readUsers = ts::recordReads(db, "user") - users,
                  readAccounts = ts::recordReads(db, "account") - accounts;
    held.reset();
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(whole(s).size())) << s;
    // The old count joined all 2,700 users and their employees.
    EXPECT_LT(readUsers, 1800) << s;
    EXPECT_LT(readAccounts, 1800) << s;
    app.background.drain();
  }
  db::forgetEnsures();
  expectWholeRead("counted");
  {
    std::vector<std::jthread> writers;
    // Another connection renames employees into and out of the search,
    // moves and deletes users and renames the night branch away.
    writers.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Gone {}", i), fmt::format("Night clerk {}", 100 + 2 * i)});
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Night owl {}", i), fmt::format("Day clerk {}", 201 + 2 * i)});
        exec("UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userNameLookup\" = ?", {lookupOf(300 + 2 * i)});
        exec("UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userNameLookup\" = ?",
             {nightfall, lookupOf(401 + 2 * i)});
      }
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'Dawn' WHERE \"branchId\" = ?", {nightfall});
    });
    writers.emplace_back([&] {
      create(with(userBody("raced1"), "roleId", nightRole));
      const int64_t u = create(with(userBody("raced2"), "roleId", nightRole));
      EXPECT_EQ(call("DELETE", "/users/" + std::to_string(u), admin).status, 200);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", "/users?search=night", admin).status, 200);
    });
  }
  expectWholeRead("after writers");
  app.background.drain();
  EXPECT_GE(inst.insertID("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'userSearch'"), 1);
  expectWholeRead("kept");
}

// A search that thousands of rows of the masters a user names hold (its
// department, its employee, its branch), over a few users: its total and
// pages in every sort each way are the whole read's, and a request reads
// the users' own rows of each master, not every row holding the search;
// after a fresh start too, and after another connection renames rows into
// and out of it, deletes one, adds and deletes users.
TEST_F(UsersHttp, ASearchManyMasterRowsHoldReadsTheFewUsersRowsNotAllOfThem) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  struct Master {
    const char *table, *txt, *extra;
  };
  // 2,000 rows of each, two in three holding "qz10", every 50th deleted.
  const Master masters[] = {{"department", "departmentTxt", ""},
                            {"account", "accountTxt", ", \"accountType\""},
                            {"branch", "branchTxt", ""}};
  std::map<std::string, std::vector<int64_t>> ids;
  for (const Master& m : masters) {
    exec(
        fmt::format("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 2000) DO BEGIN "
                    "INSERT INTO \"{0}\" (\"{1}\", \"{0}IsDeleted\"{2}) VALUES (IIF(MOD(:i, 3) < 2, 'Row qz10 ', "
                    "'Row ') || :i, MOD(:i, 50) = 7{3}); i = i + 1; END END",
                    m.table, m.txt, m.extra, *m.extra ? ", 0" : ""));
    db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    for (auto r = tx.query(ctx, fmt::format("SELECT \"{0}Id\" FROM \"{0}\" WHERE \"{1}\" STARTING WITH 'Row' "
                                            "ORDER BY \"{0}Id\"",
                                            m.table, m.txt));
         r.next();)
      ids[m.table].push_back(r.get_int64(0));
    tx.commit();
    ASSERT_EQ(ids[m.table].size(), 2000u);
  }
  // 30 users, each naming rows of the three spread over them (some
  // deleted, a third not holding the search); every seventh deleted.
  const auth::UserIdentity& identity = *auth::GetUserIdentity();
  const std::string hash = security::hash_password("x");
  const auto addUser = [&](db::Tx& tx, const std::string& name, int i, bool deleted) {
    const auth::PreparedUsername n = identity.PrepareUsername(name);
    return tx
        .query_row(ctx,
                   "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
                   "\"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\", "
                   "\"userIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, TRUE, ?) RETURNING \"userId\"",
                   {n.encrypted, n.lookup, hash, clerk, ids["branch"][(i * 71 + 5) % 2000],
                    ids["department"][(i * 37 + 3) % 2000], ids["account"][(i * 53 + 7) % 2000], deleted})
        ->get_int64(0);
  };
  {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    for (int i = 0; i < 30; ++i) addUser(tx, fmt::format("few{}", i), i, i % 7 == 6);
    tx.commit();
  }
  const std::vector<std::string> searches = {"qz10", "QZ10 1", "Row 12", "row", "zzzq"};
  // Each search's first pages read a few rows of each master: the old read
  // walked every row holding it.
  const auto expectFewReads = [&](const std::string& when) {
    for (const std::string s : {"qz10", "row"}) {
      for (const std::string order : {"id", "department", "name"}) {
        const std::string target = "/users?pageSize=10&sortBy=" + order + "&search=" + s;
        SCOPED_TRACE(when + ": " + target);
        const auto want = static_cast<int64_t>(wholeSearchIds(s, "asc").size());
        std::map<std::string, int64_t> before;
        const ts::HeldBackground held(app.background);
        for (const Master& m : masters) before[m.table] = ts::recordReads(db, m.table);
        const auto r = call("GET", target, admin);
        ASSERT_EQ(r.status, 200) << r.res.body;
        EXPECT_EQ(r.json()["totalCount"], want);
        for (const Master& m : masters) EXPECT_LT(ts::recordReads(db, m.table) - before[m.table], 300) << m.table;
      }
    }
  };
  expectSortedSearchPagesOf7("counted", searches);
  expectFewReads("counted");
  // A fresh start: the indexes stand, though this process made none (its
  // first request runs the ensures).
  app.background.drain();
  db::forgetEnsures();
  ASSERT_EQ(call("GET", "/users?pageSize=1", admin).status, 200);
  expectFewReads("fresh start");
  {
    std::vector<std::jthread> writers;
    // Another connection renames the rows users name into and out of the
    // search, deletes one, adds and deletes users.
    writers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        exec("UPDATE \"department\" SET \"departmentTxt\" = ? WHERE \"departmentId\" = ?",
             {fmt::format("Gone {}", i), ids["department"][(i * 37 + 3) % 2000]});
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountId\" = ?",
             {fmt::format("Now qz10 {}", i), ids["account"][((i + 4) * 53 + 7) % 2000]});
      }
      exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchId\" = ?",
           {ids["branch"][(9 * 71 + 5) % 2000]});
      db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
      for (int i = 30; i < 34; ++i) addUser(tx, fmt::format("few{}", i), i, false);
      tx.commit();
    });
    writers.emplace_back([&] {
      const auto found = call("GET", "/users?search=qz10&pageSize=3", admin);
      ASSERT_EQ(found.status, 200);
      const json foundBody = found.json();
      ASSERT_FALSE(foundBody["items"].empty());
      for (const auto& it : foundBody["items"])
        EXPECT_EQ(call("DELETE", "/users/" + it["id"].dump(), admin).status, 200);
    });
  }
  expectSortedSearchPagesOf7("after writers", searches);
  expectFewReads("after writers");
}

// A dense search asked before its key stands (a writer older than it still
// open) is counted once; the next requests answer its total from that count
// and walk to their page down the users' key, reading a few users, while
// its total and pages stay the whole read's after another connection
// renames employees into and out of it, adds and deletes users; a page far
// into the matches reads them again for its ids.
TEST_F(UsersHttp, ADenseSearchBeforeItsKeyAnswersFromItsCountAndMovesWithWrites) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  // 1,500 users, four in five with a night clerk for employee, every ninth
  // deleted.
  seedClerks(
      1500, [](int i) { return i % 5 != 0; }, [&](int) { return clerk; }, [&](int) { return branch1; },
      [](int i) { return i % 9 == 8; });
  // The seed's touches, dropped by a server's start.
  for (const auto& step : api::readAheadSteps(modules()))
    if (step.name == "dropUnreadSearchTouches") step.run(handler::withApp(ctx, app), db);
  // Open across the requests: the key waits for it.
  db::Tx older = db->begin(ctx, db::TxOptions::read_write());
  const auto expectWholeRead = [&](const std::string& when) {
    const std::vector<int64_t> asc = wholeSearchIds("night", "asc");
    ASSERT_GT(asc.size(), 1000u);
    std::vector<int64_t> desc(asc.rbegin(), asc.rend());
    expectSearchPagesOf23(when, "night", "asc", asc, {1, 2, 30});
    expectSearchPagesOf23(when, "night", "desc", desc, {1, 40});
    const auto r = call("GET", "/users?search=NIGHT&sortBy=name&sortDir=desc", admin);
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(asc.size())) << when << " by name";
    // Far into the matches.
    const auto far = call("GET", "/users?search=night&pageSize=1000&page=2", admin);
    ASSERT_EQ(far.status, 200) << far.res.body;
    EXPECT_EQ(far.json()["totalCount"], static_cast<int64_t>(asc.size())) << when;
    const json farBody = far.json();
    std::vector<int64_t> got;
    for (const auto& it : farBody["items"]) got.push_back(it["id"]);
    EXPECT_EQ(got, std::vector<int64_t>(asc.begin() + 1000, asc.end())) << when;
  };
  // The first page after a count reads a few users: the count read every
  // match.
  const auto expectFewReads = [&](const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::string target = "/users?pageSize=20&search=night&sortDir=" + dir;
      SCOPED_TRACE(when + ": " + target);
      const auto want = static_cast<int64_t>(wholeSearchIds("night", "asc").size());
      const ts::HeldBackground held(app.background);
      const int64_t before = ts::recordReads(db, "user");
      const auto r = call("GET", target, admin);
      ASSERT_EQ(r.status, 200) << r.res.body;
      EXPECT_EQ(r.json()["totalCount"], want);
      EXPECT_LT(ts::recordReads(db, "user") - before, 200);
    }
  };
  ASSERT_EQ(call("GET", "/users?pageSize=20&search=night", admin).status, 200);
  expectFewReads("counted");
  expectWholeRead("counted");
  {
    std::vector<std::jthread> writers;
    writers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Gone {}", i), fmt::format("Night clerk {}", 101 + i)});
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Night owl {}", i), fmt::format("Day clerk {}", 200 + 5 * i)});
      }
    });
    writers.emplace_back([&] {
      const int64_t owl = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Night guard', 0) RETURNING \"accountId\"");
      create(with(userBody("raced1"), "employeeId", owl));
      const auto found = call("GET", "/users?search=night&pageSize=2&sortDir=desc", admin);
      ASSERT_EQ(found.status, 200);
      const json foundBody = found.json();
      ASSERT_FALSE(foundBody["items"].empty());
      for (const auto& it : foundBody["items"])
        EXPECT_EQ(call("DELETE", "/users/" + it["id"].dump(), admin).status, 200);
    });
  }
  expectWholeRead("after writers");
  ASSERT_EQ(call("GET", "/users?pageSize=20&search=night", admin).status, 200);
  expectFewReads("counted again");
  older.rollback();
  app.background.drain();
}

// A dense search read in a sort other than id, or far into its matches,
// keeps its matches in that order while no write the search log tells of
// comes between: its next pages in that sort read the page's users, not
// every user. Its totals and pages stay the whole read's after another
// connection renames employees into and out of it, renames the role and the
// branch its sorts read, adds and deletes users, once its key is kept, and
// once a user is named by the search.
TEST_F(UsersHttp, ADenseSearchKeepsItsOrderForItsPagesAndMovesWithWrites) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  const int64_t archive =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Archive') RETURNING \"userRoleId\"");
  // 1,500 users, four in five with a night clerk for employee, in two roles
  // and two branches; every ninth deleted.
  seedClerks(
      1500, [](int i) { return i % 5 != 0; }, [&](int i) { return i % 3 == 0 ? archive : clerk; },
      [&](int i) { return i % 2 == 0 ? branch1 : branch2; }, [](int i) { return i % 9 == 8; });
  // The seed's touches, dropped by a server's start.
  for (const auto& step : api::readAheadSteps(modules()))
    if (step.name == "dropUnreadSearchTouches") step.run(handler::withApp(ctx, app), db);
  const std::vector<std::string> searches = {"night"};
  // Asked again, a page in each sort reads a few users: the whole read
  // joined and sorted every user, and the matches' union or the walk down
  // the users' key to page 30 read hundreds.
  const auto expectFewReads = [&](const std::string& when) {
    for (const std::string order : {"name", "role", "branch", "department", "id"}) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::string base = "/users?search=night&pageSize=23&sortBy=" + order + "&sortDir=" + dir;
        for (const std::string page : {"2", "30"}) {
          SCOPED_TRACE(when + ": " + base + "&page=" + page);
          ASSERT_EQ(call("GET", base + "&page=" + page, admin).status, 200);
          const ts::HeldBackground held(app.background);
          const int64_t before = ts::recordReads(db, "user");
          const auto r = call("GET", base + "&page=" + page, admin);
          ASSERT_EQ(r.status, 200) << r.res.body;
          EXPECT_EQ(r.json()["items"].size(), 23u);
          EXPECT_LT(ts::recordReads(db, "user") - before, 200);
        }
      }
    }
  };
  expectSortedSearchPagesOf7("counted", searches);
  expectFewReads("counted");
  {
    std::vector<std::jthread> writers;
    // Another connection renames employees into and out of the search, the
    // role and the branch the sorts read, deletes and moves users.
    writers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Gone {}", i), fmt::format("Night clerk {}", 101 + i)});
        exec("UPDATE \"account\" SET \"accountTxt\" = ? WHERE \"accountTxt\" = ?",
             {fmt::format("Night owl {}", i), fmt::format("Day clerk {}", 200 + 5 * i)});
        exec(
            "UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userEmployeeAccountId\" = "
            "(SELECT \"accountId\" FROM \"account\" WHERE \"accountTxt\" = ?)",
            {branch1, fmt::format("Night clerk {}", 301 + 2 * i)});
      }
      exec("UPDATE \"userRole\" SET \"userRoleTxt\" = 'Zulu clerks' WHERE \"userRoleId\" = ?", {clerk});
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'Aardvark' WHERE \"branchId\" = ?", {branch2});
    });
    writers.emplace_back([&] {
      const int64_t owl = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Night guard', 0) RETURNING \"accountId\"");
      create(with(userBody("raced1"), "employeeId", owl));
      const auto found = call("GET", "/users?search=night&pageSize=2&sortBy=role", admin);
      ASSERT_EQ(found.status, 200);
      const json foundBody = found.json();
      ASSERT_FALSE(foundBody["items"].empty());
      for (const auto& it : foundBody["items"])
        EXPECT_EQ(call("DELETE", "/users/" + it["id"].dump(), admin).status, 200);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call("GET", "/users?search=night&sortBy=branch&page=" + std::to_string(i + 1), admin).status, 200);
    });
  }
  expectSortedSearchPagesOf7("after writers", searches);
  expectFewReads("after writers");
  app.background.drain();
  ASSERT_GE(inst.insertID("SELECT COUNT(*) FROM \"keptSearchKey\" WHERE \"keptSearchKeyList\" = 'userSearch'"), 1);
  expectSortedSearchPagesOf7("kept", searches);
  expectFewReads("kept");
  // A user named by the search joins its matches.
  const auto named = call("GET", "/users?search=day&pageSize=1", admin);
  ASSERT_EQ(named.status, 200);
  const json namedBody = named.json();
  ASSERT_EQ(namedBody["items"].size(), 1u);
  const auto renamed =
      call("PUT", "/users/" + namedBody["items"][0]["id"].dump(), admin, with(userBody("Night"), "roleId", archive));
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  expectSortedSearchPagesOf7("a user named so", searches);
}

// A search the rows of one master hold for more than ten thousand users (a
// branch's name, a department every user has, the role most users hold) is
// counted from the users kept per row and the few other rows holding it:
// its first page reads a few users, not every one; in every sort each way,
// on later and last pages, its total and rows are the whole read's (ties by
// id), after another connection moves, adds and deletes users and renames
// a branch, a department and an employee into and out of it, and once its
// key is kept.
TEST_F(UsersHttp, ASearchOneMastersRowsHoldForThousandsCountsTheirKeptUsers) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  const int64_t harbour = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Harbour') RETURNING \"branchId\"");
  const int64_t desk =
      insert("INSERT INTO \"department\" (\"departmentTxt\") VALUES ('Sales harbour desk') RETURNING \"departmentId\"");
  const int64_t master =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Harbour master') RETURNING \"userRoleId\"");
  const int64_t night = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Night') RETURNING \"userRoleId\"");
  linkedProfile(night, "Pilot", "HARBOUR-P");
  // 12,600 users, every ninth deleted: nineteen in twenty in the harbour
  // branch, the others in the main one; a few harbour pilots for employees
  // (in either), harbour masters, night staff (through the role's profile)
  // and at the harbour desk. The signed-in users join the sales
  // departments, so that one of the two holds every live user.
  exec("UPDATE \"user\" SET \"userDepartmentId\" = ?", {department});
  const auth::UserIdentity& identity = *auth::GetUserIdentity();
  const std::string hash = security::hash_password("x");
  {
    db::Tx tx = db->begin(ctx, db::TxOptions::read_write());
    for (int i = 0; i < 12600; ++i) {
      const bool harbourPilot = i % 400 == 0 || i % 401 == 1;
      const int64_t a =
          tx.query_row(ctx,
                       "INSERT INTO \"account\" (\"accountTxt\", \"accountCode\", \"accountType\") "
                       "VALUES (?, ?, 0) RETURNING \"accountId\"",
                       {fmt::format("{} {}", harbourPilot ? "Harbour pilot" : "Staff", i), fmt::format("S-{}", i)})
              ->get_int64(0);
      const auth::PreparedUsername name = identity.PrepareUsername(fmt::format("s{}", i));
      const int64_t role = i % 997 == 3 ? master : i % 1013 == 7 ? night : clerk;
      tx.exec(ctx,
              "INSERT INTO \"user\" (\"userName\", \"userNameLookup\", \"userPassword\", \"userRoleId\", "
              "\"userBranchId\", \"userDepartmentId\", \"userEmployeeAccountId\", \"userIsActive\", "
              "\"userIsDeleted\") VALUES (?, ?, ?, ?, ?, ?, ?, TRUE, ?)",
              {name.encrypted, name.lookup, hash, role, i % 20 == 0 ? branch1 : harbour,
               i % 1009 == 5 ? desk : department, a, i % 9 == 8});
    }
    tx.commit();
  }
  // The counts kept per branch, role and department and the names kept
  // beside the users stand before the searches, as a served database's do.
  for (const auto& [order, sort] : auth::userJoinedSorts()) org::settleJoinedNameLater(ctx, app.background, db, sort);
  app.background.drain();
  ASSERT_TRUE(auth::settleUserNameSort(ctx, db));

  // The whole read: every user joined and tested, in the sort's order, ties
  // by id.
  const auto wholeIds = [&](const std::string& s, const std::string& order, const std::string& dir) {
    return wholeSearchIds(s, dir, order);
  };

  // A branch with pilots, masters, night staff and the desk besides; every
  // live user (the departments); most (the clerks' role).
  const std::vector<std::string> searches = {"harbour", "SALES", "clerk"};
  const auto expectWholeRead = [&](const std::string& when) {
    for (const std::string& s : searches) {
      for (const std::string order : {"id", "name", "role", "branch", "department"}) {
        for (const std::string dir : {"asc", "desc"}) {
          const std::vector<int64_t> want = wholeIds(s, order, dir);
          ASSERT_GT(want.size(), 10000u) << when << " " << s;
          expectSearchPagesOf23(when, s, dir, want, {1, 2, 40, static_cast<int>(want.size() + 22) / 23}, order);
        }
      }
    }
  };
  // A fresh start: the ensures run on its first request.
  db::forgetEnsures();
  ASSERT_EQ(call("GET", "/users?pageSize=1", admin).status, 200);
  // Asked first, each reads a few users: the old count joined and tested
  // every one. So does a sort of the search every live user matches, and
  // the name's order of one a branch holds for all but a few users, at its
  // start and past its first ten thousand rows. The keys they ask for wait.
  app.background.hold();
  for (const std::string target :
       {"/users?pageSize=23&search=harbour", "/users?pageSize=23&search=SALES", "/users?pageSize=23&search=clerk",
        "/users?pageSize=23&search=SALES&sortBy=role&sortDir=desc&page=3",
        "/users?pageSize=23&search=clerk&sortBy=name&page=2", "/users?pageSize=23&search=harbour&sortBy=name",
        "/users?pageSize=23&search=harbour&sortBy=name&sortDir=desc&page=2",
        "/users?pageSize=23&search=harbour&sortBy=name&page=445",
        "/users?pageSize=23&search=harbour&sortBy=name&sortDir=desc&page=445"}) {
    SCOPED_TRACE(target);
    const int64_t before = ts::recordReads(db, "user");
    const auto r = call("GET", target, admin);
    const int64_t read = ts::recordReads(db, "user") - before;
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.json()["items"].size(), 23u);
    EXPECT_LT(read, 2000);
  }
  app.background.release();
  expectWholeRead("counted");
  {
    std::vector<std::jthread> writers;
    // Another connection moves users out of the harbour and into it,
    // deletes some, renames employees and the main branch into the search
    // and the desk out of both searches.
    writers.emplace_back([&] {
      exec(
          "UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userId\" IN (SELECT FIRST 5 \"userId\" FROM \"user\" "
          "WHERE \"userBranchId\" = ? ORDER BY \"userId\" DESC)",
          {branch2, harbour});
      exec(
          "UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userId\" IN (SELECT FIRST 3 \"userId\" FROM \"user\" "
          "WHERE \"userBranchId\" = ? ORDER BY \"userId\")",
          {harbour, branch1});
      exec(
          "UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userId\" IN (SELECT FIRST 4 \"userId\" FROM "
          "\"user\" WHERE \"userBranchId\" = ? AND \"userIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"userId\")",
          {harbour});
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Harbour pilot new' WHERE \"accountTxt\" = 'Staff 20'");
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Staff again' WHERE \"accountTxt\" = 'Harbour pilot 0'");
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'North harbour' WHERE \"branchId\" = ?", {branch2});
      exec("UPDATE \"department\" SET \"departmentTxt\" = 'Desk' WHERE \"departmentId\" = ?", {desk});
    });
    writers.emplace_back([&] {
      const int64_t added = create(with(userBody("added1"), "branchId", harbour));
      create(with(userBody("added2"), "roleId", master));
      const auto found = call("GET", "/users?search=harbour&pageSize=2&sortBy=role", admin);
      ASSERT_EQ(found.status, 200);
      const json foundBody = found.json();
      for (const auto& it : foundBody["items"])
        EXPECT_EQ(call("DELETE", "/users/" + it["id"].dump(), admin).status, 200);
      EXPECT_EQ(call("DELETE", "/users/" + std::to_string(added), admin).status, 200);
    });
  }
  expectWholeRead("after writers");
  app.background.drain();
  handler::settleKeptSearchCount(ctx, db, auth::userSearchKeptCount());
  expectWholeRead("kept");
}

// A search one branch holds for most of its matches, though far from every
// user, sorted by the employee's name: a page near either end walks the
// kept names testing each user, where the old read joined and sorted every
// match; its total and rows stay the whole read's after another connection
// adds, renames, moves and deletes users.
TEST_F(UsersHttp, ADenseSearchByNameReadsAPageNearEitherEndNotEveryMatch) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  const int64_t harbour = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Harbour') RETURNING \"branchId\"");
  // 12,400 users: eight in nine in the harbour, the rest in the main branch
  // (more than the few left out that page as the plain list), night and day
  // clerks' names interleaving the two; every fiftieth deleted.
  seedClerks(
      12400, [](int i) { return i % 2 == 0; }, [&](int) { return clerk; },
      [&](int i) { return i % 9 == 0 ? branch1 : harbour; }, [](int i) { return i % 50 == 49; });
  for (const auto& [order, sort] : auth::userJoinedSorts()) org::settleJoinedNameLater(ctx, app.background, db, sort);
  app.background.drain();
  ASSERT_TRUE(auth::settleUserNameSort(ctx, db));

  const auto expectPages = [&](const std::string& when) {
    for (const std::string dir : {"asc", "desc"}) {
      const std::vector<int64_t> want = wholeSearchIds("harbour", dir, "name");
      ASSERT_GT(want.size(), 10000u) << when;
      const int last = static_cast<int>(want.size() + 22) / 23;
      for (const int page : {1, 2, last - 1, last}) {
        const std::string target =
            fmt::format("/users?search=harbour&sortBy=name&sortDir={}&pageSize=23&page={}", dir, page);
        SCOPED_TRACE(when + ": " + target);
        const ts::HeldBackground held(app.background);
        const int64_t before = ts::recordReads(db, "user");
        const auto r = call("GET", target, admin);
        const int64_t read = ts::recordReads(db, "user") - before;
        ASSERT_EQ(r.status, 200) << r.res.body;
        const json body = r.json();
        EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
        std::vector<int64_t> got;
        for (const auto& it : body["items"]) got.push_back(it["id"]);
        const size_t from = static_cast<size_t>(page - 1) * 23;
        EXPECT_EQ(got, std::vector<int64_t>(want.begin() + from, want.begin() + std::min(from + 23, want.size())));
        EXPECT_LT(read, 1000);
      }
    }
  };
  db::forgetEnsures();
  ASSERT_EQ(call("GET", "/users?pageSize=1", admin).status, 200);
  expectPages("first asks");
  {
    // Another connection: a new harbour user first by name, an employee
    // renamed to the front and one to the end, a user moved out and one
    // deleted.
    std::jthread writer([&] {
      const int64_t aaron = insert(
          "INSERT INTO \"account\" (\"accountTxt\", \"accountType\") VALUES ('Aaron', 0) RETURNING \"accountId\"");
      create(with(with(userBody("aaron"), "employeeId", aaron), "branchId", harbour));
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Abel' WHERE \"accountTxt\" = 'Night clerk 1000'");
      exec("UPDATE \"account\" SET \"accountTxt\" = 'Zed' WHERE \"accountTxt\" = 'Day clerk 1001'");
      exec(
          "UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userEmployeeAccountId\" = "
          "(SELECT \"accountId\" FROM \"account\" WHERE \"accountTxt\" = 'Day clerk 1003')",
          {branch1});
      exec(
          "UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userEmployeeAccountId\" = "
          "(SELECT \"accountId\" FROM \"account\" WHERE \"accountTxt\" = 'Day clerk 1')");
    });
  }
  // The first search after the writes pays for what they logged, in any
  // sort; the pages are timed after it.
  ASSERT_EQ(call("GET", "/users?search=harbour&pageSize=1", admin).status, 200);
  expectPages("after writes");
}

// A page far down in id order reads its users from their block of ids, not
// every user before it: the plain list, a search one branch holds for
// thousands (with a few others besides) and one all but a few match, and
// the plain list by role, branch and department (each name's users by id),
// each way. Pages on either side of the first block, far down, the last and one
// past it are the whole read's, first asked and after another connection
// adds, moves and deletes users and renames a branch into the search.
TEST_F(UsersHttp, AFarPageByIdReadsFromItsBlockOfIdsNotEveryUserBefore) {
  const auto& ctx = inst.ctx();
  const auto db = inst.db();
  auth::ensureUserSearchCounts(ctx, db);
  makeMasterTextIndexes();
  const int64_t harbour = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Harbour') RETURNING \"branchId\"");
  const int64_t master =
      insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Harbour master') RETURNING \"userRoleId\"");
  const int64_t teller = insert("INSERT INTO \"userRole\" (\"userRoleTxt\") VALUES ('Teller') RETURNING \"userRoleId\"");
  // 12,400 users: six in seven in the harbour, the rest in the main branch,
  // tellers but for a few harbour masters in either; every fiftieth deleted.
  seedClerks(
      12400, [](int i) { return i % 2 == 0; }, [&](int i) { return i % 97 == 5 ? master : teller; },
      [&](int i) { return i % 7 == 0 ? branch1 : harbour; }, [](int i) { return i % 50 == 49; });
  for (const auto& [order, sort] : auth::userJoinedSorts()) org::settleJoinedNameLater(ctx, app.background, db, sort);
  auth::settleUserIdBlocksLater(ctx, app.background, db);
  app.background.drain();

  const auto liveIds = [&](const std::string& dir) {
    std::vector<int64_t> ids;
    db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    for (db::Rows r = tx.query(ctx,
                               "SELECT \"userId\" FROM \"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE "
                               "ORDER BY \"userId\" " +
                                   dir);
         r.next();)
      ids.push_back(r.get_int64(0));
    tx.commit();
    return ids;
  };
  const auto expectPages = [&](const std::string& when, bool bounded) {
    // The plain list by a master's name too: its groups go by id.
    for (const auto& [s, order] : std::vector<std::pair<std::string, std::string>>{
             {"", "id"}, {"harbour", "id"}, {"teller", "id"}, {"", "role"}, {"", "branch"}, {"", "department"}}) {
      for (const std::string dir : {"asc", "desc"}) {
        const std::vector<int64_t> want = s.empty() && order == "id" ? liveIds(dir) : wholeSearchIds(s, dir, order);
        ASSERT_GT(want.size(), 10000u) << when << " " << s;
        const int last = static_cast<int>(want.size() + 22) / 23;
        const std::vector<int> pages = {44, 46, 300, last - 1, last, last + 1};
        // Read first, each page alone (what it leaves the background to do
        // waits), then against the whole read.
        if (bounded) app.background.hold();
        for (const int page : pages) {
          if (!bounded) break;
          const std::string target = fmt::format("/users?search={}&sortBy={}&sortDir={}&pageSize=23&page={}",
                                                 ts::urlEncoded(s), order, dir, page);
          const int64_t before = ts::recordReads(db, "user", true);
          ASSERT_EQ(call("GET", target, admin).status, 200) << target;
          EXPECT_LT(ts::recordReads(db, "user", true) - before, 2500) << when << ": " << target;
        }
        if (bounded) app.background.release();
        expectSearchPagesOf23(when, s, dir, want, pages, order);
      }
    }
  };
  // A fresh start: the ensures run on its first request.
  db::forgetEnsures();
  ASSERT_EQ(call("GET", "/users?pageSize=1", admin).status, 200);
  expectPages("first asks", true);
  {
    // Another connection: users added in the harbour and the main branch,
    // some moved out of the harbour, some deleted, the north branch renamed
    // into the search.
    std::jthread writer([&] {
      create(with(userBody("added1"), "branchId", harbour));
      create(with(userBody("added2"), "branchId", branch2));
      exec(
          "UPDATE \"user\" SET \"userBranchId\" = ? WHERE \"userId\" IN (SELECT FIRST 30 \"userId\" FROM \"user\" "
          "WHERE \"userBranchId\" = ? ORDER BY \"userId\" DESC)",
          {branch2, harbour});
      exec(
          "UPDATE \"user\" SET \"userIsDeleted\" = TRUE WHERE \"userId\" IN (SELECT FIRST 40 \"userId\" FROM "
          "\"user\" WHERE \"userIsDeleted\" IS DISTINCT FROM TRUE AND \"userId\" > ? ORDER BY \"userId\")",
          {adminID + 3000});
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'North harbour' WHERE \"branchId\" = ?", {branch2});
    });
  }
  expectPages("after writes", false);
  app.background.drain();
  expectPages("settled", true);
}
