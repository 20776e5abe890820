/*
 * Builds an http::Request from a test's Call and runs it through the router with no socket
 * between. The two shorter forms only fill in a Call and end in the same serve, so target
 * splitting and header copying happen in one place.
 */
#include "support/http_call.hpp"

namespace qorvan::testsupport {

nlohmann::json Reply::json() const {
  auto j = nlohmann::json::parse(res.body, nullptr, false);
  // Parsing runs with exceptions off, so an empty or malformed body arrives here as a discarded
  // value.
  return j.is_discarded() ? nlohmann::json() : j;
}

std::string statusAndMessage(const Reply& r) {
  const nlohmann::json j = r.json();
  // value() throws on anything but an object, hence the test first.
  return std::to_string(r.status) + " " + (j.is_object() ? j.value("message", "") : std::string());
}

Reply serve(const http::Router& r, const Call& call) {
  http::Request req;
  req.method = call.method;
  req.target = call.target;
  auto q = call.target.find('?');
  // "/a?x=1" gives path "/a" and query "x=1"; with no '?', q is npos and substr keeps the whole
  // target.
  req.path = call.target.substr(0, q);
  if (q != std::string::npos) req.query = call.target.substr(q + 1);
  for (auto& [k, v] : call.headers) req.headers.push_back({k, v});
  req.body = call.body;
  req.remote_ip = call.remote_ip;
  Reply out;
  r.serve(req, out.res, core::Context::background());
  out.status = out.res.status_or_200();
  return out;
}

Reply serve(const http::Router& r, std::string method, std::string target, std::string token, std::string body) {
  Call c;
  c.method = std::move(method);
  c.target = std::move(target);
  if (!token.empty()) c.headers.push_back({"Authorization", "Bearer " + token});
  if (!body.empty()) {
    c.body = std::move(body);
    c.headers.push_back({"Content-Type", "application/json"});
  }
  return serve(r, c);
}

http::Response serveRequest(const http::Router& r, const std::string& method, const std::string& target,
                            std::vector<http::Header> headers, const std::string& ip) {
  Call c{.method = method, .target = target, .remote_ip = ip};
  for (auto& h : headers) c.headers.push_back({std::move(h.name), std::move(h.value)});
  return serve(r, c).res;
}

}  // namespace qorvan::testsupport
