#pragma once
// The user administration routes: the five /users routes and the audit
// trail (GET /ops/user-admin-audit). Their guards sit on the rows; the
// handlers check the acting user again against the target.
#include "http/request.hpp"

namespace qorvan::auth {

void ListUsers(http::Ctx& c);
void GetUser(http::Ctx& c);
void CreateUser(http::Ctx& c);
void UpdateUser(http::Ctx& c);
void DeleteUser(http::Ctx& c);
void ListUserAdminAudit(http::Ctx& c);

}  // namespace qorvan::auth
