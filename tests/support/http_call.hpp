#pragma once
// Serves one request through a router in process, as the server would.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "http/router.hpp"

namespace qorvan::testsupport {

// A query parameter's text, percent-encoded.
inline std::string urlEncoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct Call {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote_ip = "127.0.0.1";
};

struct Reply {
  int status = 0;
  http::Response res;
  std::string header(std::string_view name) const { return res.header(name); }
  // The body as JSON (null when it is not JSON).
  nlohmann::json json() const;
};

// "<status> <message>" ("200 " when the body carries no message).
std::string statusAndMessage(const Reply& r);

Reply serve(const http::Router& r, const Call& call);
// Shorthand: method, target, optional bearer token.
Reply serve(const http::Router& r, std::string method, std::string target, std::string token = {},
            std::string body = {});

// The request as given (method, target, headers, client address), for
// router-level tests that read the raw reply.
http::Response serveRequest(const http::Router& r, const std::string& method, const std::string& target,
                            std::vector<http::Header> headers = {}, const std::string& ip = "10.0.0.1");

}  // namespace qorvan::testsupport
