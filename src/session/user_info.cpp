/*
 * Turns a user's profile into JSON through two shared templates, so the full form and the partial
 * ordered replies use the same keys and omission rules.
 */
#include "session/user_info.hpp"

#include <nlohmann/json.hpp>

namespace qorvan::session {

namespace {

// Assignment order matters for ordered_json, which keeps insertion order; plain json sorts its
// keys.
template <typename Json>
void namesOf(Json& j, const UserInfo& u) {
  j["id"] = u.ID;
  j["username"] = u.Username;
  j["fullName"] = u.FullName;
  j["role"] = u.Role;
  // Tests presence, not value: a RoleID of 0 is still written.
  if (u.RoleID) j["roleId"] = *u.RoleID;
  j["permission"] = u.Permission;
  if (u.PermissionID) j["permissionId"] = *u.PermissionID;
}

template <typename Json>
void placeOf(Json& j, const UserInfo& u) {
  j["branch"] = u.Branch;
  if (u.BranchID) j["branchId"] = *u.BranchID;
  j["department"] = u.Department;
  if (u.DepartmentID) j["departmentId"] = *u.DepartmentID;
  if (u.EmployeeID) j["employeeId"] = *u.EmployeeID;
}

}  // namespace

void to_json(nlohmann::json& j, const UserInfo& u) {
  // Drops whatever j held; the put functions below add to it instead.
  j = nlohmann::json::object();
  namesOf(j, u);
  placeOf(j, u);
  j["fullAccess"] = u.FullAccess;
  if (!u.Tokens.empty()) j["tokens"] = u.Tokens;
}

void putUserNames(nlohmann::ordered_json& j, const UserInfo& u) { namesOf(j, u); }
void putUserPlace(nlohmann::ordered_json& j, const UserInfo& u) { placeOf(j, u); }

}  // namespace qorvan::session
