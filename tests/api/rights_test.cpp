// Who may call each protected row: the rows' declarations, the allowed
// menu entries of a session, and the rights stage swept over the whole route
// table through the real router, with the rows' handlers replaced by an echo
// (the wrappers, the route policy and the rights stage stay).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "auth/activity_kits.hpp"
#include "auth/capability_manifest.hpp"
#include "auth/menu_scope.hpp"
#include "auth/permission_epoch.hpp"
#include "auth/role_menus.hpp"
#include "core/env.hpp"
#include "db/querier.hpp"
#include "installation/install_settings.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
namespace ts = qorvan::testsupport;

namespace {

using handler::Route;

std::set<std::string> knownMenuIDs() {
  const auto& ids = auth::allMenuIDs();
  return {ids.begin(), ids.end()};
}

TEST(RouteRights, EveryProtectedRowDeclaresWhoMayCallIt) {
  const auto rows = api::protectedRouteRows(api::serverModules());
  // A floor on the table's size, so that the loop below cannot pass by running over an empty or
  // nearly empty table.
  ASSERT_GT(rows.size(), 500u);
  const auto known = knownMenuIDs();
  int open = 0;
  for (const auto& r : rows) {
    const std::string row = r.method + " " + r.path;
    EXPECT_TRUE(r.rights.declared) << row << " declares no rights";
    // A declaration must also say something: open to all, at least one menu entry, or at least one
    // token.
    EXPECT_TRUE(r.rights.open || !r.rights.menus.empty() || !r.rights.tokens.empty()) << row;
    // Signing out is the one write every session may do.
    if (r.method != "GET" && row != "POST /auth/logout") {
      EXPECT_FALSE(r.rights.open) << row << ": a write is never open";
    }
    for (const auto& m : r.rights.menus) EXPECT_TRUE(known.count(m)) << row << ": no menu entry " << m;
    if (r.rights.open) ++open;
  }
  // Keeps "open" the exception. The division is on integers: with 600 rows the limit is 200, so at
  // most 199 may be open.
  EXPECT_LT(open, static_cast<int>(rows.size()) / 3);
}

TEST(RouteRights, RulesResolveByRowThenLongestPath) {
  // A third member answers for GET in place of the second: GET /a is open while PUT /a/:id needs
  // "x". A rule with a method beats a plain path, so POST /a/:id/post gives "z", and the longer
  // path wins, so /a/b/c gives "y" and not "x". Paths match by whole segments: /abc falls under
  // neither /a nor /ab and stays undeclared.
  const std::vector<handler::RightsRule> rules = {
      {"/a", handler::Menus({"x"}), handler::OpenToSignedIn()},
      {"/a/b", handler::Menus({"y"})},
      {"POST /a/:id/post", handler::Menus({"z"})},
      {"/ab", handler::Tokens({"t"})},
  };
  struct Case {
    const char* method;
    const char* path;
    bool declared, open;
    std::vector<std::string> menus;
  } cases[] = {
      {"GET", "/a", true, true, {}},         {"GET", "/a/:id", true, true, {}},
      {"PUT", "/a/:id", true, false, {"x"}}, {"POST", "/a/:id/post", true, false, {"z"}},
      {"GET", "/a/b/c", true, false, {"y"}}, {"GET", "/abc", false, false, {}},
      {"GET", "/ab", true, false, {}},
  };
  for (const auto& c : cases) {
    // The handler can be null because only the method and path are matched here; nothing is
    // called.
    Route row{handler::Layer::Protected, c.method, c.path, nullptr};
    const auto got = handler::rightsOf(rules, row);
    EXPECT_EQ(got.declared, c.declared) << c.method << " " << c.path;
    EXPECT_EQ(got.open, c.open) << c.method << " " << c.path;
    EXPECT_EQ(got.menus, c.menus) << c.method << " " << c.path;
  }
}

session::UserInfo userWith(std::vector<std::string> tokens) {
  session::UserInfo u;
  u.ID = 9;
  u.Tokens = std::move(tokens);
  return u;
}

TEST(MenuScope, AllowedEntriesFollowRoleTokensAndActivity) {
  const auto leaves = auth::loadCapabilityManifestLeaves();
  // Three states are told apart below: no role at all (nullopt), a role that sees everything
  // (true), and a role held to its list (false). An empty list beside true therefore does not mean
  // "nothing".
  const auth::RoleMenuState unrestricted{true, {}};
  // "building-types" is on the list on purpose: the sales activity must hide it although the role
  // names it, and the hospital activity must show it.
  const auth::RoleMenuState salesDesk{false, {"sales-invoice-list", "sales-pos", "building-types"}};
  // Ids in "in" must be allowed and ids in "out" must not. An entry named in neither is not
  // checked, so a case can pass while the set holds more.
  struct Case {
    const char* name;
    session::UserInfo user;
    std::optional<auth::RoleMenuState> role;
    const char* activity;
    std::vector<std::string> in, out;
  } cases[] = {
      {"no role, no tokens: nothing",
       userWith({}),
       std::nullopt,
       "sales",
       {},
       {"sales-invoice-list", "home", "tax-definitions"}},
      {"no role: only what the tokens open",
       userWith({"delivery.view", "delivery.assign"}),
       std::nullopt,
       "restaurant",
       {"delivery-board", "cod-variance-report"},
       {"tax-definitions", "currency-list", "branch-list"}},
      {"an unrestricted role sees every entry without a requirement",
       userWith({}),
       unrestricted,
       "sales",
       {"tax-definitions", "journal-list", "home"},
       {"admissions", "user-list", "building-types"}},
      {"a restricted list keeps its entries and the fixed ones",
       userWith({}),
       salesDesk,
       "sales",
       {"sales-invoice-list", "sales-pos", "home", "menu-favorites", "about-version"},
       {"journal-list", "tax-definitions", "building-types"}},
      {"the activity shows the facilities screens", userWith({}), salesDesk, "hospital", {"building-types"}, {}},
      {"a held token still needs the role's list", userWith({"hospital.admit"}), salesDesk, "hospital", {}, {"admissions"}},
      {"prefix tokens open their entries",
       userWith({"maintenance.*"}),
       std::nullopt,
       "salesMaintenance",
       {"maintenance-ticket-list", "maintenance-reports"},
       {"sales-invoice-list"}},
      {"the workshop is only for its activity",
       userWith({"maintenance.*"}),
       std::nullopt,
       "sales",
       {},
       {"maintenance-ticket-list"}},
  };
  for (const auto& c : cases) {
    const auto set = auth::allowedMenuIDs(leaves, c.user, c.role, c.activity);
    for (const auto& id : c.in) EXPECT_TRUE(set.count(id)) << c.name << ": " << id;
    for (const auto& id : c.out) EXPECT_FALSE(set.count(id)) << c.name << ": " << id;
  }
  // The first case only rules out three ids. This one demands that a user with no role and no
  // tokens gets no entry whatever.
  EXPECT_TRUE(auth::allowedMenuIDs(leaves, userWith({}), std::nullopt, "sales").empty());
}

// Tests the activity filter alone, with no role or tokens in play. The "anything" case shows that
// an entry not tied to an activity is allowed even under an activity name that does not exist.
TEST(MenuScope, ActivityRules) {
  struct Case {
    const char* id;
    const char* activity;
    bool allowed;
  } cases[] = {
      {"work-shift-list", "hospital", true},
      {"service-department-list", "sales", true},
      {"service-department-list", "clinics", true},
      {"drug-doses", "hospital", true},
      {"drug-doses", "sales", false},
      {"pharmacy-orders", "hospital", true},
      {"building-types", "sales", false},
      {"building-types", "hospital", true},
      {"pos-cart-notes", "restaurant", true},
      {"pos-cart-notes", "sales", false},
      {"service-list", "pharmacy", false},
      {"service-list", "clinics", true},
      {"sales-invoice-list", "anything", true},
      {"device-types", "salesMaintenance", true},
      {"device-types", "medical", false},
      {"reception", "medical", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth::activityAllowsMenu(c.id, c.activity), c.allowed) << c.id << " " << c.activity;
}

// Echoes what reached the handler.
void echo(http::Ctx& c) {
  nlohmann::json j{{"status", "ok"}, {"query", c.req().query}, {"body", c.req().body}};
  c.json(200, j);
}

// Changes only the handlers of protected rows; their guards and rights stay as declared. A 200
// from echo therefore means that each stage before the handler let the request through, and no
// real handler runs during a sweep.
api::Modules echoModules() {
  api::Modules ms = api::serverModules();
  for (auto& m : ms) {
    for (auto& r : m.routes) {
      if (r.layer == handler::Layer::Protected) r.handler = echo;
    }
  }
  return ms;
}

// The row's path with every ":name" segment set to value.
std::string target(const std::string& path, const std::string& value = "1") {
  std::string out = "/api/v1";
  size_t i = 0;
  // Each pass takes one segment together with its leading slash. The search starts at i + 1 to
  // step over that slash, and the last segment runs to the end of the path.
  while (i < path.size()) {
    size_t next = path.find('/', i + 1);
    if (next == std::string::npos) next = path.size();
    const std::string seg = path.substr(i, next - i);
    // seg[0] is the slash, so a parameter has its colon at seg[1]. "/journals/:id/post" becomes
    // "/api/v1/journals/1/post".
    out += seg.size() > 1 && seg[1] == ':' ? "/" + value : seg;
    i = next;
  }
  return out;
}

// The sales invoice screens.
const std::vector<std::string> kSalesInvoiceScreens = {"sales-invoice-list", "sales-pos",         "sales-installments",
                                                       "sales-returns",      "sales-debit-notes", "sales-deliveries"};

class RightsSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The router serves the echo copy, while the expectations are read from the declared table.
    // Both start from serverModules, so each row in rows has its counterpart in the router.
    router = api::NewRouter(app, false, echoModules());
    rows = api::protectedRouteRows(api::serverModules());
  }

