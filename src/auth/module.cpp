#include "auth/module.hpp"

#include "auth/host_resolution.hpp"
#include "auth/login_http.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/txt_master_access.hpp"
#include "auth/users_http.hpp"

namespace qorvan::auth {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "auth", .subsystem = 2};
  m.routes = {
      // The host's address row belongs to the organisation subsystem; it sits
      // here with the host resolution it answers from until that exists.
      {Layer::Public, "GET", "/host/local-ip", LocalIP, {handler::RateLimit(60)}, 5},
      {Layer::Login, "POST", "/login", Login, {handler::RateLimit(60)}},
      {Layer::Protected, "POST", "/auth/logout", Logout},
      {Layer::Protected, "GET", "/auth/me", SessionMe},
      {Layer::Protected, "GET", "/users", ListUsers, {handler::RequireUsersView()}},
      {Layer::Protected, "GET", "/users/:id", GetUser, {handler::RequireUsersView()}},
      {Layer::Protected, "POST", "/users", CreateUser, {handler::RequireUsersManage()}},
      {Layer::Protected, "PUT", "/users/:id", UpdateUser, {handler::RequireUsersManage()}},
      {Layer::Protected, "DELETE", "/users/:id", DeleteUser, {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/role-menu-permissions/summary", ListRoleMenuPermissionSummary,
       {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/role-menu-permissions", GetRoleMenuPermissions, {handler::RequireUsersManage()}},
      {Layer::Protected, "PUT", "/role-menu-permissions/:roleId", PutRoleMenuPermissions,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected, "GET", "/me/allowed-menus", GetMeAllowedMenus},
      {Layer::Protected, "GET", "/role-permission-links", ListRolePermissionLinks, {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/role-permission-links/:roleId", GetRolePermissionLink,
       {handler::RequireUsersManage()}},
      {Layer::Protected, "PUT", "/role-permission-links/:roleId", PutRolePermissionLink,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected, "GET", "/ops/user-admin-audit", ListUserAdminAudit, {handler::RequireUsersView()}},
  };
  // Roles and permission profiles: text masters with the rules of user
  // administration.
  for (auto& r : roleAndProfileRoutes()) m.routes.push_back(std::move(r));
  return m;
}

}  // namespace qorvan::auth
