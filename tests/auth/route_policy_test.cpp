/*
 * Checks how a request's method and path become a required token, and how that token, the mode and
 * the wave switches lead to allow, audit or deny. The gate table is asked first and path rules
 * fill in where it has no row; the result is then compared with the tokens of the session. Tests
 * that depend on settings create a PolicyEnv before the call that reads them, and it must stay
 * alive until the checks are done. Most tests use their own gate table and counters, while the
 * last one also looks at the counters shared by the whole process.
 */
#include "auth/route_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "api/routes.hpp"
#include "auth/explicit_gates.hpp"
#include "auth/policy_audit.hpp"
#include "auth/policy_env.hpp"

namespace qorvan::auth {
namespace {

using testing::EnvValues;
using testing::PolicyEnv;
using Tokens = std::vector<std::string>;

// Part of the route table: rows registered with permission or
// user-administration wrappers, deliberately added out of table order.
void addTellingRows(ExplicitGateTable& t) {
  t.add("GET", "/api/v1/users", GateKind::RequireUsersView);
  t.add("POST", "/api/v1/users", GateKind::RequireUsersManage);
  t.add("DELETE", "/api/v1/users/:id", GateKind::RequireUsersManage);
  // No tokens are passed here: the kind itself stands for the pair users.manage or ops.settings.
  t.add("PUT", "/api/v1/role-menu-permissions/:roleId", GateKind::RequireUsersManageOrOpsSettings);
  t.add("GET", "/api/v1/role-menu-permissions", GateKind::RequireUsersManage);
  t.add("GET", "/api/v1/user-permissions/:id/usage", GateKind::RequireUsersView);
  t.add("GET", "/api/v1/database/backups", GateKind::RequireAnyPermission, {"database.backup", "database.restore"});
  t.add("POST", "/api/v1/database/restore", GateKind::RequirePermission, {"database.restore"});
  t.add("PATCH", "/api/v1/i18n", GateKind::RequirePermission, {"ops.settings"});
  t.add("POST", "/api/v1/pos/print-queue/claim", GateKind::RequireRestaurantPermission, {"ops.print"});
  t.add("POST", "/api/v1/pos/production/tasks/:id/status", GateKind::RequireAnyPermission, {"ops.kds", "ops.service"});
  // This pattern also matches /reports/summary and is added before the exact row for it. A table
  // that simply took the first row added would give the summary the wrong token.
  t.add("GET", "/api/v1/maintenance/reports/:slug", GateKind::RequirePermission, {"maintenance.reports.read"});
  t.add("GET", "/api/v1/maintenance/reports/summary", GateKind::RequireAnyPermission,
        {"maintenance.reports.read", "maintenance.request.create"});
  t.add("GET", "/api/v1/clinical-exams/:id", GateKind::RequirePermission, {"clinic.doctor"});
  t.add("GET", "/api/v1/clinical-exams/doctor-queue", GateKind::RequireAnyPermission,
        {"hospital.admit", "clinic.doctor"});
  t.add("GET", "/api/v1/admissions", GateKind::RequirePermission, {"hospital.admit"});
  // The row is here to be passed over: the permission-audit path is expected to be skipped even
  // though the table could answer for it.
  t.add("GET", "/api/v1/ops/permission-audit", GateKind::RequireUsersManageOrOpsSettings);
  t.add("POST", "/api/v1/ops/settings", GateKind::RequirePermission, {"ops.settings"});
}

struct TokenCase {
  const char* method;
  const char* path;
  PolicyToken want;
};

// Alternatives go into AnyOf and leave Token empty, while a single requirement fills Token
// instead. The tests compare both fields, so the two forms are not interchangeable.
PolicyToken any(Tokens t) { return PolicyToken{"", std::move(t), false}; }
PolicyToken one(const char* t) { return PolicyToken::single(t); }
const PolicyToken kSkip = PolicyToken::skip();

// Lets the test framework name a failing case by its method and path.
std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << c.method << " " << c.path; }

class PolicyTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(PolicyTokens, Classify) {
  const TokenCase& c = GetParam();
  ExplicitGateTable gates;
  addTellingRows(gates);
  PolicyToken got = PolicyTokenFor(c.method, c.path, gates);
  EXPECT_EQ(got.Active(), c.want.Active());
  // Two inactive results count as equal whatever else they hold, so the token fields are compared
  // only when a token is required.
  if (c.want.Active()) {
    EXPECT_EQ(got.Token, c.want.Token);
    EXPECT_EQ(got.AnyOf, c.want.AnyOf);
  }
}

// The groups follow the order of decision. Skipped paths win over gate rows, gate rows win over
// the path rules, and a path outside all of them needs nothing. Among the user rules a closing
// word such as approve or Confirm decides even for GET, and a reading suffix counts only at the
// very end: POST /users/search is a view, POST /users/search/more is not. HEAD uses no GET row, so
// HEAD /database/backups falls to the database rule, and HEAD /admissions, which has no such rule,
// is skipped.
INSTANTIATE_TEST_SUITE_P(
    Rules, PolicyTokens,
    ::testing::Values(
        // Public and self-service paths, whatever the method.
        TokenCase{"POST", "/api/v1/connection/test", kSkip}, TokenCase{"GET", "/api/v1/health", kSkip},
        TokenCase{"GET", "/api/v1/diag/currencies-health", kSkip}, TokenCase{"GET", "/api/v1/host/info", kSkip},
        TokenCase{"POST", "/api/v1/setup/first-run", kSkip}, TokenCase{"POST", "/api/v1/auth/login", kSkip},
        TokenCase{"GET", "/api/v1/me/allowed-menus", kSkip}, TokenCase{"GET", "/api/v1/ops/capabilities", kSkip},
        TokenCase{"DELETE", "/api/v1/auth/users", kSkip},
        // The audit endpoints are skipped although the table has a row.
        TokenCase{"GET", "/api/v1/ops/permission-audit", kSkip},
        TokenCase{"POST", "/api/v1/ops/permission-audit/reconcile", kSkip}, TokenCase{"GET", "/api/v1", kSkip},
        TokenCase{"GET", "/api/v1/", kSkip}, TokenCase{"GET", "/api", kSkip}, TokenCase{"GET", "/users", kSkip},
        TokenCase{"GET", "/api/v1/items", kSkip},
        // Gate rows first.
        TokenCase{"GET", "/api/v1/users", one("users.view")}, TokenCase{"GET", "/api/v1/users/", one("users.view")},
        TokenCase{"get", "/api/v1/USERS", one("users.view")},
        TokenCase{"DELETE", "/api/v1/users/9", one("users.manage")},
        TokenCase{"GET", "/api/v1/role-menu-permissions", one("users.manage")},
        TokenCase{"PUT", "/api/v1/role-menu-permissions/4", any({"users.manage", "ops.settings"})},
        TokenCase{"GET", "/api/v1/user-permissions/5/usage", one("users.view")},
        TokenCase{"GET", "/api/v1/database/backups", any({"database.backup", "database.restore"})},
        TokenCase{"PATCH", "/api/v1/i18n", one("ops.settings")},
        TokenCase{"POST", "/api/v1/pos/print-queue/claim", one("ops.print")},
        TokenCase{"POST", "/api/v1/pos/production/tasks/12/status", any({"ops.kds", "ops.service"})},
        TokenCase{"GET", "/api/v1/maintenance/reports/summary",
                  any({"maintenance.reports.read", "maintenance.request.create"})},
        TokenCase{"GET", "/api/v1/maintenance/reports/costs", one("maintenance.reports.read")},
        TokenCase{"GET", "/api/v1/clinical-exams/doctor-queue", any({"hospital.admit", "clinic.doctor"})},
        TokenCase{"GET", "/api/v1/clinical-exams/3", one("clinic.doctor")},
        TokenCase{"HEAD", "/api/v1/admissions", kSkip},
        // Users-admin fallback: view, manage, post.
        TokenCase{"GET", "/api/v1/user-roles", one("users.view")},
        TokenCase{"OPTIONS", "/api/v1/role-permission-links", one("users.view")},
        TokenCase{"POST", "/api/v1/users/search", one("users.view")},
        TokenCase{"POST", "/api/v1/users/reports/engine/pdf/7", one("users.view")},
        TokenCase{"PUT", "/api/v1/user-permissions/5", one("users.manage")},
        TokenCase{"POST", "/api/v1/user-roles", one("users.manage")},
        TokenCase{"DELETE", "/api/v1/role-permission-links/2", one("users.manage")},
        TokenCase{"POST", "/api/v1/users/5/approve", one("users.post")},
        TokenCase{"PUT", "/api/v1/user-roles/5/unpost", one("users.post")},
        TokenCase{"GET", "/api/v1/users/5/Confirm", one("users.post")},
        TokenCase{"POST", "/api/v1/role-menu-permissions/3/post", one("users.post")},
        TokenCase{"POST", "/api/v1/users/search/more", one("users.manage")},
        // Database fallback (HEAD has no gate row).
        TokenCase{"POST", "/api/v1/database/backup", one("database.backup")},
        TokenCase{"HEAD", "/api/v1/database/backups", one("database.backups.read")},
        TokenCase{"OPTIONS", "/api/v1/database/backups", one("database.backups.read")},
        TokenCase{"DELETE", "/api/v1/database/backups", one("database.backup")},
        TokenCase{"PUT", "/api/v1/database/backups", kSkip}, TokenCase{"GET", "/api/v1/database/backup", kSkip},
        TokenCase{"POST", "/api/v1/database/restore", one("database.restore")},
        TokenCase{"GET", "/api/v1/database/status", kSkip},
        // i18n: reads skipped, writes need ops.settings.
        TokenCase{"GET", "/api/v1/i18n", kSkip}, TokenCase{"HEAD", "/api/v1/i18n/ar", kSkip},
        TokenCase{"PUT", "/api/v1/i18n", one("ops.settings")},
        TokenCase{"DELETE", "/api/v1/i18n/ar", one("ops.settings")}, TokenCase{"PUT", "/api/v1/i18nx", kSkip},
        // Letter case and a trailing slash change nothing.
        TokenCase{"GET", "/API/V1/USER-ROLES", one("users.view")},
        TokenCase{"POST", "/Api/V1/Users/Search", one("users.view")},
        TokenCase{"POST", "/API/V1/DATABASE/BACKUP", one("database.backup")},
        TokenCase{"POST", "/api/v1/database/backup/", one("database.backup")},
        TokenCase{"PUT", "/API/V1/I18N", one("ops.settings")}, TokenCase{"POST", "/API/V1/AUTH/login", kSkip},
        TokenCase{"POST", "/API/V1/OPS/PERMISSION-AUDIT/reconcile", kSkip}));

// The table stays empty, so the answer comes from the path rules alone. Without the suffix, a POST
// below /users would need users.manage.
TEST(PolicyTokens, EveryReadOnlyPostSuffixIsAView) {
  ExplicitGateTable gates;
  for (const char* s : {"/search", "/preview", "/pdf", "/calculate", "/lookup", "/export", "/print", "/validate",
                        "/suggest", "/suggest-code", "/usage", "/enforcement-preview"}) {
    std::string path = std::string("/api/v1/users/x") + s;
    EXPECT_TRUE(IsReadPost("post", path)) << s;
    // The suffix alone is not enough: the same path with PUT is still a write.
    EXPECT_FALSE(IsReadPost("PUT", path)) << s;
    EXPECT_EQ(PolicyTokenFor("POST", path, gates).Token, "users.view") << s;
  }
}

TEST(PolicyToken, AuditLabel) {
  // The label joins the alternatives with a bar, so a refusal of either-or rights is counted under
  // one name.
  EXPECT_EQ(any({"database.backup", "database.restore"}).AuditLabel(), "database.backup|database.restore");
  EXPECT_EQ(one("ops.kds").AuditLabel(), "ops.kds");
  EXPECT_EQ(kSkip.AuditLabel(), "");
  // A default token names no right and is not marked as skipped, yet it must count as inactive, or
  // an empty requirement would be put to the session.
  EXPECT_FALSE(PolicyToken{}.Active());
}

// Rows are added in mixed order and must come out with longer patterns first. The pattern ending
// in "special" has 21 characters and the one ending in ":id" has 17. Among equal lengths a comes
// before b, and for the same pattern GET comes before POST.
TEST(ExplicitGates, TableOrderLongestPatternFirst) {
  ExplicitGateTable t;
  t.add("POST", "/api/v1/b", GateKind::RequirePermission, {"x.b"});
  t.add("GET", "/api/v1/b", GateKind::RequirePermission, {"x.b"});
  t.add("GET", "/api/v1/a", GateKind::RequirePermission, {"x.a"});
  t.add("GET", "/api/v1/items/:id", GateKind::RequirePermission, {"x.id"});
  t.add("GET", "/api/v1/items/special", GateKind::RequirePermission, {"x.special"});
  std::vector<std::string> order;
  for (const auto& e : t.entries()) order.push_back(e.Method + " " + e.Pattern);
  EXPECT_EQ(order, (Tokens{"GET /api/v1/items/special", "GET /api/v1/items/:id", "GET /api/v1/a", "GET /api/v1/b",
                           "POST /api/v1/b"}));
  // Both item patterns match this path, and the longer, exact one must answer. The path ending in
  // 7 fits only the pattern with the parameter.
  EXPECT_EQ(t.lookup("GET", "/api/v1/items/special").Token, "x.special");
  EXPECT_EQ(t.lookup("GET", "/api/v1/items/7").Token, "x.id");
}

TEST(ExplicitGates, WrapperKinds) {
  ExplicitGateTable t;
  // The blank entry is dropped. One token is left, so the row becomes a single requirement with an
  // empty AnyOf, and the lower-case method is still found as GET.
  t.add("get", "/api/v1/one", GateKind::RequireAnyPermission, {" ", "ops.kds"});
  t.add("GET", "/api/v1/none", GateKind::RequireAnyPermission, {});
  t.add("GET", "/api/v1/blank", GateKind::RequirePermission, {""});
  // This kind brings its own pair of tokens, so the one passed in has no effect.
  t.add("GET", "/api/v1/links", GateKind::RequireUsersManageOrOpsSettings, {"ignored"});
  // A single-permission gate with two tokens is ambiguous and is refused with an exception. It
  // must leave no row behind, as the count below confirms.
  EXPECT_THROW(t.add("GET", "/api/v1/two", GateKind::RequirePermission, {"a.b", "c.d"}), std::invalid_argument);
  auto entries = t.entries();
  // Of the five calls only "one" and "links" leave a row: "none" and "blank" have no usable token,
  // and "two" threw.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(t.lookup("GET", "/api/v1/one").Token, "ops.kds");
  EXPECT_TRUE(t.lookup("GET", "/api/v1/one").AnyOf.empty());
  EXPECT_EQ(t.lookup("GET", "/api/v1/links").AnyOf, (Tokens{"users.manage", "ops.settings"}));
  // For a path without a row, lookup() answers with a skipped token, while find() returns a null
  // pointer that the caller has to check.
  EXPECT_TRUE(t.lookup("GET", "/api/v1/none").Skip);
  EXPECT_EQ(t.find("GET", "/api/v1/blank"), nullptr);
  // HEAD and OPTIONS never match a row.
  EXPECT_EQ(t.find("HEAD", "/api/v1/one"), nullptr);
  EXPECT_EQ(t.find("OPTIONS", "/api/v1/one"), nullptr);
}

TEST(ExplicitGates, FirstRegisteredOfOneRowWins) {
  ExplicitGateTable t;
  t.add("GET", "/api/v1/x", GateKind::RequirePermission, {"first.one"});
  // Looking up between the two registrations shows that the first row answers both before and
  // after the second arrives.
  EXPECT_EQ(t.lookup("GET", "/api/v1/x").Token, "first.one");
  t.add("GET", "/api/v1/x", GateKind::RequirePermission, {"second.one"});
  EXPECT_EQ(t.lookup("GET", "/api/v1/x").Token, "first.one");
}

TEST(ExplicitGates, RegistrationsMeetConcurrentLookups) {
  ExplicitGateTable t;
  // Written by this thread and read by the other, so it has to be atomic.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) (void)t.lookup("GET", "/api/v1/r/5");
  });
  // None of these patterns matches /r/5, because their segment is r0 to r199 and not r. They only
  // make the table grow while the reader is searching it.
  for (int i = 0; i < 200; ++i)
    t.add("GET", "/api/v1/r" + std::to_string(i) + "/:id", GateKind::RequirePermission, {"a.b"});
  t.add("GET", "/api/v1/r/:id", GateKind::RequirePermission, {"r.read"});
  // This check must not be one that leaves the test on failure: returning before the join would
  // destroy a running thread object, which ends the whole process.
  EXPECT_EQ(t.lookup("GET", "/api/v1/r/5").Token, "r.read");
  // The reader loops until it sees this flag, so it has to be set before the join, which would
  // otherwise wait forever.
  stop = true;
  reader.join();
}

