#pragma once
// The request and reply that every stage and handler works on.
#include <nlohmann/json_fwd.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qorvan::http {

// A framework error with its HTTP status (404 for no route, 405, 413, ...)
// and no message code.
class HttpError : public core::Error {
 public:
  HttpError(int status, std::string text) : core::Error(std::move(text), status) {}
  QORVAN_ERROR_CLONE(HttpError)
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // upper case as sent
  std::string target;  // raw request target
  std::string path;    // target without the query
  std::string query;   // raw query text after '?', not decoded
  std::vector<Header> headers;
  std::string body;
  std::string remote_ip;  // the connection's remote address, no proxy headers

  // Case-insensitive header value, "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // Decoded query parameter (first occurrence), nothing when absent.
  std::optional<std::string> query_param(std::string_view name) const;
  // All decoded query parameters in order.
  std::vector<std::pair<std::string, std::string>> query_params() const;
};

struct Response {
  int status = 0;  // 0 until set: reads as 200
  std::vector<Header> headers;
  std::string body;

  int status_or_200() const { return status ? status : 200; }
  // Replaces any earlier value of the header.
  void set_header(std::string_view name, std::string_view value);
  void add_header(std::string_view name, std::string_view value);
  std::string header(std::string_view name) const;
  void remove_header(std::string_view name);
};

// The application object a router serves for (the layers above derive their
// own); a handler reaches it through its request.
class AppBase {
 public:
  virtual ~AppBase() = default;
};

class Ctx;
class RouteWalk;  // the router's per-request plan of matched stages
// A stage of a chain: middleware or handler. A stage calls ctx.next() to run
// the rest of the chain. Returned errors are thrown as core::Error (or a
// derived kind); any other exception is a panic, which RecoverJSON answers.
using Handler = std::function<void(Ctx&)>;

class Ctx {
 public:
  Ctx(Request& req, Response& res) : req_(req), res_(res) {}

  Request& req() { return req_; }
  const Request& req() const { return req_; }
  Response& res() { return res_; }

  // Route parameter ":name" of the matched row, "" when absent.
  std::string param(std::string_view name) const;
  void set_params(std::vector<std::pair<std::string, std::string>> p) { params_ = std::move(p); }
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  // The path pattern of the matched row ("/api/v1/items/:id"), "" if none.
  const std::string& route_pattern() const { return route_pattern_; }
  void set_route_pattern(std::string p) { route_pattern_ = std::move(p); }

  // Runs the next stage of the chain, if any. Under the router, running past
  // the last matched stage throws the not-found (404) or 405 HttpError.
  void next();
  void set_chain(const std::vector<Handler>* chain, size_t index = 0) {
    chain_ = chain;
    index_ = index;
  }
  // Set by Router::serve; takes precedence over set_chain.
  void set_walk(RouteWalk* w) { walk_ = w; }

  // Replies. json() sets Content-Type application/json and the status.
  // Invalid UTF-8 in texts is written as U+FFFD rather than failing.
  void json(int status, const nlohmann::json& body);
  void json_text(int status, std::string body);  // an already-encoded JSON body
  void send(int status, std::string body, std::string_view content_type);
  // Sets the status with an empty body (e.g. 204).
  void status(int code) { res_.status = code; }

  // Request locals set by middleware ("session", "userId", "branchId").
  template <typename T>
  void set_local(const std::string& key, T value) {
    locals_[key] = std::move(value);
  }
  template <typename T>
  const T* local(const std::string& key) const {
    auto it = locals_.find(key);
    if (it == locals_.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }

  // The application of the router that serves the request; nullptr outside
  // a router that has one.
  AppBase* app() const { return app_; }
  void set_app(AppBase* a) { app_ = a; }

  // The request's own context: it ends only when the server shuts down.
  const core::Context& context() const { return context_; }
  void set_context(core::Context c) { context_ = std::move(c); }

 private:
  Request& req_;
  Response& res_;
  const std::vector<Handler>* chain_ = nullptr;
  size_t index_ = 0;
  RouteWalk* walk_ = nullptr;
  AppBase* app_ = nullptr;
  std::vector<std::pair<std::string, std::string>> params_;
  std::string route_pattern_;
  std::map<std::string, std::any> locals_;
  core::Context context_ = core::Context::background();
};

}  // namespace qorvan::http