  // Needs the router from SetUp, since the sign-in goes through it.
  std::string signIn(const std::string& name, ts::NewUser u) { return ts::addSignedInUser(*router, inst, name, u); }

  ts::Reply call(const std::string& token, const std::string& method, const std::string& target,
                 const std::string& body = {}) {
    ts::Call c{.method = method, .target = target};
    c.headers.push_back({"Authorization", "Bearer " + token});
    // A write always carries a JSON body, "{}" when the caller gives none, so that a refusal is
    // not about a missing body. A body passed with GET is dropped.
    if (method != "GET") {
      c.body = body.empty() ? "{}" : body;
      c.headers.push_back({"Content-Type", "application/json"});
    }
    return ts::serve(*router, c);
  }
  // Joins the status and the message, as in "403 branchScopeMismatch", so that one comparison
  // checks both and a 403 from another stage is not taken for the expected one.
  static std::string refusal(const ts::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }

  // Every ready-made role of every activity, each with a member signed in
  // while its activity is the installation's; the number of members.
  int forEachKitMember(const std::function<void(const char* activity, const auth::KitRoleSeed&, const std::string&)>& f) {
    int users = 0;
    for (const char* activity : {"sales", "restaurant", "pharmacy", "clinics", "hospital", "salesMaintenance"}) {
      // The order matters: the activity is stored, its kit is put in place, and only then are the
      // kit's roles looked up by name and given members. f runs before the next activity replaces
      // this one, so its calls are judged under the activity it is told.
      setup::installsettings::SetSystemActivity(inst.ctx(), inst.db(), activity);
      auth::EnsureActivityPermissionKit(inst.ctx(), inst.db(), activity);
      for (const auto& kit : auth::kitRolesForActivity(activity)) {
        const auto roleID = auth::lookupUserRoleIDByTxt(inst.ctx(), db::Querier(inst.db()), kit.NameAr);
        EXPECT_TRUE(roleID) << kit.NameAr;
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // int, so a missing role is reported above and skipped here before the optional is read.
        if (!roleID) continue;
        // The counter runs on across the activities, so sign-in names stay unique (kit1, kit2 and
        // so on) within the one installation.
        f(activity, kit, signIn("kit" + std::to_string(++users), {.roleID = *roleID}));
      }
    }
    return users;
  }

