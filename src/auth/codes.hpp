#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kConnectionDatabaseCredentialsUnavailable, "connection.databaseCredentialsUnavailable", 500);
QORVAN_CODE(kDeleteBlocked, "deleteBlocked", 409);
QORVAN_CODE(kInvalidCredentialsText, "invalid credentials", 500);
QORVAN_CODE(kInvalidSessionProfileText, "invalid session profile", 500);
QORVAN_CODE(kInvalidUsernameOrPasswordText, "invalid username or password", 401);
QORVAN_CODE(kInvalidEmployee, "invalidEmployee", 400);
QORVAN_CODE(kInvalidPermission, "invalidPermission", 400);
QORVAN_CODE(kInvalidRole, "invalidRole", 400);
QORVAN_CODE(kInvalidTechnicianWarehouse, "invalidTechnicianWarehouse", 400);
QORVAN_CODE(kPasswordRequired, "passwordRequired", 400);
QORVAN_CODE(kPasswordTooLong, "passwordTooLong", 400);
QORVAN_CODE(kPermissionTokensRequired, "permissionTokensRequired", 400);
QORVAN_CODE(kRoleIdRequired, "roleIdRequired", 400);
QORVAN_CODE(kSetupFirstRunBootstrapIncomplete, "setup.firstRunBootstrapIncomplete", 409);
QORVAN_CODE(kSqlNoRowsInResultSetText, "sql: no rows in result set", 500);
QORVAN_CODE(kTechnicianWarehouseBranchMismatch, "technicianWarehouseBranchMismatch", 400);
QORVAN_CODE_AT(kUserInactiveAt401, "userInactive", 401);
QORVAN_CODE(kUserInactive, "userInactive", 500);
QORVAN_CODE(kUsernameCipherInvalid, "usernameCipherInvalid", 500);
QORVAN_CODE(kUsernameExists, "usernameExists", 409);
QORVAN_CODE(kUsernameInvalid, "usernameInvalid", 400);
QORVAN_CODE(kUsernameRequired, "usernameRequired", 400);
QORVAN_CODE(kUsernameTooLong, "usernameTooLong", 400);

}  // namespace qorvan::codes
