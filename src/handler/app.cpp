/*
 * Reads the start settings from the environment and ties an App to the work done for it: a context
 * carries it as an untyped owner pointer, a request as its http::AppBase.
 */
#include "handler/app.hpp"

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorvan::handler {
namespace {

int64_t minutesSetting(std::string_view name, int64_t def) {
  auto n = core::text::parse_int64(core::env::trimmed(name));
  return n && *n > 0 ? *n : def;
}

}  // namespace

Settings Settings::Read(core::config::Config cfg) {
  Settings s;
  s.config = std::move(cfg);
  try {
    s.databaseLogin = core::firebird::ReadCredentials();
  } catch (const std::exception&) {
    // Sign-in answers "connection.databaseCredentialsUnavailable".
  }
  s.sessionIdleDefaultMinutes = minutesSetting(kSessionIdleDefaultEnv, kSessionIdleDefaultMinutes);
  s.sessionIdleMaxMinutes = minutesSetting(kSessionIdleMaxEnv, kSessionIdleMaxMinutes);
  return s;
}

// The owner has lost its type, so this cast holds only while whoever sets an owner passes an App
// pointer, as withApp does. No owner gives nullptr.
App* appOf(const core::Context& ctx) { return static_cast<App*>(const_cast<void*>(ctx.owner())); }

core::Context withApp(const core::Context& ctx, App& app) { return core::Context::with_owner(ctx, &app); }

App& app(const http::Ctx& c) {
  auto* a = dynamic_cast<App*>(c.app());
  if (!a) throw core::Error("request has no application");
  return *a;
}

}  // namespace qorvan::handler
