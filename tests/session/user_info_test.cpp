/*
 * Compares the whole JSON form of a user profile with the expected object, so a missing, extra or
 * renamed key fails as surely as a wrong value.
 */
#include "session/user_info.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using qorvan::session::UserInfo;

TEST(UserInfoJSON, AbsentIdsAndEmptyTokensAreLeftOut) {
  UserInfo u;
  u.ID = 5;
  u.Username = "amira";
  u.FullName = "Amira K";
  u.Role = "clerk";
  u.Permission = "basic";
  u.Branch = "North";
  u.Department = "Sales";
  // `fullAccess` is written even when false, unlike the unset ids and the empty token list.
  nlohmann::json j = u;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"id":5,"username":"amira","fullName":"Amira K","role":"clerk",
    "permission":"basic","branch":"North","department":"Sales","fullAccess":false})"));
}

TEST(UserInfoJSON, PresentIdsAreWrittenEvenWhenZero) {
  UserInfo u;
  u.ID = 1;
  // Zero is a present value, not an absent one, so the key must appear. Empty texts are written as
  // well.
  u.RoleID = 0;
  u.PermissionID = 3;
  u.BranchID = 4;
  u.DepartmentID = 0;
  u.EmployeeID = 6;
  u.FullAccess = true;
  u.Tokens = {"hospital.admit", "users.view"};
  nlohmann::json j = u;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"id":1,"username":"","fullName":"","role":"","roleId":0,
    "permission":"","permissionId":3,"branch":"","branchId":4,"department":"","departmentId":0,
    "employeeId":6,"fullAccess":true,"tokens":["hospital.admit","users.view"]})"));
}