  // With the route policy off, a 403 in these tests comes from a row's wrappers or from the rights
  // and branch stages. It is declared first, so the setting is in place before app is built and
  // lasts until the other members are gone.
  core::env::ScopedSet policyOff{"QORVAN_ROUTE_POLICY_MODE", std::string("off")};
  api::App app;
  // Holds on to app and is used by the sign-ins, so it stands after app; the router follows both
  // and is destroyed before them.
  ts::SignInInstall inst{app};
  std::unique_ptr<http::Router> router;
  std::vector<Route> rows;
};

// False when either list is empty, so a row that declares only tokens never counts as one of the
// desk's screens.
bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

TEST_F(RightsSweep, FourUsersOverTheRouteTable) {
  // The three users differ only in their role: one with full access, one with no role at all, and
  // one whose role lists just the sales invoice screens.
  const std::string full = signIn("full", {.roleID = ts::addRole(inst, "Owners", true), .branchID = 1});
  const std::string none = signIn("none", {});
  const std::string desk = signIn("desk", {.roleID = ts::addMenuRole(inst, "Sales desk", kSalesInvoiceScreens)});
  for (const auto& r : rows) {
    const std::string row = r.method + " " + r.path;
    const std::string t = target(r.path);
    // Asks only that the answer is not 403, on guarded rows too: full access has to pass the
    // wrappers as well as the rights stage.
    EXPECT_NE(call(full, r.method, t).status, 403) << "full access: " << row;

    const auto n = call(none, r.method, t);
    if (r.rights.open) {
      // An open row's own wrappers still decide.
      if (r.guards.empty()) {
        EXPECT_EQ(n.status, 200) << "no role: " << row << " " << n.res.body;
      }
    } else {
      EXPECT_EQ(n.status, 403) << "no role: " << row;
    }

    const auto d = call(desk, r.method, t);
    // A row without guards that is open or shares a screen with the desk must let it in. A closed
    // row that declares no tokens must refuse it otherwise, even a guarded row that shares a
    // screen, because the desk's role brings no tokens. Guarded open rows and the remaining rows
    // with tokens are left undecided.
    if (r.guards.empty() && (r.rights.open || intersects(r.rights.menus, kSalesInvoiceScreens))) {
      EXPECT_NE(d.status, 403) << "sales desk: " << row << " " << d.res.body;
    } else if (r.rights.tokens.empty() && !r.rights.open) {
      EXPECT_EQ(d.status, 403) << "sales desk: " << row;
    }
  }
  // The sweep takes its expectations from the declarations, so a row that listed a sales screen by
  // mistake would still agree with itself. These requests are written out by hand and would catch
  // that.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/v1/journals/1/post"},
                                                        {"PUT", "/api/v1/taxes/1"},
                                                        {"POST", "/api/v1/purchase-invoices/1/post"},
                                                        {"PUT", "/api/v1/install/system-activity"},
                                                        {"GET", "/api/v1/reports/trial-balance"}}) {
    EXPECT_EQ(refusal(call(desk, method, path)), "403 forbiddenOperation") << method << " " << path;
  }
  EXPECT_EQ(call(desk, "POST", "/api/v1/sales-invoices/1/post").status, 200);
}

