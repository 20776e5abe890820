/*
 * Keeps the client's X-Request-Id when it passes the check and otherwise draws a random one, a
 * missing header reading as an empty text that fails the check.
 */
#include "http/request_id.hpp"

#include <fmt/format.h>

#include <random>

namespace qorvan::http {

bool acceptableRequestId(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdLength) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string newRequestId() {
  // One generator per thread, because each draw changes its state and nothing here locks it; two
  // draws of the random device fill the 64-bit seed.
  thread_local std::mt19937_64 gen{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

std::string requestIdOf(const Request& req) {
  std::string given = req.header("X-Request-Id");
  return acceptableRequestId(given) ? given : newRequestId();
}

void sendRequestId(Response& res, const std::string& id) {
  res.set_header("X-Request-Id", id);
  // A second field of the same header: the timing entry stays as it was.
  if (!res.header("Server-Timing").empty()) res.add_header("Server-Timing", "req;desc=\"" + id + "\"");
}

}  // namespace qorvan::http
