#include "session/user_info.hpp"

#include <nlohmann/json.hpp>

namespace qorvan::session {

void to_json(nlohmann::json& j, const UserInfo& u) {
  j = nlohmann::json::object();
  j["id"] = u.ID;
  j["username"] = u.Username;
  j["fullName"] = u.FullName;
  j["role"] = u.Role;
  if (u.RoleID) j["roleId"] = *u.RoleID;
  j["permission"] = u.Permission;
  if (u.PermissionID) j["permissionId"] = *u.PermissionID;
  j["branch"] = u.Branch;
  if (u.BranchID) j["branchId"] = *u.BranchID;
  j["department"] = u.Department;
  if (u.DepartmentID) j["departmentId"] = *u.DepartmentID;
  if (u.EmployeeID) j["employeeId"] = *u.EmployeeID;
  j["fullAccess"] = u.FullAccess;
  if (!u.Tokens.empty()) j["tokens"] = u.Tokens;
}

}  // namespace qorvan::session