TEST_F(RightsSweep, BranchBoundUserNamesNoOtherBranch) {
  // The role has every menu so that screens are no reason for a refusal; what is left to test is
  // the branch, which is fixed at 1.
  const std::string bound = signIn("bound", {.roleID = ts::addEveryMenuRole(inst, "Clerks"), .branchID = 1});
  // Each row under an activity that shows one of its screens.
  std::string shown;
  // Takes the first activity in the list that shows one of the row's screens. If none does, as for
  // a row without menus, the current activity stays.
  const auto showScreensOf = [&](const Route& r) {
    for (const char* a : {"sales", "restaurant", "pharmacy", "hospital", "salesMaintenance"}) {
      for (const auto& m : r.rights.menus) {
        if (!auth::activityAllowsMenu(m, a)) continue;
        // Consecutive rows often share an activity, so the setting is written only when it
        // changes. The epoch is bumped after the write, because the bound user's session was
        // opened under an earlier activity and goes on being used.
        if (shown != a) {
          setup::installsettings::SetSystemActivity(inst.ctx(), inst.db(), a);
          auth::permissionepoch::Bump();
          shown = a;
        }
        return;
      }
    }
  };
  int scoped = 0;
  for (const auto& r : rows) {
    // Guarded rows are left out because their wrappers could refuse the user for reasons other
    // than the branch.
    if (!r.rights.branchScoped || !r.guards.empty()) continue;
    ++scoped;
    showScreensOf(r);
    const std::string row = r.method + " " + r.path;
    const std::string t = target(r.path);
    if (r.method == "GET") {
      // A read that names another branch is refused, and one that names none is narrowed to the
      // user's own: echo returns the query the handler received, and it must hold branchId=1
      // though the request had no query.
      EXPECT_EQ(refusal(call(bound, "GET", t + "?branchId=2")), "403 branchScopeMismatch") << row;
      const auto own = call(bound, "GET", t);
      // Stops the test at the first failure, since the next line reads the query out of the echoed
      // body.
      ASSERT_EQ(own.status, 200) << row << " " << own.res.body;
      EXPECT_NE(own.json().value("query", "").find("branchId=1"), std::string::npos) << row;
    } else {
      // A write can name a branch in its body or in its query. Each is tried alone, so a check
      // that covered just one of them would fail here. The last call shows that naming the user's
      // own branch is accepted.
      EXPECT_EQ(refusal(call(bound, r.method, t, R"({"branchId":2})")), "403 branchScopeMismatch") << row;
      EXPECT_EQ(refusal(call(bound, r.method, t + "?branchId=2")), "403 branchScopeMismatch") << row;
      EXPECT_EQ(call(bound, r.method, t, R"({"branchId":1})").status, 200) << row;
    }
  }
  EXPECT_GT(scoped, 100);
}