// A route pattern, a request path, and whether the two should match.
struct PatternCase {
  const char* pattern;
  const char* path;
  bool match;
};

class RoutePatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(RoutePatterns, Match) {
  EXPECT_EQ(matchRoutePattern(GetParam().pattern, GetParam().path), GetParam().match)
      << GetParam().pattern << " ~ " << GetParam().path;
}

// Matching goes segment by segment, ignoring letter case and a trailing slash. The number of
// segments must agree, so /users/:id does not match /users. An empty segment still counts as one,
// so /users//x matches /users/:id/x.
INSTANTIATE_TEST_SUITE_P(Segments, RoutePatterns,
                         ::testing::Values(PatternCase{"/api/v1/users", "/api/v1/users/", true},
                                           PatternCase{"/api/v1/users", "/API/V1/Users", true},
                                           PatternCase{"/api/v1/users", "/api/v1/users/search", false},
                                           PatternCase{"/api/v1/users/:id", "/api/v1/users", false},
                                           PatternCase{"/api/v1/maintenance-tickets/:id/charge-lines/:lineId",
                                                       "/api/v1/maintenance-tickets/4/charge-lines/9", true},
                                           PatternCase{"/api/v1/users/:id/x", "/api/v1/users//x", true},
                                           PatternCase{"/api/v1/users", "/api/v1/userz", false}));

