#pragma once
// The HTTP listener: HTTP/1.1 over IPv4 with keep-alive, one request task per
// request, run concurrently. Idle connections cost no thread; a request that
// blocks (a database call of minutes) holds one thread, and the pool grows so
// that other requests are never queued behind it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace qorvan::http {

struct ServerOptions {
  // Event loops, one thread each when nothing blocks; 0: the number of cores.
  unsigned threads = 0;
  // A thread added for a blocking request leaves after its loop has had
  // another free thread for this long.
  std::chrono::milliseconds idle_thread_exit{1000};
};

class Server {
 public:
  // The router must outlive the server.
  explicit Server(const Router& router, ServerOptions opts = {});
  ~Server();  // shuts down when still serving
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port" over IPv4 and serves on background threads until
  // shutdown(). Throws core::Error whose text begins "failed to listen: "
  // (address in use, a host that does not resolve, a bad port).
  void listen(const std::string& address);
  // The bound port (useful after listening on port 0).
  uint16_t port() const;

  // Stops accepting, closes idle keep-alive connections at once and every
  // 100 ms, waits with no time limit until every request in progress has been
  // answered, then ends the requests' context and the threads.
  void shutdown();

  // Threads now serving (tests watch the pool grow and shrink).
  size_t thread_count() const;
  // Connections now open.
  size_t connection_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The listener task of start-up: logs "backend listening on %s (setupMode=%v)",
// listens, prints the start-up banner on standard output and returns while
// the server goes on serving. A listen failure is fatal: "server: %v".
void ListenAndServe(Server& server, const std::string& address, bool setup_mode);

}  // namespace qorvan::http
