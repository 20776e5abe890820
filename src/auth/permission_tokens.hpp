#pragma once
// May this user perform this operation? One rule for the route policy, the
// route wrappers, the handlers' own checks and the capabilities answer. It
// works on the four facts a session carries and never reads the database.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "session/user_info.hpp"

namespace qorvan::auth {

// The permission view of a signed-in user.
struct AuthUser {
  std::string Role;        // role name
  std::string Permission;  // stored permission text (a label or a token list)
  bool FullAccess = false;
  std::vector<std::string> Tokens;  // resolved tokens; when present they alone decide

  // Whether the user may perform the operation token.
  bool Has(std::string_view operation) const;
};

AuthUser FromSessionUser(const session::UserInfo& user);
// The permission test offered to handlers: whether the session's user may
// perform the operation token.
bool OperationAllowed(const session::UserInfo& user, std::string_view token);

// Matching switches. Each is read from the environment on every call, so a
// change of the setting needs no restart.
bool AllowRoleNameBypass();     // QORVAN_ALLOW_ROLE_NAME_BYPASS, default off
bool StrictTokenMatch();        // QORVAN_STRICT_TOKEN_MATCH, default on
bool PermissionM8Structural();  // QORVAN_PERMISSION_M8_STRUCTURAL, default off
bool PermissionTxtDualRead();   // QORVAN_PERMISSION_TXT_DUAL_READ, default on; off in structural mode
bool PermissionTxtLegacyBridgeEnabled();
// "1", "true", "yes", "on" / "0", "false", "no", "off" (trimmed, any case);
// unset or anything else gives the default.
bool parseEnvBool(std::string_view key, bool def);

// Process-wide counters, never reset.
uint64_t NameBypassUsed();
uint64_t WildcardOverreach();
void RecordNameBypassUsed();
void RecordWildcardOverreach();

struct EnforcementSnapshot {
  bool allowRoleNameBypass = false;
  bool strictTokenMatch = false;
  bool permissionTxtDualRead = false;
  bool permissionM8Structural = false;
  uint64_t nameBypassUsed = 0;
  uint64_t wildcardOverreach = 0;
};
EnforcementSnapshot EnforcementSnapshotNow();
void to_json(nlohmann::json& j, const EnforcementSnapshot& s);

bool HasOperationInResolvedTokenSet(const std::vector<std::string>& tokens, std::string_view operation);
// Strict or legacy answer as the switch says; counts legacy-only grants.
bool EffectivePermissionMatch(std::string_view text, std::string_view operation);
bool LegacyPermissionMatch(std::string_view text, std::string_view operation);
bool StrictPermissionMatch(std::string_view text, std::string_view operation);

bool IsFullAccessPermissionLabel(std::string_view text);
// The 15 labels in the order the full-access migration walks them.
const std::vector<std::string>& LegacyFullAccessPermissionLabels();

// role must already be normalised; counts each grant.
bool roleNameBypassAllows(std::string_view role);
// Whether one word of the text (split at white space and , ; / | _ -) is one
// of the words.
bool HasAnyAccessWord(std::string_view text, const std::vector<std::string>& words);

// Held by name: no wildcard, label or alias counts.
bool GrantsExplicitToken(std::string_view text, std::string_view token);
bool GrantsExplicitTokenInResolvedSet(const std::vector<std::string>& tokens, std::string_view token);

// Trimmed of Unicode white space and lower-cased.
std::string NormalizeAccessText(std::string_view text);

// The splitting of the matchers: the whole text lower-cased, split at any
// Unicode white space and at , ; |, pieces trimmed, empty ones dropped;
// order and repeats stay. Token lists as they are written (case kept,
// repeats dropped) are ParsePermissionTokens in token_lists.hpp.
std::vector<std::string> splitPermissionTokens(std::string_view text);

// "pharmacy.dispense", "database.restore", "database.backup", "users.manage".
bool isExplicitOnlyOperation(std::string_view operation);

// Operation asked -> operations whose grant also satisfies it. Lookups are
// exact and case-sensitive. Until RegisterOperationAliases is called the
// operational table of token_lists.hpp is in force.
using OperationAliasMap = std::map<std::string, std::vector<std::string>, std::less<>>;
void RegisterOperationAliases(OperationAliasMap aliases);
std::vector<std::string> operationAliasesFor(std::string_view operation);

}  // namespace qorvan::auth