TEST(SessionAllowsPolicy, Widenings) {
  PolicyEnv env;
  // Each user holds exactly one token, so an allowed case shows what that token alone grants.
  AuthUser manager{"", "", false, {"users.manage"}};
  AuthUser restorer{"", "", false, {"database.restore"}};
  AuthUser kds{"", "", false, {"ops.kds"}};
  AuthUser nobody{"", "", false, {"ops.fire"}};
  // Holding users.manage is enough for users.view, though the session does not list it.
  EXPECT_TRUE(SessionAllowsPolicy(manager, one("users.view")));
  EXPECT_FALSE(SessionAllowsPolicy(kds, one("users.view")));
  // The right to restore includes reading the list of backups, but the next check shows that it
  // does not include making one.
  EXPECT_TRUE(SessionAllowsPolicy(restorer, one("database.backups.read")));
  EXPECT_FALSE(SessionAllowsPolicy(restorer, one("database.backup")));
  // One of the alternatives is enough, whatever its place in the list.
  EXPECT_TRUE(SessionAllowsPolicy(kds, any({"ops.service", "ops.kds"})));
  EXPECT_FALSE(SessionAllowsPolicy(nobody, any({"ops.service", "ops.kds"})));
  // A skipped token asks for nothing, so even a user without a matching right passes.
  EXPECT_TRUE(SessionAllowsPolicy(nobody, kSkip));
}

