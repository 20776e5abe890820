/*
 * Turns the module list into one of two route tables and registers it on a router. NewRouter first
 * plugs the modules into the application, then fills the setup table or the normal one, and last
 * adds the head checks. In the normal table the public and login rows need no session stage, while
 * the protected rows are collected per module, given their rights, moved to their anchors and
 * registered behind the session stages. The other functions gather per-module lists in module
 * order.
 */
#include "api/routes.hpp"

#include <algorithm>
#include <map>

#include "api/guards.hpp"
#include "api/rights.hpp"
#include "api/wrappers.hpp"
#include "handler/code_suggestion.hpp"
#include "http/app.hpp"

namespace qorvan::api {
namespace {

using handler::Layer;
using handler::Route;

// The owners' schema routines of the coded tables, by table.
std::map<std::string, handler::EnsureFn, std::less<>> codeEnsures(const Modules& modules) {
  // Filled from all modules before an ensure is looked at, so a module may bring the ensure of a
  // table whose code suggestion another module declares, in either order.
  std::map<std::string, const handler::PrefixedCodeSpec*, std::less<>> coded;
  for (const auto& m : modules) {
    for (const auto& s : m.codeSuggestions) coded[s.codeEntry->Table] = s.codeEntry;
  }
  std::map<std::string, handler::EnsureFn, std::less<>> out;
  for (const auto& m : modules) {
    for (const auto& e : m.codeEnsures) {
      if (!coded.count(e.table)) throw core::errorf("{}: no code suggestion for table {}", m.name, e.table);
      // When two modules bring an ensure for the same table, the later module's replaces the
      // earlier one's.
      out[e.table] = e.ensure;
    }
  }
  return out;
}

// A module's protected rows: its suggestion rows, then its own.
std::vector<Route> protectedRows(const handler::Module& m,
                                 const std::map<std::string, handler::EnsureFn, std::less<>>& ensures) {
  std::vector<Route> rows;
  for (const auto& s : m.codeSuggestions) {
    // A table without an ensure still gets its suggestion row; the handler is then given an empty
    // EnsureFn.
    auto it = ensures.find(s.codeEntry->Table);
    handler::EnsureFn ensure = it == ensures.end() ? handler::EnsureFn{} : it->second;
    rows.push_back({Layer::Protected, "GET", s.path, handler::makeSuggestCodeHandler(ensure, *s.codeEntry), s.guards});
  }
  for (const auto& r : m.routes) {
    if (r.layer == Layer::Protected) rows.push_back(r);
  }
  // Resolved after both loops, so the generated suggestion rows get rights as well as the module's
  // own rows.
  for (auto& r : rows) r.rights = handler::rightsOf(m.rights, r);
  return rows;
}

// Every module's protected rows in module order, the anchored ones moved to
// just before their anchor.
std::vector<Route> placedProtectedRows(const Modules& modules,
                                       const std::map<std::string, handler::EnsureFn, std::less<>>& ensures) {
  std::vector<Route> rows, anchored;
  for (const auto& m : modules) {
    // Anchored rows are held back until all modules are in, so an anchor may belong to a later
    // module.
    for (auto& r : protectedRows(m, ensures)) (r.before.empty() ? rows : anchored).push_back(std::move(r));
  }
  for (auto& a : anchored) {
    // The anchor is written as method, one space and path, and must match exactly. Rows with the
    // same anchor keep their order, since each goes directly before it and so after those placed
    // earlier.
    auto at =
        std::find_if(rows.begin(), rows.end(), [&](const Route& r) { return r.method + " " + r.path == a.before; });
    if (at == rows.end()) throw core::errorf("route {} {}: no row {} to stand before", a.method, a.path, a.before);
    rows.insert(at, std::move(a));
  }
  return rows;
}

// The pointers lead into the modules' own route vectors, so the module list must outlive the
// result.
std::vector<const Route*> rowsOf(const Modules& modules, Layer layer) {
  std::vector<const Route*> out;
  for (const auto& m : modules) {
    for (const auto& r : m.routes) {
      if (r.layer == layer) out.push_back(&r);
    }
  }
  return out;
}

}  // namespace

std::vector<handler::ReferenceEnsure> referenceEnsures(const Modules& modules) {
  std::vector<handler::ReferenceEnsure> out;
  for (const auto& m : modules) out.insert(out.end(), m.referenceEnsures.begin(), m.referenceEnsures.end());
  return out;
}

// Uses the same placement as registerRoutes, so the two agree on order and rights, and throws on
// the same bad ensure or anchor.
std::vector<handler::Route> protectedRouteRows(const Modules& modules) {
  return placedProtectedRows(modules, codeEnsures(modules));
}

void registerSetupRoutes(App& app, http::Router& router, const Modules& modules) {
  http::Group v1 = router.group("/api").group("/v1");
  std::vector<const Route*> rows;
  for (const auto& m : modules) {
    for (const auto& r : m.setupRoutes) rows.push_back(&r);
  }
  // Stable, so setup rows with an equal place stay in module order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Route* a, const Route* b) { return a->publicPlace < b->publicPlace; });
  for (const Route* r : rows) addRow(v1, *r, app.gates);
}

void registerRoutes(App& app, http::Router& router, const Modules& modules) {
  // Worked out before a row is registered, so a code ensure without a coded table throws while the
  // router is still untouched.
  const auto ensures = codeEnsures(modules);
  http::Group base = router.group("/api").group("/v1");

  std::vector<const Route*> pub = rowsOf(modules, Layer::Public);
  std::stable_sort(pub.begin(), pub.end(),
                   [](const Route* a, const Route* b) { return a->publicPlace < b->publicPlace; });
  for (const Route* r : pub) addRow(base, *r, app.gates);

  http::Group authGroup = base.group("/auth");
  for (const Route* r : rowsOf(modules, Layer::Login)) addRow(authGroup, *r, app.gates);

  http::Group protectedGroup = base.group("", {AuthRequired(app.sessions)});
  protectedGroup.use(SessionPermissionsSync(app));
  protectedGroup.use(RoutePolicy(app.gates));
  // After the route policy and each row's own wrappers: the row's rights.
  auto menuScopes = std::make_shared<auth::MenuScopeCache>();
  // The rows share one cache: a successful request on a row that changes menus clears the scopes
  // the other rows read.
  for (const auto& r : placedProtectedRows(modules, ensures)) {
    addRow(protectedGroup, r, app.gates, RightsCheck(r, menuScopes));
  }
}

std::unique_ptr<http::Router> NewRouter(App& app, bool setupMode, const Modules& modules) {
  auto router = http::NewApplication(app.settings.config.CORS.AllowOrigins);
  router->set_app(&app);
  app.referenceEnsures.plug(referenceEnsures(modules));
  for (const auto& m : modules) {
    if (m.plug) m.plug(app);
  }
  if (setupMode) registerSetupRoutes(app, *router, modules);
  else registerRoutes(app, *router, modules);
  for (const auto& m : modules) {
    // Added in both modes. The router is the root here, not a group, so the prefix has to be
    // spelled out.
    for (const auto& h : m.headChecks) router->check_heads("/api/v1" + h.prefix, h.check);
  }
  return router;
}

std::vector<handler::WarmupStep> warmupSteps(const Modules& modules) {
  std::vector<handler::WarmupStep> out;
  for (const auto& m : modules) out.insert(out.end(), m.warmup.begin(), m.warmup.end());
  return out;
}

std::vector<handler::WarmupStep> readAheadSteps(const Modules& modules) {
  std::vector<handler::WarmupStep> out;
  for (const auto& m : modules) out.insert(out.end(), m.readAhead.begin(), m.readAhead.end());
  return out;
}

std::vector<handler::InstallStep> installWarmupSteps(const Modules& modules) {
  std::vector<handler::InstallStep> out;
  for (const auto& m : modules) out.insert(out.end(), m.installSteps.begin(), m.installSteps.end());
  return out;
}

}  // namespace qorvan::api
