#pragma once
// The profile of a signed-in user that a session carries.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorvan::session {

struct UserInfo {
  int64_t ID = 0;
  std::string Username;
  std::string FullName;
  std::string Role;
  std::optional<int64_t> RoleID;
  std::string Permission;
  std::optional<int64_t> PermissionID;
  std::string Branch;
  std::optional<int64_t> BranchID;
  std::string Department;
  std::optional<int64_t> DepartmentID;
  std::optional<int64_t> EmployeeID;
  bool FullAccess = false;
  std::vector<std::string> Tokens;
};

// JSON form: absent optional ids and empty Tokens are left out.
void to_json(nlohmann::json& j, const UserInfo& u);

// The parts of that form replies of their own share, in its order: who
// the user is (id, username, fullName, role, permission and their ids) and
// where (branch, department, employee).
void putUserNames(nlohmann::ordered_json& j, const UserInfo& u);
void putUserPlace(nlohmann::ordered_json& j, const UserInfo& u);

}  // namespace qorvan::session
