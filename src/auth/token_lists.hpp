#pragma once
// Token lists as they are written into permission profiles: parsing, the
// two names of the restaurant operations, the catalog form, the permission
// templates and their inference from role names and token texts.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/permission_tokens.hpp"

namespace qorvan::auth {

// Split at , ; | space, tab and line feed; pieces trimmed, empty ones dropped,
// a piece equal to an earlier one ignoring case dropped (the first spelling
// stays). Case and order are kept. This is the reading of token lists that
// are stored or written; the matchers read texts with splitPermissionTokens
// (lower-cased, repeats kept, any Unicode white space).
std::vector<std::string> ParsePermissionTokens(std::string_view text);

// Adds the other name of every restaurant operational pair present (exact
// case); the set sorted byte-wise and joined with ",".
std::string ExpandPermissionTokensDualWrite(std::string_view text);
// Drops the older name of every pair whose newer name is present.
std::string StripRestaurantOperationalAliases(std::string_view text);
// Expand then strip: each pair under its newer name alone, sorted, comma-joined.
std::string CanonicalPermissionCatalogTxt(std::string_view text);
// Pairs held only under the older name (ignoring case).
int CountRestaurantOperationalOnly(std::string_view text);

// A template's token text for a role name, or "".
std::string InferOpsTemplateTokensFromRoleName(std::string_view roleName);
// A template code, "full-access" for a full-access label, or "".
std::string InferPermissionTemplateCodeFromTxt(std::string_view text);
bool IsFullAccessPermission(std::string_view text);

struct OperationalAliasPair {
  std::string_view older;
  std::string_view newer;
};
const std::vector<OperationalAliasPair>& restaurantOperationalAliasPairs();

struct PermissionTemplate {
  std::string_view code;
  std::string_view tokens;
};
const std::vector<PermissionTemplate>& opsPermissionTemplates();
// The token text of a template code, or "".
std::string templateTokens(std::string_view code);
// The twelve tokens a workshop coordinator's role name infers: the
// coordinator template and four more.
std::string_view workshopCoordinatorTokens();

// The operation aliases that Has consults: delivery view, assign and
// transition, and material-request approval.
OperationAliasMap OperationalAliasTable();

// Token rows of a stored text: ParsePermissionTokens, except that "*" among
// other tokens becomes "legacy.star" after them; "*" alone stays ["*"].
std::vector<std::string> tokensFromPermissionTxt(std::string_view text);
// Trimmed, lower-cased, non-empty tokens sorted byte-wise, comma-joined;
// repeats kept.
std::string permissionTokenSetKey(const std::vector<std::string>& tokens);
std::set<std::string> canonicalTokenSet(const std::vector<std::string>& tokens);
// As canonicalTokenSet, with {"legacy.star"} read as {"*"}.
std::set<std::string> canonicalTokenSetForDriftCompare(const std::vector<std::string>& tokens);

}  // namespace qorvan::auth