// Every write row of the document subsystems (13 to 23) names who may
// call it, and a user whose role has no menus and whose profile has no
// token reaches none of them. The rows and what opens them go to the
// test's output.
TEST_F(RightsSweep, DocumentWriteRowsNeedRights) {
  // The role exists but lists no menus, and the profile row is inserted for this test without any
  // token. This differs from a user with no role: both sources of rights are present and empty.
  const std::string bare = signIn(
      "bare",
      {.roleID = ts::addMenuRole(inst, "Just made", {}),
       .permissionID = inst.insertID(
           "INSERT INTO \"userPermission\" (\"userPermissionTxt\") VALUES ('Nothing') RETURNING \"userPermissionId\"")});
  int writes = 0;
  // Goes through the modules rather than the flat rows because the subsystem number belongs to the
  // module. The rights are therefore resolved here from the module's own rules.
  for (const auto& m : api::serverModules()) {
    if (m.subsystem < 13 || m.subsystem > 23) continue;
    for (const auto& route : m.routes) {
      if (route.layer != handler::Layer::Protected) continue;
      const handler::Rights rights = handler::rightsOf(m.rights, route);
      const std::string row = route.method + " " + route.path;
      std::string who;
      for (const auto& e : rights.menus) who += " " + e;
      for (const auto& t : rights.tokens) who += " token:" + t;
      std::cout << m.subsystem << " | " << row << " |" << (rights.open ? " everyone" : who) << "\n";
      EXPECT_TRUE(rights.declared) << row;
      // Reads are printed and must be declared, but they may be open, so the checks below and the
      // count are for writes alone.
      if (route.method == "GET") continue;
      ++writes;
      EXPECT_FALSE(rights.open) << "a write open to every signed-in user: " << row;
      EXPECT_EQ(call(bare, route.method, target(route.path)).status, 403) << "no rights: " << row;
    }
  }
  EXPECT_GT(writes, 250);
}

