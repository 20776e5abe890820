// A stand-in server for bench/http_health.sh: GET /api/v1/health through the
// full application chain (recovery, timing, security headers, CORS) and the
// real listener, with a trivial JSON handler.
//   health_server [host:port] [threads]   (default 127.0.0.1:18080, one per core)
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/log.hpp"
#include "http/app.hpp"
#include "http/server.hpp"

int main(int argc, char** argv) {
  using namespace qorvan;
  std::string address = argc > 1 ? argv[1] : "127.0.0.1:18080";

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below takes the signal.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::unique_ptr<http::Router> app;
  try {
    app = http::NewApplication("*");
  } catch (const core::Error& e) {
    core::fatalf("config: {}", e.text());
  }
  app->group("/api").group("/v1").add_quick("GET", "/health", {[](http::Ctx& c) { c.json(200, {{"status", "ok"}}); }});

  http::ServerOptions opts;
  if (argc > 2) opts.threads = static_cast<unsigned>(std::stoul(argv[2]));
  http::Server server(*app, opts);
  http::ListenAndServe(server, address, false);

  int sig = 0;
  sigwait(&set, &sig);
  core::log_info("shutting down...");
  server.shutdown();
  return 0;
}
