#pragma once
// The central route policy of the protected API: from the method and path
// alone a request gets a policy token, which is decided against the session
// user. The mode says whether a denial is ignored, counted or refused.
#include <string>
#include <string_view>
#include <vector>

#include "auth/permission_tokens.hpp"

namespace qorvan::auth {

class ExplicitGateTable;
class PolicyAuditCounters;

struct PolicyToken {
  std::string Token;               // the one token the request needs
  std::vector<std::string> AnyOf;  // or alternatives; never both
  bool Skip = false;               // the policy does not apply

  bool Active() const { return !Skip && (!Token.empty() || !AnyOf.empty()); }
  // "" when skipped; AnyOf joined with "|"; else Token.
  std::string AuditLabel() const;

  static PolicyToken skip() { return PolicyToken{{}, {}, true}; }
  static PolicyToken single(std::string t) { return PolicyToken{std::move(t), {}, false}; }
};

enum class Mode { Off, Audit, Enforce };

// QORVAN_ROUTE_POLICY_MODE, read on every call: "audit", "enforce" (trimmed,
// any case); unset or blank means enforce; any other value means off.
Mode CurrentMode();
std::string_view ModeName(Mode m);  // "off", "audit", "enforce"

// Policy token of a request (path without the query) under the gate table.
PolicyToken PolicyTokenFor(std::string_view method, std::string_view path, const ExplicitGateTable& gates);

bool SessionAllowsPolicy(const AuthUser& user, const PolicyToken& policy);
// A POST that only reads (search, preview, export, ...).
bool IsReadPost(std::string_view method, std::string_view path);

// Pieces of the classification, shared with the enforcement waves.
bool isPublicAuthPath(std::string_view path);
std::string apiV1Resource(std::string_view path);
bool isUsersAdminResource(std::string_view resource);
std::string actionForMethod(std::string_view method, std::string_view path);
PolicyToken policyTokenForDatabase(std::string_view method, std::string_view path);

// What the RoutePolicy step does with a request.
enum class PolicyVerdict {
  Allow,      // hand on, nothing counted
  AuditOnly,  // the check was counted; hand on whatever `allowed` says
  Deny,       // counted; reply 403 {"status":"error","message":"forbiddenOperation"}
};

struct PolicyDecision {
  PolicyVerdict verdict = PolicyVerdict::Allow;
  bool allowed = true;  // the policy's answer for the user (true when not checked)
  std::string label;    // AuditLabel of the checked token
  PolicyToken token;    // the request's policy token
};

// The RoutePolicy step as a pure decision: reads the mode and the wave
// switches, classifies, decides and records the audit. user is the session
// user's view, nullptr when the request carries no session; gates is the
// application's gate table. The second form builds the user's view only when
// a check is due.
PolicyDecision DecideRoutePolicy(std::string_view method, std::string_view path, const AuthUser* user,
                                 const ExplicitGateTable& gates, PolicyAuditCounters& counters);
PolicyDecision DecideRoutePolicy(std::string_view method, std::string_view path, const session::UserInfo* user,
                                 const ExplicitGateTable& gates, PolicyAuditCounters& counters);

}  // namespace qorvan::auth
