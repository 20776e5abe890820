#pragma once
// Route table: groups with their own middleware, per-route chains, first
// registered match wins. Matching ignores letter case and a trailing slash;
// every GET row also answers HEAD.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace qorvan::http {

class Router;

class Group {
 public:
  // Middleware of this group: runs for every row of the group and for every
  // unmatched path under its prefix.
  Group& use(Handler h);
  Group group(std::string_view prefix, std::vector<Handler> middleware = {});

  // A row: method, path relative to the group, then stages (wrappers, handler).
  Group& add(std::string_view method, std::string_view path, std::vector<Handler> chain);
  Group& get(std::string_view path, std::vector<Handler> chain) { return add("GET", path, std::move(chain)); }
  Group& post(std::string_view path, std::vector<Handler> chain) { return add("POST", path, std::move(chain)); }
  Group& put(std::string_view path, std::vector<Handler> chain) { return add("PUT", path, std::move(chain)); }
  Group& del(std::string_view path, std::vector<Handler> chain) { return add("DELETE", path, std::move(chain)); }
  Group& patch(std::string_view path, std::vector<Handler> chain) { return add("PATCH", path, std::move(chain)); }
  // A row whose stages, and its group's middleware, never block (no
  // database, no outside service, no wait): the server answers it on its
  // event loop, at once even while every blocking thread is busy. A literal
  // path; a GET row also answers HEAD.
  Group& add_quick(std::string_view method, std::string_view path, std::vector<Handler> chain);

  const std::string& prefix() const { return prefix_; }

 private:
  friend class Router;
  Group(Router* r, std::string prefix, size_t node) : router_(r), prefix_(std::move(prefix)), node_(node) {}
  Router* router_;
  std::string prefix_;
  size_t node_;  // index of the group's record in the router
};

// Turns an error that reached the end of a chain into the reply; the
// application installs jsonAPIErrorHandler.
using ErrorHandler = std::function<void(Ctx&, const core::Error&)>;

struct RouteInfo {
  std::string method;
  std::string pattern;  // full path pattern
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The application its requests reach (Ctx::app); it must outlive the
  // router's serving.
  void set_app(AppBase* app);
  AppBase* app() const;

  // Application-wide stages, run before any route stage in the order added.
  void use(Handler h);
  // The root group ("" prefix).
  Group root();
  Group group(std::string_view prefix, std::vector<Handler> middleware = {}) {
    return root().group(prefix, std::move(middleware));
  }

  // Serves one request: app stages, matching, group middleware, the row's
  // chain; errors go to the error handler. Never throws.
  void serve(Request& req, Response& res, const core::Context& request_ctx) const;
  // Whether the request is for a row added with add_quick.
  bool quick(const Request& req) const;
  // Answers the request with err through the application stages alone (the
  // security headers, timing and CORS apply), running no route. Never throws.
  void serve_error(Request& req, Response& res, const core::Context& request_ctx, const core::Error& err) const;

  std::vector<RouteInfo> routes() const;

  // A check of a request's head (method, path, headers, client address)
  // made before its body is read: a throw refuses the request with the
  // error's reply, through the application stages, its body unread. For
  // the paths under prefix, matched as rows are (letter case ignored). The
  // server runs it as the head is complete, serve once more.
  using HeadCheck = std::function<void(const Request& head)>;
  void check_heads(std::string_view prefix, HeadCheck check);
  // Whether any check is registered.
  bool checks_heads() const;
  // Runs the checks whose prefix the request's path is under; throws the
  // first refusal.
  void check_head(const Request& head) const;

  // Replaces the error handler (the default answers the HttpError's status,
  // else 500, with the error text as plain text).
  void set_error_handler(ErrorHandler h);
  // Runs the error handler for err on c; a failure of the handler gives a
  // bare 500. Also used by the server for requests it refuses while reading.
  void handle_error(Ctx& c, const core::Error& err) const;

  struct Impl;

 private:
  friend class Group;
  // Runs the stages that plan puts in the walk; errors go to the error
  // handler.
  void walk(Request& req, Response& res, const core::Context& request_ctx,
            const std::function<void(RouteWalk&)>& plan) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorvan::http