struct ModeCase {
  std::optional<std::string> value;
  Mode mode;
};

// Blanks around the value and letter case do not matter. A missing or blank value enforces, but
// any word that is not a known mode turns the policy off, even "on", "1" or "true".
TEST(CurrentMode, UnsetOrBlankEnforces) {
  for (const ModeCase& c :
       {ModeCase{std::nullopt, Mode::Enforce}, ModeCase{"", Mode::Enforce}, ModeCase{"  ", Mode::Enforce},
        ModeCase{" Enforce ", Mode::Enforce}, ModeCase{"AUDIT", Mode::Audit}, ModeCase{"off", Mode::Off},
        ModeCase{"on", Mode::Off}, ModeCase{"1", Mode::Off}, ModeCase{"true", Mode::Off}}) {
    // Created before the single setting is changed, so its own preparation cannot overwrite the
    // value under test. The two are undone in reverse order.
    PolicyEnv env;
    core::env::ScopedSet s("QORVAN_ROUTE_POLICY_MODE", c.value);
    EXPECT_EQ(CurrentMode(), c.mode) << c.value.value_or("<unset>");
  }
}

struct WaveCase {
  const char* name;
  EnvValues env;
  std::vector<bool> armed;  // in wave order
};

class WaveSwitches : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WaveSwitches, Armed) {
  PolicyEnv env(GetParam().env);
  auto waves = ActiveEnforceWaves();
  std::vector<bool> got;
  for (const auto& w : waves) got.push_back(w.armed);
  EXPECT_EQ(got, GetParam().armed);
  // With no settings at all the mode must be enforce as well, since armed waves have an effect
  // only in that mode.
  if (GetParam().env.empty()) {
    EXPECT_EQ(CurrentMode(), Mode::Enforce);
  }
}