// Every row of a document that has a branch goes through the branch stage,
// and so does every row below it.
TEST(RouteRights, BranchDocumentsHaveABranchStage) {
  const std::vector<std::string> documents = {"/admissions",
                                              "/visit-episodes",
                                              "/surgical-cases",
                                              "/admission-deposits",
                                              "/er-visits",
                                              "/mar-administrations",
                                              "/mar-medication-plans",
                                              "/mar-due-doses",
                                              "/patient-consents",
                                              "/blood-transfusions",
                                              "/pharmacy-orders",
                                              "/lab-orders",
                                              "/diet-orders",
                                              "/cssd-orders",
                                              "/pos/cash-sessions",
                                              "/reception-bookings",
                                              "/sales-invoices",
                                              "/purchase-invoices",
                                              "/journals"};
  std::map<std::string, int> seen;
  for (const auto& r : api::protectedRouteRows(api::serverModules())) {
    for (const auto& d : documents) {
      // rfind with position 0 is a prefix test. The added slash keeps it to whole segments:
      // "/journals" takes "/journals/:id/post" but would not take a path such as
      // "/journals-archive".
      if (r.path != d && r.path.rfind(d + "/", 0) != 0) continue;
      ++seen[d];
      EXPECT_TRUE(r.rights.branchScoped) << r.method << " " << r.path;
    }
  }
  // Each document must match at least one row, or a renamed path would drop out of the check
  // unnoticed. For a document never counted, seen[d] creates a 0 and the test fails.
  for (const auto& d : documents) EXPECT_GT(seen[d], 0) << d;
}

// A row on one document (its id in the path) meets the document's branch in
// the branch stage, before its handler reads the body: the table says which
// rows hold which document and what another branch's answers.
TEST(RouteRights, DocumentRowsCheckTheDocumentsBranchFirst) {
  struct Family {
    std::string prefix, table;
    std::string code;  // another branch's document, unless the row says its own
  };
  const std::vector<Family> families = {
      {"/dining-visits", "diningTableVisit", "notFound"},
      {"/maintenance-requests", "maintenanceRequest", "forbiddenOperation"},
  };
  // Keyed by method and path, and looked up before the family's code: POST
  // /dining-visits/:id/checks must answer "visitNotFound", while the other writes under
  // /dining-visits/:id must answer "notFound".
  const std::map<std::string, std::string> ownCodes = {{"POST /maintenance-requests/:id/dispatch",
                                                        "requestBranchMismatch"},
                                                       {"POST /dining-visits/:id/checks", "visitNotFound"}};
  std::map<std::string, int> seen;
  for (const auto& r : api::protectedRouteRows(api::serverModules())) {
    // A read carries no body: its handler refuses another branch's document.
    if (r.path.find("/:id") == std::string::npos || r.method == "GET") continue;
    for (const auto& f : families) {
      // Takes both the row on the document itself and the rows below it. Rows outside the two
      // families are passed over.
      if (r.path.rfind(f.prefix + "/:id", 0) != 0) continue;
      const std::string row = r.method + " " + r.path;
      ++seen[f.prefix];
      EXPECT_TRUE(r.rights.branchScoped) << row;
      EXPECT_EQ(r.rights.documentTable, f.table) << row;
      const auto own = ownCodes.find(row);
      EXPECT_EQ(r.rights.otherBranchCode, own == ownCodes.end() ? f.code : own->second) << row;
    }
  }
  // Each family needs at least three matching writes, so a changed prefix cannot leave the loop
  // with nothing to check.
  for (const auto& f : families) EXPECT_GT(seen[f.prefix], 2) << f.prefix;
}

