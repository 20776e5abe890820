/*
 * Turns a request's method and path into the permission token it needs, then decides whether the
 * signed-in user passes. Classification skips public paths first, lets an active explicit gate win
 * next, and otherwise derives a token for the database, i18n and user administration areas. The
 * decision step reads the mode, classifies, tests the user's rights and asks the wave test whether
 * a refusal may take effect. Helpers with "Lowered" in their name expect a path already in lower
 * case; the exported wrappers do that conversion.
 */
#include "auth/route_policy.hpp"

#include <array>

#include "auth/explicit_gates.hpp"
#include "auth/policy_audit.hpp"
#include "core/env.hpp"
#include "http/text.hpp"

namespace qorvan::auth {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Stops at one character, so "/" stays itself while "/api/v1/users//" becomes "/api/v1/users".
std::string_view stripTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

bool isReadMethod(std::string_view method) {
  return http::iequals(method, "GET") || http::iequals(method, "HEAD") || http::iequals(method, "OPTIONS");
}

constexpr std::array<std::string_view, 5> kPublicPrefixes = {"/api/v1/connection/", "/api/v1/health", "/api/v1/diag/",
                                                             "/api/v1/host/", "/api/v1/setup/"};
// Matched at the very end of the path, which is why "/suggest-code" needs an entry beside
// "/suggest".
constexpr std::array<std::string_view, 12> kReadPostSuffixes = {"/search",       "/preview",  "/pdf",
                                                                "/calculate",    "/lookup",   "/export",
                                                                "/print",        "/validate", "/suggest",
                                                                "/suggest-code", "/usage",    "/enforcement-preview"};
constexpr std::array<std::string_view, 5> kUsersAdminResources = {"users", "user-roles", "user-permissions",
                                                                  "role-menu-permissions", "role-permission-links"};

// The router ignores letter case and trailing slashes, so the policy reads
// the path the same way: no spelling of a path escapes it.
std::string lowerPath(std::string_view path) { return http::ascii_lower(path); }

// Finds POST requests that only read, so that they ask for the view right. The report engine's
// path is accepted anywhere in the text, not just at the end.
bool readPostLowered(std::string_view method, std::string_view lowered) {
  if (!http::iequals(method, "POST")) return false;
  std::string_view p = stripTrailingSlashes(lowered);
  for (auto s : kReadPostSuffixes) {
    if (endsWith(p, s)) return true;
  }
  return p.find("/reports/engine/pdf") != std::string_view::npos;
}

// The order matters. A read POST wins over the action words, and those win over the method: POST
// "/api/v1/users/search" gives "view", "/api/v1/users/7/approve" gives "post" whatever the method,
// and PUT "/api/v1/users/7" gives "manage".
std::string actionLowered(std::string_view method, std::string_view lowered) {
  if (readPostLowered(method, lowered)) return "view";
  for (std::string_view w : {"/post", "/unpost", "/approve", "/confirm"}) {
    if (lowered.find(w) != std::string_view::npos) return "post";
  }
  if (isReadMethod(method)) return "view";
  return "manage";
}

bool publicLowered(std::string_view p) {
  for (auto pre : kPublicPrefixes) {
    if (startsWith(p, pre)) return true;
  }
  if (startsWith(p, "/api/v1/auth/") || startsWith(p, "/api/v1/me/")) return true;
  // Compared whole, so paths below the capabilities route are not public through this line.
  return stripTrailingSlashes(p) == "/api/v1/ops/capabilities";
}

// Two read tokens are also met by stronger rights: "users.manage" covers "users.view", and the
// backup list opens to holders of either backup or restore. Other tokens are asked for as they
// stand.
bool sessionAllowsSingleToken(const AuthUser& user, const std::string& token) {
  if (token == "users.view") return user.Has("users.view") || user.Has("users.manage");
  if (token == "database.backups.read") return user.Has("database.backup") || user.Has("database.restore");
  return user.Has(token);
}

// PolicyTokenFor, also handing out the gate entry it found, so the wave test
// of the same request need not look it up again.
PolicyToken classify(std::string_view method, std::string_view path, const ExplicitGateTable& gates,
                     const ExplicitGateEntry*& gate) {
  std::string p = lowerPath(path);
  // Public paths leave before the gate lookup, so a gate entry on such a path has no effect here
  // and the out parameter stays as the caller set it.
  if (publicLowered(p)) return PolicyToken::skip();
  if (p.size() < 8 || !startsWith(p, "/api/v1/")) return PolicyToken::skip();
  if (startsWith(p, "/api/v1/ops/permission-audit")) return PolicyToken::skip();
  gate = gates.find(method, path);
  // An active gate overrides the rules derived from the path below. An inactive entry falls
  // through to them, yet is still handed out to the caller.
  if (gate && gate->Policy.Active()) return gate->Policy;
  if (startsWith(p, "/api/v1/database/")) return policyTokenForDatabase(method, p);
  // The exact path or a following slash is required, so a longer name that merely begins with
  // "i18n" is not caught. Reads need no token; other methods need "ops.settings".
  if (p == "/api/v1/i18n" || startsWith(p, "/api/v1/i18n/")) {
    if (isReadMethod(method)) return PolicyToken::skip();
    return PolicyToken::single("ops.settings");
  }
  // For example, GET on "/api/v1/user-roles/3" needs "users.view" and DELETE on it needs
  // "users.manage".
  if (isUsersAdminResource(apiV1Resource(p))) return PolicyToken::single("users." + actionLowered(method, p));
  return PolicyToken::skip();
}

}  // namespace