const std::vector<bool> kAllArmed(kEnforceWaveCount, true);
// The index is the position in the wave order: 0 is usersAdmin, 8 is opsOperational and 9 is
// hospital.
std::vector<bool> allBut(size_t i) {
  std::vector<bool> v = kAllArmed;
  v[i] = false;
  return v;
}

// A switch arms its wave when it is unset, blank, or "1" after trimming. Any other text disarms
// it, so "true" has the same effect as "0".
INSTANTIATE_TEST_SUITE_P(
    Switches, WaveSwitches,
    ::testing::Values(WaveCase{"NothingSetArmsAll", {}, kAllArmed},
                      WaveCase{"BlankArms", {{"QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL", " "}}, kAllArmed},
                      WaveCase{"OneWithBlanksArms", {{"QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL", " 1 "}}, kAllArmed},
                      WaveCase{"TrueLeavesUnarmed", {{"QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL", "true"}}, allBut(9)},
                      WaveCase{"ZeroDisarms", {{"QORVAN_ROUTE_POLICY_ENFORCE_USERS_ADMIN", "0"}}, allBut(0)},
                      WaveCase{"OpsSwitchIsOpsOperational", {{"QORVAN_ROUTE_POLICY_ENFORCE_OPS", "no"}}, allBut(8)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveSwitches, ReadersAndKeys) {
  PolicyEnv env(
      EnvValues{{"QORVAN_ROUTE_POLICY_ENFORCE_HOSPITAL", "true"}, {"QORVAN_ROUTE_POLICY_ENFORCE_CLINIC", " 1 "}});
  // "true" is not "1", so this wave is off, while the clinic's " 1 " is trimmed and counts. The
  // users switch is not set and therefore arms.
  EXPECT_FALSE(HospitalWaveEnforceEnabled());
  EXPECT_TRUE(ClinicWaveEnforceEnabled());
  EXPECT_TRUE(UsersAdminWaveEnforceEnabled());
  std::vector<std::string> keys;
  for (const auto& w : ActiveEnforceWaves()) keys.emplace_back(w.key);
  // The order is part of the check, because the expected vectors of the switch test refer to the
  // waves by position.
  EXPECT_EQ(keys, (Tokens{"usersAdmin", "database", "opsSettings", "maintenance", "restaurant", "reception", "delivery",
                          "pharmacy", "opsOperational", "hospital", "clinic"}));
}

// Every wave off except the ones named.
EnvValues onlyWaves(std::vector<std::string> armed, const char* mode = "enforce") {
  EnvValues v = {{"QORVAN_ROUTE_POLICY_MODE", mode}};
  for (const auto& n : testing::policySettings()) {
    // Searching backwards from position 0 tests for the prefix, so settings that are not wave
    // switches are passed over.
    if (n.rfind("QORVAN_ROUTE_POLICY_ENFORCE_", 0) != 0) continue;
    // The prefix is 28 characters long, so the rest of the name is the suffix given by the caller,
    // such as HOSPITAL. A suffix that fits no setting is ignored and leaves every wave off.
    bool on = std::find(armed.begin(), armed.end(), n.substr(28)) != armed.end();
    // The other switches need an explicit "0", because a switch that is left out arms its wave.
    v.emplace_back(n, on ? "1" : "0");
  }
  return v;
}

struct BlockCase {
  const char* wave;  // the one armed switch (suffix of its name)
  const char* method;
  const char* path;
  bool block;
};

std::ostream& operator<<(std::ostream& os, const BlockCase& c) {
  return os << c.wave << ": " << c.method << " " << c.path;
}

class WaveMembership : public ::testing::TestWithParam<BlockCase> {};

TEST_P(WaveMembership, EnforceBlock) {
  const auto& c = GetParam();
  // Only the wave named by the case is armed, so a block can come from no other wave.
  PolicyEnv env(onlyWaves({c.wave}));
  ExplicitGateTable gates;
  addTellingRows(gates);
  EXPECT_EQ(EnforceBlockEnabled(c.method, c.path, gates), c.block);
}

// Membership follows the required token as well as the path. The doctor queue accepts
// hospital.admit or clinic.doctor, so either wave alone blocks it, and the role menus belong to
// both the users and the settings wave. Reading i18n requires no token, so its armed wave blocks
// nothing.
INSTANTIATE_TEST_SUITE_P(Waves, WaveMembership,
                         ::testing::Values(BlockCase{"HOSPITAL", "GET", "/api/v1/admissions", true},
                                           BlockCase{"HOSPITAL", "GET", "/api/v1/user-roles", false},
                                           BlockCase{"HOSPITAL", "GET", "/api/v1/clinical-exams/doctor-queue", true},
                                           BlockCase{"CLINIC", "GET", "/api/v1/clinical-exams/doctor-queue", true},
                                           BlockCase{"USERS_ADMIN", "GET", "/api/v1/user-roles", true},
                                           BlockCase{"USERS_ADMIN", "GET", "/API/V1/USER-ROLES", true},
                                           BlockCase{"USERS_ADMIN", "PUT", "/api/v1/role-menu-permissions/4", true},
                                           BlockCase{"OPS_SETTINGS", "PUT", "/api/v1/role-menu-permissions/4", true},
                                           BlockCase{"OPS_SETTINGS", "GET", "/api/v1/i18n", false},
                                           BlockCase{"OPS_SETTINGS", "PUT", "/api/v1/i18n", true},
                                           BlockCase{"OPS_SETTINGS", "POST", "/api/v1/ops/settings", true},
                                           BlockCase{"OPS", "POST", "/api/v1/ops/settings", false},
                                           BlockCase{"OPS", "POST", "/api/v1/pos/production/tasks/1/status", true},
                                           BlockCase{"OPS", "POST", "/api/v1/pos/print-queue/claim", true},
                                           BlockCase{"DATABASE", "POST", "/api/v1/database/backup", true},
                                           BlockCase{"DATABASE", "GET", "/api/v1/database/backups", true},
                                           BlockCase{"DATABASE", "GET", "/api/v1/database/status", false},
                                           BlockCase{"MAINTENANCE", "GET", "/api/v1/maintenance/reports/summary", true},
                                           BlockCase{"RESTAURANT", "GET", "/api/v1/maintenance/reports/summary", false}));

TEST(WaveMembership, OnlyInEnforceMode) {
  ExplicitGateTable gates;
  addTellingRows(gates);
  {
    // Every wave is armed here because no switch is set, yet audit mode must not block. The inner
    // scope ends this environment before the next one is created.
    PolicyEnv env(EnvValues{{"QORVAN_ROUTE_POLICY_MODE", "audit"}});
    EXPECT_FALSE(EnforceBlockEnabled("GET", "/api/v1/admissions", gates));
  }
  PolicyEnv env;
  EXPECT_TRUE(EnforceBlockEnabled("GET", "/api/v1/admissions", gates));
}

// A session user that holds only the given tokens.
AuthUser holding(Tokens t) { return AuthUser{"clerk", "", false, std::move(t)}; }

TEST(DecideRoutePolicy, ByModeAndWave) {
  ExplicitGateTable gates;
  addTellingRows(gates);
  // The two users differ in the one right that admissions needs: the clerk lacks hospital.admit
  // and the nurse has it.
  AuthUser clerk = holding({"ops.fire"});
  AuthUser nurse = holding({"hospital.admit"});

  struct Case {
    const char* name;
    EnvValues env;
    const AuthUser* user;
    const char* method;
    const char* path;
    PolicyVerdict verdict;
    bool allowed;
    uint64_t checks, denials;
  };
  // The counters tell the modes apart. Audit counts a check whether or not the user may pass,
  // while enforcement counts only refusals. A path outside the armed waves is treated as in audit
  // mode: it is counted but not refused. With mode off, no session or no required token, nothing
  // is counted.
  const Case cases[] = {
      {"Off", {{"QORVAN_ROUTE_POLICY_MODE", "off"}}, &clerk, "GET", "/api/v1/admissions", PolicyVerdict::Allow, true, 0, 0},
      {"AuditDenied",
       {{"QORVAN_ROUTE_POLICY_MODE", "audit"}},
       &clerk,
       "GET",
       "/api/v1/admissions",
       PolicyVerdict::AuditOnly,
       false,
       1,
       1},
      {"AuditAllowed",
       {{"QORVAN_ROUTE_POLICY_MODE", "audit"}},
       &nurse,
       "GET",
       "/api/v1/admissions",
       PolicyVerdict::AuditOnly,
       true,
       1,
       0},
      {"DefaultEnforcesDenied", {}, &clerk, "GET", "/api/v1/admissions", PolicyVerdict::Deny, false, 1, 1},
      {"DefaultEnforcesAllowedUncounted", {}, &nurse, "GET", "/api/v1/admissions", PolicyVerdict::Allow, true, 0, 0},
      {"AnySpellingIsSeen", {}, &clerk, "GET", "/API/V1/USERS/", PolicyVerdict::Deny, false, 1, 1},
      {"OutsideArmedWavesCounts", onlyWaves({"HOSPITAL"}), &clerk, "GET", "/api/v1/user-roles",
       PolicyVerdict::AuditOnly, false, 1, 1},
      {"InsideArmedWaveRefuses", onlyWaves({"HOSPITAL"}), &clerk, "GET", "/api/v1/admissions", PolicyVerdict::Deny,
       false, 1, 1},
      {"NoWaveArmedEqualsAudit", onlyWaves({}), &clerk, "GET", "/api/v1/admissions", PolicyVerdict::AuditOnly, false, 1,
       1},
      {"I18nReadPasses", onlyWaves({"OPS_SETTINGS"}), &clerk, "GET", "/api/v1/i18n", PolicyVerdict::Allow, true, 0, 0},
      {"NoSession", {}, nullptr, "GET", "/api/v1/admissions", PolicyVerdict::Allow, true, 0, 0},
      {"Skipped", {}, &clerk, "GET", "/api/v1/auth/me", PolicyVerdict::Allow, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh settings and fresh counters, so the expected numbers describe exactly
    // one decision.
    PolicyEnv env(c.env);
    PolicyAuditCounters counters;
    PolicyDecision d = DecideRoutePolicy(c.method, c.path, c.user, gates, counters);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.allowed, c.allowed);
    EXPECT_EQ(counters.totalChecks(), c.checks);
    EXPECT_EQ(counters.wouldDeny(), c.denials);
  }
}

TEST(DecideRoutePolicy, SessionUserFormAgrees) {
  PolicyEnv env;
  ExplicitGateTable gates;
  addTellingRows(gates);
  PolicyAuditCounters counters;
  session::UserInfo info;
  info.Role = "nurse";
  info.Tokens = {"hospital.admit"};
  EXPECT_EQ(DecideRoutePolicy("GET", "/api/v1/admissions", &info, gates, counters).verdict, PolicyVerdict::Allow);
  info.Tokens = {"ops.fire"};
  PolicyDecision d = DecideRoutePolicy("GET", "/api/v1/admissions", &info, gates, counters);
  EXPECT_EQ(d.verdict, PolicyVerdict::Deny);
  // The decision carries the label used for counting as well as the token; for a single
  // requirement the two read the same.
  EXPECT_EQ(d.label, "hospital.admit");
  EXPECT_EQ(d.token.Token, "hospital.admit");
  // The cast picks the overload for session users, because a bare nullptr would fit the other user
  // type's pointer just as well.
  EXPECT_EQ(DecideRoutePolicy("GET", "/api/v1/admissions", static_cast<const session::UserInfo*>(nullptr), gates,
                              counters)
                .verdict,
            PolicyVerdict::Allow);
}

TEST(PolicyAudit, TwoDenialsOfBackupListOneRow) {
  PolicyEnv env(EnvValues{{"QORVAN_ROUTE_POLICY_MODE", "audit"}});
  ExplicitGateTable gates;
  gates.add("GET", "/api/v1/database/backups", GateKind::RequireAnyPermission, {"database.backup", "database.restore"});
  PolicyAuditCounters counters;
  AuthUser clerk = holding({"ops.fire"});

  AuditSnapshot empty = AuditSnapshotNow(counters);
  EXPECT_EQ(empty.totalChecks, 0u);
  // With no denials the list must be written as an empty array and not as null, so a reader can
  // always loop over it.
  EXPECT_EQ(nlohmann::json(empty).at("wouldDenyByToken"), nlohmann::json::array());

  for (int i = 0; i < 2; ++i) {
    PolicyDecision d = DecideRoutePolicy("GET", "/api/v1/database/backups", &clerk, gates, counters);
    EXPECT_EQ(d.verdict, PolicyVerdict::AuditOnly);
    EXPECT_FALSE(d.allowed);
  }
  AuditSnapshot s = AuditSnapshotNow(counters);
  // Both denials share the joined label, so there is one row with the count 2 and not one row for
  // each alternative.
  ASSERT_EQ(s.wouldDenyByToken.size(), 1u);
  EXPECT_EQ(s.wouldDenyByToken[0].token, "database.backup|database.restore");
  EXPECT_EQ(s.wouldDenyByToken[0].count, 2u);
  nlohmann::json j = s;
  EXPECT_EQ(j.at("mode"), "audit");
  EXPECT_EQ(j.at("totalChecks"), 2);
  EXPECT_EQ(j.at("wouldDeny"), 2);
  EXPECT_EQ(j.at("enforceWaves").size(), kEnforceWaveCount);
  // The armed state is reported as the switches give it, even though nothing is enforced in audit
  // mode.
  EXPECT_EQ(j.at("enforceWaves").at("hospital"), true);
  EXPECT_EQ(j.at("wouldDenyByToken"),
            nlohmann::json::parse(R"([{"token":"database.backup|database.restore","count":2}])"));
}

TEST(PolicyAudit, RowsByCountThenLabel) {
  PolicyAuditCounters c;
  // Six denials: a and c twice each, b once and the empty label once. The tie between a and c is
  // settled by the label.
  for (const char* l : {"b", "a", "c", "c", "", "a"}) c.record(l, false);
  c.record("z", true);
  auto rows = c.denyRows();
  // The allowed "z" gets no row and neither does the empty label. That label still counts in the
  // totals, so there are 6 denials while the rows add up to 5.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].token, "a");
  EXPECT_EQ(rows[1].token, "c");
  EXPECT_EQ(rows[2].token, "b");
  EXPECT_EQ(c.totalChecks(), 7u);
  EXPECT_EQ(c.wouldDeny(), 6u);
}

TEST(PolicyAudit, ConcurrentDenialsAddUp) {
  PolicyAuditCounters c;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The counters are shared by reference, but the thread number is copied, because the loop
    // changes it while the threads are running.
    threads.emplace_back([&c, t] {
      // Even values of i are allowed and odd ones denied, so each thread adds 2000 checks and 1000
      // denials. Across eight threads the five labels get 1600 denials each.
      for (int i = 0; i < 2000; ++i) c.record("label." + std::to_string((i + t) % 5), i % 2 == 0);
    });
  }
  // All threads must have finished before the totals are read, or the sums would be taken in the
  // middle of the work.
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.totalChecks(), 16000u);
  EXPECT_EQ(c.wouldDeny(), 8000u);
  uint64_t sum = 0;
  auto rows = c.denyRows();
  EXPECT_EQ(rows.size(), 5u);
  for (const auto& r : rows) sum += r.count;
  EXPECT_EQ(sum, 8000u);
}