// A create of the ward whose body names an admission, an episode, a case or
// a booking checks that document's branch: every create row under the
// ward's documents says which members of its body name one (none for those
// that make their own episode or name a patient alone).
TEST(RouteRights, WardCreatesCheckTheBranchOfWhatTheirBodyNames) {
  // An empty set is a statement too: the row is known and must declare no body documents. The
  // comparison below is exact, so a member missing from the declaration fails just as an extra one
  // does.
  const std::map<std::string, std::set<std::string>> named = {
      {"POST /admissions", {"receptionBookingId"}},
      {"POST /admissions/accrue-nights-batch", {}},
      {"POST /surgical-cases", {"episodeId"}},
      {"POST /admission-deposits", {"admissionId", "episodeId"}},
      {"POST /mar-administrations", {"admissionId", "episodeId"}},
      {"POST /mar-medication-plans", {"admissionId", "episodeId"}},
      {"POST /patient-consents", {"episodeId"}},
      {"POST /blood-transfusions", {"episodeId"}},
      {"POST /diet-orders", {"admissionId"}},
      {"POST /cssd-orders", {"surgicalCaseId"}},
      {"POST /er-visits", {}},
      {"POST /pharmacy-orders", {}},
      {"POST /lab-orders", {}},
      {"POST /care-packages/:id/apply", {"admissionId", "episodeId"}},
      {"POST /clinical-exams", {"receptionBookingId"}},
  };
  const std::vector<std::string> ward = {"/admissions",       "/surgical-cases",      "/admission-deposits",
                                         "/er-visits",        "/mar-administrations", "/mar-medication-plans",
                                         "/patient-consents", "/blood-transfusions",  "/pharmacy-orders",
                                         "/lab-orders",       "/diet-orders",         "/cssd-orders"};
  std::set<std::string> seen;
  for (const auto& r : api::protectedRouteRows(api::serverModules())) {
    const std::string row = r.method + " " + r.path;
    // A create is a POST with no parameter in its path, at or below a ward path, so
    // "/admissions/accrue-nights-batch" counts. "/care-packages/:id/apply" and "/clinical-exams"
    // do not, and are checked only because they are listed above.
    const bool create = r.method == "POST" && r.path.find(':') == std::string::npos &&
                        std::any_of(ward.begin(), ward.end(),
                                    [&](const std::string& d) { return r.path == d || r.path.rfind(d + "/", 0) == 0; });
    const auto it = named.find(row);
    // An unlisted row fails only if it is a create of the ward, so a new one has to be added to
    // the list before this test passes.
    if (it == named.end()) {
      EXPECT_FALSE(create) << row << " does not say what its body names";
      continue;
    }
    seen.insert(row);
    std::set<std::string> declared;
    for (const auto& d : r.rights.bodyDocuments) declared.insert(d.key);
    EXPECT_EQ(declared, it->second) << row;
    // The branch of a named document is checked in the branch stage, so a row that names one must
    // be branch scoped. The reverse is not asked.
    EXPECT_TRUE(declared.empty() || r.rights.branchScoped) << row;
  }
  // Catches entries whose row was renamed or removed; the loop above would simply never meet them.
  for (const auto& [row, keys] : named) EXPECT_TRUE(seen.count(row)) << row << " is not in the table";
}

