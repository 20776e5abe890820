#pragma once
// A stand-in for a tax authority's HTTP service on 127.0.0.1 at a free
// port: each request is recorded and answered by the test's handler, which
// checks what the real service checks and may hold its reply.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qorvan::testsupport {

struct StandinRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

struct StandinReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // held before the reply is written
  std::string location;                // a Location header when not empty
};

class AuthorityStandin {
 public:
  using Handler = std::function<StandinReply(const StandinRequest&)>;
  explicit AuthorityStandin(Handler h);
  ~AuthorityStandin();
  AuthorityStandin(const AuthorityStandin&) = delete;
  AuthorityStandin& operator=(const AuthorityStandin&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<StandinRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback address where nothing listens.
std::string unusedLoopbackBase();

}  // namespace qorvan::testsupport