// A registered row's gate reaches its own application's table only; the
// decision is recorded in the process audit counters.
TEST(ProcessTables, RegisterReachesTheApplicationAndRecordTheProcessState) {
  PolicyEnv env(EnvValues{{"QORVAN_ROUTE_POLICY_MODE", "audit"}});
  // Two applications with a gate table each. Only the first gets a router, so the second shows
  // whether a registration spreads.
  api::App app, other;
  handler::Module probe{.name = "probe"};
  // The gate is declared only as the route's permission wrapper; nothing is added to a table by
  // hand.
  probe.routes = {{handler::Layer::Protected,
                   "GET",
                   "/process-table-probe/:id",
                   [](http::Ctx&) {},
                   {handler::RequirePermission("probe.read")}}};
  // Building the router is what fills the application's gate table. No request is sent through it.
  auto router = api::NewRouter(app, false, {probe});
  EXPECT_EQ(lookupExplicitGate("GET", "/api/v1/process-table-probe/1", app.gates).Token, "probe.read");
  EXPECT_TRUE(lookupExplicitGate("GET", "/api/v1/process-table-probe/1", other.gates).Skip);
  // The process counters may already hold denials from other tests in the same run, so only the
  // difference is checked.
  uint64_t before = AuditSnapshotNow().wouldDeny;
  AuthUser clerk = holding({"ops.fire"});
  EXPECT_EQ(DecideRoutePolicy("GET", "/api/v1/process-table-probe/1", &clerk, app.gates, policyAuditCounters()).verdict,
            PolicyVerdict::AuditOnly);
  EXPECT_EQ(AuditSnapshotNow().wouldDeny - before, 1u);
}

}  // namespace
}  // namespace qorvan::auth
