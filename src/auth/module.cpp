/*
 * Describes the auth module to the server as one handler::Module value: its routes, the rights
 * they need, the work done at start and at installation, and a hook for a change of activity. A
 * protected path appears twice, with a guard in m.routes and with a right in m.rights, so the two
 * have to be changed together. The start-up steps make tables and id blocks ahead of the requests
 * that read them. The hook adds the staff roles of a new activity only where kit roles are already
 * present.
 */
#include "auth/module.hpp"

#include "auth/activity_kits.hpp"
#include "auth/connection_routes.hpp"
#include "auth/full_access.hpp"
#include "auth/host_resolution.hpp"
#include "auth/login_http.hpp"
#include "auth/menu_presets.hpp"
#include "auth/ops_capabilities.hpp"
#include "auth/permission_audit_http.hpp"
#include "auth/permission_catalog.hpp"
#include "auth/permission_store.hpp"
#include "auth/role_links.hpp"
#include "auth/role_menus.hpp"
#include "auth/txt_master_access.hpp"
#include "auth/user_admin.hpp"
#include "auth/user_admin_audit.hpp"
#include "auth/user_id_pages.hpp"
#include "auth/user_identity.hpp"
#include "auth/user_store.hpp"
#include "auth/users_http.hpp"
#include "db/database_lock.hpp"
#include "db/schema.hpp"
#include "handler/core_module.hpp"
#include "handler/kept_search_counts.hpp"
#include "masters/txt_master.hpp"
#include "installation/activity_hooks.hpp"