// Alternatives are joined into one label, so {"a", "b"} is counted as "a|b". A skip policy gives
// an empty label.
std::string PolicyToken::AuditLabel() const {
  if (Skip) return {};
  if (!AnyOf.empty()) {
    std::string out;
    for (size_t i = 0; i < AnyOf.size(); ++i) {
      if (i) out.push_back('|');
      out.append(AnyOf[i]);
    }
    return out;
  }
  return Token;
}

// Unset or blank means enforce. The text is trimmed and lower-cased, so " Audit " selects audit,
// and a value that is neither word turns the policy off.
Mode CurrentMode() {
  auto v = core::env::lookup("QORVAN_ROUTE_POLICY_MODE");
  if (!v) return Mode::Enforce;
  std::string m = NormalizeAccessText(*v);
  if (m.empty() || m == "enforce") return Mode::Enforce;
  if (m == "audit") return Mode::Audit;
  return Mode::Off;
}

std::string_view ModeName(Mode m) {
  switch (m) {
    case Mode::Audit:
      return "audit";
    case Mode::Enforce:
      return "enforce";
    case Mode::Off:
      break;
  }
  return "off";
}

bool isPublicAuthPath(std::string_view path) { return publicLowered(lowerPath(path)); }

// Takes the first segment after the API prefix: "/api/v1/users/5" gives "users", and a path with
// no further slash is returned whole. The prefix is compared with case, so pass a lowered path.
std::string apiV1Resource(std::string_view path) {
  std::string_view p = path;
  if (startsWith(p, "/api/v1/")) p.remove_prefix(8);
  if (startsWith(p, "/")) p.remove_prefix(1);
  return std::string(p.substr(0, p.find('/')));
}

bool isUsersAdminResource(std::string_view resource) {
  for (auto r : kUsersAdminResources) {
    if (r == resource) return true;
  }
  return false;
}

std::string actionForMethod(std::string_view method, std::string_view path) {
  return actionLowered(method, lowerPath(path));
}

bool IsReadPost(std::string_view method, std::string_view path) { return readPostLowered(method, lowerPath(path)); }

// Lower-cases and strips slashes itself because the wave test calls it with the path as sent.
// Listing backups needs the read token, deleting needs the backup right, and a method not named
// here gives a skip policy.
PolicyToken policyTokenForDatabase(std::string_view method, std::string_view path) {
  std::string lowered = lowerPath(path);
  std::string_view p = stripTrailingSlashes(lowered);
  std::string m = http::ascii_lower(method);
  if (p == "/api/v1/database/backup" && m == "post") return PolicyToken::single("database.backup");
  if (p == "/api/v1/database/restore" && m == "post") return PolicyToken::single("database.restore");
  if (p == "/api/v1/database/backups") {
    if (isReadMethod(method)) return PolicyToken::single("database.backups.read");
    if (m == "delete") return PolicyToken::single("database.backup");
  }
  return PolicyToken::skip();
}

PolicyToken PolicyTokenFor(std::string_view method, std::string_view path, const ExplicitGateTable& gates) {
  const ExplicitGateEntry* gate = nullptr;
  return classify(method, path, gates, gate);
}

// Holding one of the alternatives is enough; when there are alternatives, the single token is not
// looked at.
bool SessionAllowsPolicy(const AuthUser& user, const PolicyToken& policy) {
  if (policy.Skip) return true;
  if (!policy.AnyOf.empty()) {
    for (const auto& t : policy.AnyOf) {
      if (sessionAllowsSingleToken(user, t)) return true;
    }
    return false;
  }
  return sessionAllowsSingleToken(user, policy.Token);
}

namespace {

// The view callable turns the caller's user type into an AuthUser, and runs only once there is an
// active policy and a user to test.
template <typename UserT, typename ViewFn>
PolicyDecision decide(std::string_view method, std::string_view path, const UserT* user, const ExplicitGateTable& gates,
                      PolicyAuditCounters& counters, ViewFn view) {
  PolicyDecision d;
  Mode mode = CurrentMode();
  if (mode == Mode::Off) return d;
  const ExplicitGateEntry* gate = nullptr;
  d.token = classify(method, path, gates, gate);
  // Without a user the decision carries the token but no rights test, and nothing is counted.
  if (!d.token.Active() || !user) return d;
  d.allowed = SessionAllowsPolicy(view(*user), d.token);
  d.label = d.token.AuditLabel();
  // In audit mode, or outside the armed waves, the result is only recorded, for grants and denials
  // alike.
  if (mode == Mode::Audit || !EnforceBlockEnabled(mode, method, path, gates, gate)) {
    counters.record(d.label, d.allowed);
    d.verdict = PolicyVerdict::AuditOnly;
    return d;
  }
  // Inside an armed wave a grant is not counted, only a denial, so totalChecks is not the number
  // of requests judged.
  if (d.allowed) return d;
  counters.record(d.label, false);
  d.verdict = PolicyVerdict::Deny;
  return d;
}

}  // namespace

PolicyDecision DecideRoutePolicy(std::string_view method, std::string_view path, const AuthUser* user,
                                 const ExplicitGateTable& gates, PolicyAuditCounters& counters) {
  // The explicit reference return type avoids copying the user and its token list.
  return decide(method, path, user, gates, counters, [](const AuthUser& u) -> const AuthUser& { return u; });
}

PolicyDecision DecideRoutePolicy(std::string_view method, std::string_view path, const session::UserInfo* user,
                                 const ExplicitGateTable& gates, PolicyAuditCounters& counters) {
  // The view is a temporary; it lives until the rights test that uses it has returned.
  return decide(method, path, user, gates, counters, [](const session::UserInfo& u) { return FromSessionUser(u); });
}

}  // namespace qorvan::auth
