#pragma once
// The HTTP listener: HTTP/1.1 over IPv4 with keep-alive, one request task per
// request, run concurrently. Idle connections cost no thread. Event loops
// read and write every connection and answer the quick rows themselves
// (Group::add_quick: health and the like); every other request runs on the
// blocking threads, so that a request that blocks (a database call of
// minutes) holds one of them and no connection waits behind it. Their number
// is bounded: beyond it requests wait in arrival order, each until its
// queue time-out, which answers it with the time-out reply.
//
// Threads: one per event loop, plus at most blocking_threads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace qorvan::http {

struct ServerOptions {
  // Event loops, one thread each; 0: the number of cores.
  unsigned threads = 0;
  // A blocking thread leaves after this long without work.
  std::chrono::milliseconds idle_thread_exit{1000};
  // The most blocking threads at once; 0: 32. The server program sizes it
  // from the database pool limits (session::PoolRegistry::BlockingThreadsForPools).
  unsigned blocking_threads = 0;
  // A request that has not found a blocking thread this long after it was
  // read is answered with the time-out reply ("requestTimeout") instead:
  // the default time-out of a handler.
  std::chrono::milliseconds queue_timeout{30000};
  // A request's head must have arrived this long after the connection opened
  // (first request) or after its first byte (later ones): else 408 and the
  // connection ends; a connection that sent nothing is closed without reply.
  std::chrono::milliseconds header_timeout{30000};
  // A keep-alive connection waiting for its next request is closed after this.
  std::chrono::milliseconds idle_timeout{75000};
  // A body must keep arriving: at least one byte this often, else 408 and close.
  std::chrono::milliseconds body_timeout{30000};
  // The most connections one client address holds open; further ones are
  // closed at once (logged once a minute per address).
  size_t max_connections_per_client = 256;
  // Descriptors sockets never take, for the database and files: a connection
  // whose descriptor falls within this many of the open-file limit is closed
  // at once.
  size_t descriptor_reserve = 512;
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