// The ready-made roles of every activity reach each screen they saw before
// (an unrestricted role: every entry its tokens and the activity show).
TEST_F(RightsSweep, ActivityKitsReachTheirScreens) {
  const auto leaves = auth::loadCapabilityManifestLeaves();
  // Holds pointers into the fixture's rows, which must not be changed while the map is in use. A
  // row with several screens is listed under each of them.
  std::map<std::string, std::vector<const Route*>> rowsOfMenu;
  for (const auto& r : rows) {
    if (!r.guards.empty()) continue;
    for (const auto& m : r.rights.menus) rowsOfMenu[m].push_back(&r);
  }
  const int users = forEachKitMember([&](const char* activity, const auth::KitRoleSeed& kit, const std::string& token) {
    // The tokens sign-in gave the kit's member.
    session::UserInfo u;
    // Only the tokens are copied from the live session; the other fields keep their defaults.
    // Empty tokens would make the checks below nearly meaningless, so they are reported first.
    u.Tokens = app.sessions.Validate(token).view.User.Tokens;
    EXPECT_FALSE(u.Tokens.empty()) << kit.NameAr;
    for (const auto& leaf : leaves) {
      // Worked out from the entry's token requirement and the activity, never from the role's menu
      // list. A kit whose list lacks a screen that its tokens open is therefore found here instead
      // of being excused.
      const bool sawBefore = (auth::requiredMenuTokens(leaf).empty() || auth::menuLeafAllowedByTokens(leaf, u)) &&
                             auth::activityAllowsMenu(leaf.MenuID, activity);
      if (!sawBefore) continue;
      // A screen without unguarded rows gets an empty list from operator[], and nothing is called
      // for it.
      for (const Route* r : rowsOfMenu[leaf.MenuID]) {
        EXPECT_NE(call(token, r->method, target(r->path)).status, 403)
            << activity << " kit " << kit.NameAr << " screen " << leaf.MenuID << ": " << r->method << " " << r->path;
      }
    }
  });
  EXPECT_GT(users, 15);
}

// The rows each ready-made role reaches and those it is refused (the whole
// table was open to it before rows declared their rights): every kit
// reaches more than the open rows, and both lists go to the test's output.
TEST_F(RightsSweep, ActivityKitsRowsReached) {
  std::vector<const Route*> plain;
  int open = 0;
  for (const auto& r : rows) {
    if (!r.guards.empty()) continue;
    plain.push_back(&r);
    if (r.rights.open) ++open;
  }
  const int users = forEachKitMember([&](const char* activity, const auth::KitRoleSeed& kit, const std::string& token) {
    std::vector<std::string> reached, refused;
    for (const Route* r : plain) {
      // Open rows go into neither list, and every other row goes into exactly one, by whether the
      // answer is 403. The two lists together hold plain.size() - open rows.
      if (r->rights.open) continue;
      (call(token, r->method, target(r->path)).status != 403 ? reached : refused).push_back(r->method + " " + r->path);
    }
    EXPECT_FALSE(reached.empty()) << activity << " kit " << kit.NameAr << " reaches only the open rows";
    // With 500 unguarded rows of which 100 are open, the line reads "of 400 rows besides the 100
    // open". The subtraction cannot wrap, since open counts a part of plain.
    std::string line = std::string(activity) + " | " + std::string(kit.NameAr) + " | " +
                       std::string(kit.Permission.TemplateCode) + " | reaches " + std::to_string(reached.size()) +
                       " of " + std::to_string(plain.size() - open) + " rows besides the " + std::to_string(open) +
                       " open; refused:";
    // Every other row is reached: the refused ones are the shorter list.
    for (const auto& r : refused) line += "\n    " + r;
    std::cout << line << "\n";
  });
  // Guards against an empty run: if the kits yielded no members, the checks inside the callback
  // would never be made.
  EXPECT_GT(users, 15);
}

}  // namespace