namespace qorvan::auth {

namespace {

// The token tables every sign-in reads (and the role and profile masters
// they belong to), made before the server listens: first sign-ins making
// them at once clash.
void ensureSignInTokenTables(const core::Context& ctx, const DbPtr& db) {
  // The two masters come before the token tables that belong to them; keep that order when adding
  // a table here.
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-roles"));
  org::ensureTxtMasterSchema(ctx, db, org::txtMasterBySlug("user-permissions"));
  ensureUserPermissionTokenSchema(ctx, db);
  ensureUserRoleTokenSchema(ctx, db);
}

}  // namespace

// Builds a new value on each call. The functions stored in it capture nothing from this call, so
// the module can be kept after the return.
handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "auth", .subsystem = 2};
  // The connection and host-address rows belong to the organisation
  // subsystem; they sit here with the host and path rules of sign-in they
  // share, which live above the organisation's library.
  const auto connectionTest = [] { return std::vector<handler::Guard>{handler::RateLimit(30)}; };
  // A function rather than a value, because the row stands in both m.routes and m.setupRoutes:
  // each gets its own guard list, and the limit of 60 is written once for both.
  const auto bootstrap = [] { return std::vector<handler::Guard>{handler::RateLimit(60)}; };
  // A row gives layer, method, path, handler and guards, and some public rows a place at the end.
  // The protected rows without a guard are the four that m.rights opens to any signed-in user:
  // logout, the two "me" rows and the capabilities. A new protected row without a guard needs the
  // same thought.
  m.routes = {
      {Layer::Public, "POST", "/connection/test", ConnectionTest, connectionTest(), 1},
      {Layer::Public, "GET", "/connection/bootstrap", ConnectionBootstrap, bootstrap(), 2},
      {Layer::Public, "GET", "/host/local-ip", LocalIP, {handler::RateLimit(60)}, 5},
      {Layer::Login, "POST", "/login", Login, {handler::RateLimit(60)}},
      {Layer::Protected, "POST", "/auth/logout", Logout},
      {Layer::Protected, "GET", "/auth/me", SessionMe},
      {Layer::Protected, "GET", "/users", ListUsers, {handler::RequireUsersView()}},
      {Layer::Protected, "GET", "/users/:id", GetUser, {handler::RequireUsersView()}},
      {Layer::Protected, "POST", "/users", CreateUser, {handler::RequireUsersManage()}},
      {Layer::Protected, "PUT", "/users/:id", UpdateUser, {handler::RequireUsersManage()}},
      {Layer::Protected, "DELETE", "/users/:id", DeleteUser, {handler::RequireUsersManage()}},
      {Layer::Protected,
       "GET",
       "/role-menu-permissions/summary",
       ListRoleMenuPermissionSummary,
       {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/role-menu-permissions", GetRoleMenuPermissions, {handler::RequireUsersManage()}},
      {Layer::Protected,
       "PUT",
       "/role-menu-permissions/:roleId",
       PutRoleMenuPermissions,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected, "GET", "/me/allowed-menus", GetMeAllowedMenus},
      {Layer::Protected, "GET", "/role-permission-links", ListRolePermissionLinks, {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/role-permission-links/:roleId", GetRolePermissionLink, {handler::RequireUsersManage()}},
      {Layer::Protected,
       "PUT",
       "/role-permission-links/:roleId",
       PutRolePermissionLink,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected, "GET", "/ops/capabilities", GetOpsCapabilities},
      {Layer::Protected,
       "GET",
       "/ops/permission-audit",
       GetOpsPermissionAudit,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected,
       "GET",
       "/ops/permission-audit/enforcement-preview",
       GetOpsPermissionEnforcementPreview,
       {handler::RequireUsersManageOrOpsSettings()}},
      {Layer::Protected,
       "POST",
       "/ops/permission-audit/reconcile",
       PostOpsPermissionReconcile,
       {handler::RequireUsersManage()}},
      {Layer::Protected,
       "POST",
       "/ops/permission-audit/repair-dual-read",
       PostOpsPermissionRepairDualRead,
       {handler::RequireUsersManage()}},
      {Layer::Protected,
       "POST",
       "/ops/permission-audit/menu-align",
       PostOpsPermissionMenuAlign,
       {handler::RequireUsersManage()}},
      {Layer::Protected, "GET", "/ops/user-admin-audit", ListUserAdminAudit, {handler::RequireUsersView()}},
  };
  // Roles and permission profiles: text masters with the rules of user
  // administration.
  for (auto& r : roleAndProfileRoutes()) m.routes.push_back(std::move(r));
  // Only the two connection rows are repeated for set-up, with the same handlers and limits but
  // with places of their own. A change to one of these rows above has to be made here too.
  m.setupRoutes = {
      {Layer::Public, "GET", "/connection/bootstrap", ConnectionBootstrap, bootstrap(), handler::kSetupBootstrapPlace},
      {Layer::Public, "POST", "/connection/test", ConnectionTest, connectionTest(), handler::kSetupConnectionTestPlace},
  };
  // Self rows are open; user administration is its wrappers' tokens; the
  // role and profile lists feed the user screens' pickers.
  using handler::Menus;
  using handler::Tokens;
  // Grants by menu entry instead of by token: one of these entries in the session's allowed set is
  // enough. What allowedMenuIDs returns therefore also decides who may read the role and profile
  // lists, and hiding all of these screens from a role closes those lists to it.
  const auto userScreens = [] {
    return Menus({"user-list", "role-list", "permission-matrix", "permission-operations", "user-role-permission-link",
                  "permissions-hub"});
  };
  // Where a row has two rights, the first is for writes and the second for reads, matching the
  // guards above: PUT /users/:id takes "users.manage", while GET /users also takes "users.view". A
  // path without a method covers the rows beneath it, as "/ops/permission-audit" does for its
  // reconcile and repair rows.
  m.rights = {
      {"POST /auth/logout", handler::OpenToSignedIn()},
      {"GET /auth/me", handler::OpenToSignedIn()},
      {"GET /me/allowed-menus", handler::OpenToSignedIn()},
      {"GET /ops/capabilities", handler::OpenToSignedIn()},
      {"/users", Tokens({"users.manage"}), Tokens({"users.manage", "users.view"})},
      {"/role-menu-permissions", Tokens({"users.manage", "ops.settings"}), Tokens({"users.manage"})},
      {"/role-permission-links", Tokens({"users.manage", "ops.settings"}), Tokens({"users.manage"})},
      {"/ops/permission-audit", Tokens({"users.manage"}), Tokens({"users.manage", "ops.settings"})},
      {"/ops/user-admin-audit", Tokens({"users.manage", "users.view"})},
      {"GET /user-permissions/:id/usage", Tokens({"users.manage", "users.view"})},
      {"/user-permissions", Tokens({"users.manage"}), userScreens()},
      {"/user-roles", Tokens({"users.manage"}), userScreens()},
  };
  // These steps share one place. Each must bear being run at every start, on a database where its
  // work is already done.
  m.warmup = {{handler::kSearchIndexesPlace, "ensureSignInTokenTables", ensureSignInTokenTables},
              // Locks taken inside a write's transaction find their table made.
              {handler::kSearchIndexesPlace, "ensureDatabaseLockTable", db::ensureDatabaseLockTable},
              // Before the workshop's role presets, which give roles menus.
              {handler::kSearchIndexesPlace, "keepMenuLessRolesUnrestrictedOnce", keepMenuLessRolesUnrestrictedOnce},
              // The users' blocks of ids read them all once for their bases:
              // at the start, not on the first list.
              {handler::kSearchIndexesPlace, "ensureUserIdBlocks",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // With any of the four columns missing the step ends quietly, without an error,
                 // so a user table that is not yet complete does not stop the start.
                 for (const char* c : {"userIsDeleted", "userBranchId", "userRoleId", "userDepartmentId"})
                   if (!db::columnExists(ctx, db, "user", c)) return;
                 ensureUserIdBlocks(ctx, db);
               }}};
  // The users' search log an import filled while the server was stopped.
  m.readAhead = {{0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    // The touches pointer is followed without a test, so userSearchKeptCount() has
                    // to provide one for the users' list.
                    handler::dropUnreadSearchTouches(ctx, db, *userSearchKeptCount().touches);
                  }}};
  // installStep wraps the functions that take only the context and the database. The last two
  // steps are written out because they also pass on the reference ensures. The role tables are
  // listed ahead of the workshop presets, which write menus and links for roles.
  m.installSteps = {
      handler::installStep("ensureRoleMenuPermissionSchema", ensureRoleMenuPermissionSchema),
      handler::installStep("ensureUserRoleFullAccessSchema", ensureUserRoleFullAccessSchema),
      handler::installStep("ensureUserAdminAuditSchema", ensureUserAdminAuditSchema),
      handler::installStep("ensureMaintenanceWorkshopRoleMenuPresetsWarmup",
                           ensureMaintenanceWorkshopRoleMenuPresetsWarmup),
      handler::installStep("ensureRolePermissionLinksFromRoleNames", ensureRolePermissionLinksFromRoleNames),
      {"ensureUserSchema",
       [](const core::Context& ctx, const DbPtr& db, const handler::ReferenceEnsures& refs) {
         // The identity is fetched when the step runs, not when module() builds the list, so it
         // has to be in place by installation and not before.
         ensureUserSchema(ctx, db, *GetUserIdentity(), refs);
       }},
      {"ensureUserJoinSchemas", [](const core::Context& ctx, const DbPtr& db,
                                   const handler::ReferenceEnsures& refs) { ensureUserJoinSchemas(ctx, db, refs); }},
  };
  // A newly chosen activity brings its ready-made staff roles where the
  // operational defaults brought those of another; an installation seeded
  // without them stays without.
  m.plug = [](handler::App& app) {
    // Runs when the installation's activity changes and receives the new one. It does nothing
    // unless a kit role of some activity is found, and then hands over to
    // EnsureActivityPermissionKit.
    setup::plugActivityChanged(app, [](const core::Context& ctx, const DbPtr& db, std::string_view activity) {
      // Without the role table there is nothing to look up, and the query below would have no
      // table to read.
      if (!db::tableExists(ctx, db, "userRole")) return;
      const db::Querier q(db);
      bool seeded = false;
      // The hook is not told the previous activity, so the kits of all six are searched. An
      // installation set up as "sales" that moves to "clinics" is recognised by any one role of
      // the sales kit.
      for (const char* a : {"sales", "salesMaintenance", "restaurant", "pharmacy", "clinics", "hospital"}) {
        // A role is found by its NameAr text. Once one is found, the test on seeded skips the
        // remaining lookups, although the loops run to their end.
        for (const auto& role : kitRolesForActivity(a)) seeded = seeded || lookupUserRoleIDByTxt(ctx, q, role.NameAr);
      }
      // Only the kit of the new activity is ensured; this hook removes none of the roles that came
      // with the earlier one.
      if (seeded) EnsureActivityPermissionKit(ctx, db, activity);
    });
  };
  return m;
}

}  // namespace qorvan::auth
