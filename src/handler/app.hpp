#pragma once
// The application object: what one server (or one test) runs with. main
// builds one and the router hands it to every request (http::Ctx::app), so
// handlers reach the session table, the pools and the settings through their
// request rather than through process-wide tables. The route layer's App
// (api::App) adds the gate table of its route rows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <typeindex>

#include "core/config.hpp"
#include "core/dsn.hpp"
#include "handler/background_tasks.hpp"
#include "handler/kept_replies.hpp"
#include "handler/reference_checks.hpp"
#include "http/request.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"

namespace qorvan::handler {

// Idle time of a new session: a missing, zero or negative request takes the
// default, every request is capped.
inline constexpr std::string_view kSessionIdleDefaultEnv = "QORVAN_SESSION_IDLE_DEFAULT_MINUTES";
inline constexpr std::string_view kSessionIdleMaxEnv = "QORVAN_SESSION_IDLE_MAX_MINUTES";
inline constexpr int64_t kSessionIdleDefaultMinutes = 480;
inline constexpr int64_t kSessionIdleMaxMinutes = 1440;

// The settings read once, at start. Those read on every request (the route
// policy's mode and waves, the schema cache switch, the sign-in allow-lists
// of hosts and folders) stay with core::env.
struct Settings {
  core::config::Config config;  // listen address, CORS origins, the server's database
  // QORVAN_DB_USER / QORVAN_DB_PASSWORD: the login of every session address;
  // nothing when it cannot be had.
  std::optional<core::firebird::Credentials> databaseLogin;
  int64_t sessionIdleDefaultMinutes = kSessionIdleDefaultMinutes;  // QORVAN_SESSION_IDLE_DEFAULT_MINUTES
  int64_t sessionIdleMaxMinutes = kSessionIdleMaxMinutes;          // QORVAN_SESSION_IDLE_MAX_MINUTES

  // The environment's values now, with cfg as loaded; a minutes setting
  // that is not a positive number takes its default.
  static Settings Read(core::config::Config cfg = {});
};

// What higher modules plug for lower code to call (the e-invoice stage of a
// sales post, the workshop side of a stock transfer): one value per type,
// plugged as the application is assembled from its modules, so that two
// applications in one process keep their own.
class Hooks {
 public:
  // The value of type T, or nullptr while none is plugged.
  template <typename T>
  std::shared_ptr<const T> get() const {
    std::shared_lock lk(mu_);
    auto it = slots_.find(typeid(T));
    return it == slots_.end() ? nullptr : std::static_pointer_cast<const T>(it->second);
  }
  // Changes the value of type T (a default one when none is plugged) in a
  // copy, so readers keep the value they took.
  template <typename T>
  void update(const std::function<void(T&)>& fn) {
    std::unique_lock lk(mu_);
    auto it = slots_.find(typeid(T));
    auto next = it == slots_.end() ? std::make_shared<T>()
                                   : std::make_shared<T>(*std::static_pointer_cast<const T>(it->second));
    fn(*next);
    slots_[typeid(T)] = std::move(next);
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::type_index, std::shared_ptr<const void>> slots_;
};

class App : public http::AppBase {
 public:
  explicit App(Settings s = Settings::Read()) : settings(std::move(s)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Settings settings;
  // Filled when the router is built from its modules.
  ReferenceEnsures referenceEnsures;
  Hooks hooks;
  // Whole replies of the lists that answer every row, per database.
  KeptReplies replies;
  session::PoolRegistry pools;
  // Declared after the pools: it ends its sessions before they close.
  session::Manager sessions{pools};
  // Declared last: its tasks are stopped before the sessions and pools go.
  BackgroundTasks background;
};

// The application of the request's router. Throws core::Error when the
// router has none.
App& app(const http::Ctx& c);
// The application a context's work runs for (a Work's context carries it);
// nullptr for work outside any.
App* appOf(const core::Context& ctx);
// A child of ctx that carries app.
core::Context withApp(const core::Context& ctx, App& app);

}  // namespace qorvan::handler
