/*
 * Stores middleware and rows as numbered entries, finds those that fit a path through a trie of
 * segments, and runs them as one list of stages per request. An entry's index is its place in
 * registration order and also decides its turn in the run. serve() makes the head checks, then
 * walk() builds the Ctx, has plan() fill a RouteWalk and starts Ctx::next() on it; a thrown
 * core::Error goes to the error handler, anything else becomes a bare 500. A walk points into the
 * registered handlers and nothing here locks them, so registration must be finished before serving
 * starts.
 */
#include "http/router.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <map>

#include "core/log.hpp"
#include "http/error_log.hpp"
#include "http/request_id.hpp"
#include "http/text.hpp"

namespace qorvan::http {

namespace {

// Registered item in registration order: a group middleware (matches every
// method on a path prefix) or a row (one method, whole path).
struct Entry {
  // True for middleware; method then stays empty and chain holds a single handler.
  bool use = false;
  std::string method;
  std::string pattern;
  std::vector<std::string> names;  // per segment: parameter name, "" for literal text
  std::vector<Handler> chain;
};

// Path trie over segments: literal children (lower case) and one parameter
// child. A node lists the rows that end there and the middleware whose
// prefix ends there.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> lit;
  std::unique_ptr<Node> param;
  // Both lists hold indexes into Impl::entries rather than pointers, because that vector moves its
  // elements as it grows.
  std::vector<uint32_t> routes;
  std::vector<uint32_t> uses;
};

// "/a/b/" -> "/a/b"; "" -> "/".
std::string_view strip_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p == "/") return "/";
  return p;
}

// The result starts with '/' and ends without one, except for "/" itself: "/api" with "v1/" gives
// "/api/v1", "/api" with "/" gives "/api", and two empty texts give "/".
std::string join_path(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  if (!path.empty() && path != "/") {
    if (path.front() != '/') out.push_back('/');
    out.append(path);
  }
  std::string_view s = strip_trailing(out);
  if (s == "/") return prefix.empty() ? "/" : std::string(strip_trailing(prefix));
  if (s.front() != '/') return "/" + std::string(s);
  return std::string(s);
}

using Segments = boost::container::small_vector<std::string_view, 8>;
using Ids = boost::container::small_vector<uint32_t, 8>;

// Segments after the leading '/'; "/" has none.
template <typename Out>
void split_segments(std::string_view p, Out& out) {
  // The pieces are views into p, so its text must outlive out. Inner empty segments are kept:
  // "/a//b" gives "a", "" and "b".
  out.clear();
  if (p.empty() || p == "/") return;
  if (p.front() == '/') p.remove_prefix(1);
  for (;;) {
    auto slash = p.find('/');
    out.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
}

// The order in which methods appear in Allow. plan() relies on GET being at index 0 and HEAD at 1.
constexpr const char* kMethodOrder[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

void default_error_handler(Ctx& c, const core::Error& err) {
  c.send(err.status().value_or(500), err.text(), "text/plain; charset=utf-8");
}

void bare_500(Response& res) {
  res.status = 500;
  res.headers.erase(std::remove_if(res.headers.begin(), res.headers.end(),
                                   [](const Header& h) { return iequals(h.name, "Content-Type"); }),
                    res.headers.end());
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.body = "Internal Server Error";
}

}  // namespace

// The stages one request runs through, in order: the application stages,
// then every matched middleware and row chain by registration index.
class RouteWalk {
 public:
  struct Match {
    uint32_t entry;
    std::vector<std::pair<std::string, std::string>> params;
  };
  struct Step {
    const Handler* h;
    int match;  // index into matches, -1 for middleware
  };

  boost::container::small_vector<Step, 12> steps;
  boost::container::small_vector<Match, 2> matches;
  const std::vector<Entry>* entries = nullptr;
  // Moved on before the stage runs, so the stage's own call of next() reaches the one after it.
  size_t pos = 0;
  int current = -1;
  bool method_matched = false;
  std::string allow;  // methods of rows that match the path, for 405

  void next(Ctx& c) {
    if (pos < steps.size()) {
      const Step& s = steps[pos++];
      // Parameters and pattern go on the Ctx only when the walk enters a row, so middleware
      // registered ahead of the first matched row still sees them empty.
      if (s.match >= 0 && s.match != current) {
        current = s.match;
        c.set_params(matches[s.match].params);
        c.set_route_pattern((*entries)[matches[s.match].entry].pattern);
      }
      (*s.h)(c);
      return;
    }
    // Reached when the stages run out. If a matched row passed control on, the answer is 404; 405
    // is kept for a path known only under other methods. The middleware has already run by then,
    // so a guard that refuses answers before either.
    if (!method_matched && !allow.empty()) {
      c.res().set_header("Allow", allow);
      throw HttpError(405, "Method Not Allowed");
    }
    throw HttpError(404, "Cannot " + c.req().method + " " + c.req().path);
  }
};

struct Router::Impl {
  std::vector<Handler> app;
  std::vector<Entry> entries;
  // Rows added with add_quick: method and lower-case path.
  std::vector<std::pair<std::string, std::string>> quick;
  std::vector<std::string> groups;  // prefixes of the groups handed out
  Node root;
  ErrorHandler on_error = default_error_handler;
  AppBase* app_object = nullptr;
  // Head checks by the lower-case segments of their prefix.
  std::vector<std::pair<std::vector<std::string>, HeadCheck>> head_checks;

  // Finds or creates the node where the pattern ends. Parameters at one level share one child,
  // since their names are kept in the entry: "/items/:id" and "/items/:key" end at the same node.
  Node* node_for(const Entry& e, bool create_params) {
    std::vector<std::string_view> segs;
    split_segments(e.pattern, segs);
    Node* n = &root;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (create_params && !e.names[i].empty()) {
        if (!n->param) n->param = std::make_unique<Node>();
        n = n->param.get();
      } else {
        std::string key = ascii_lower(segs[i]);
        auto it = n->lit.find(key);
        if (it == n->lit.end()) it = n->lit.emplace(std::move(key), std::make_unique<Node>()).first;
        n = it->second.get();
      }
    }
    return n;
  }

  size_t add_group(std::string prefix) {
    groups.push_back(std::move(prefix));
    return groups.size() - 1;
  }

  void add_use(const std::string& prefix, Handler h) {
    Entry e;
    e.use = true;
    e.pattern = prefix.empty() ? "/" : prefix;
    std::vector<std::string_view> segs;
    split_segments(e.pattern, segs);
    e.names.assign(segs.size(), std::string());  // prefixes are literal text
    e.chain.push_back(std::move(h));
    entries.push_back(std::move(e));
    node_for(entries.back(), false)->uses.push_back(static_cast<uint32_t>(entries.size() - 1));
  }

  void add_row(std::string_view method, const std::string& pattern, std::vector<Handler> chain) {
    Entry e;
    e.method = std::string(method);
    e.pattern = pattern;
    std::vector<std::string_view> segs;
    split_segments(e.pattern, segs);
    for (auto s : segs) e.names.push_back(s.size() > 1 && s.front() == ':' ? std::string(s.substr(1)) : std::string());
    e.chain = std::move(chain);
    entries.push_back(std::move(e));
    node_for(entries.back(), true)->routes.push_back(static_cast<uint32_t>(entries.size() - 1));
  }

  // Gathers the middleware of every node passed, but rows only where the whole path is used up. It
  // follows both the literal and the parameter branch: "/items/new" finds a row for "/items/new"
  // and one for "/items/:id", and registration order settles which runs first.
  void collect(const Node* n, size_t d, const Segments& low, const Segments& orig, Ids& uses, Ids& rows) const {
    uses.insert(uses.end(), n->uses.begin(), n->uses.end());
    if (d == low.size()) {
      rows.insert(rows.end(), n->routes.begin(), n->routes.end());
      return;
    }
    if (auto it = n->lit.find(low[d]); it != n->lit.end()) collect(it->second.get(), d + 1, low, orig, uses, rows);
    // A parameter needs some text, so "/items//x" does not match "/items/:id/x".
    if (n->param && !orig[d].empty()) collect(n->param.get(), d + 1, low, orig, uses, rows);
  }

  void plan(const Request& req, RouteWalk& w) const {
    w.entries = &entries;
    std::string_view path = strip_trailing(req.path);
    std::string lowered = ascii_lower(path);
    // low finds the literal segments, orig supplies parameter values in the letter case sent. Both
    // have the same number of segments because lowering changes no '/'.
    Segments orig, low;
    split_segments(path, orig);
    split_segments(lowered, low);

    Ids hits, rows;
    collect(&root, 0, low, orig, hits, rows);

    const std::string& m = req.method;
    bool other[std::size(kMethodOrder)] = {};
    std::vector<std::string> other_extra;
    for (uint32_t r : rows) {
      const Entry& e = entries[r];
      if (e.method == m || (m == "HEAD" && e.method == "GET")) {
        hits.push_back(r);
        w.method_matched = true;
        continue;
      }
      bool known = false;
      for (size_t i = 0; i < std::size(kMethodOrder); ++i) {
        if (e.method == kMethodOrder[i]) {
          other[i] = true;
          if (i == 0) other[1] = true;  // a GET row also answers HEAD
          known = true;
        }
      }
      if (!known) other_extra.push_back(e.method);
    }
    // With GET and POST rows on the path, a DELETE gets "GET, HEAD, POST"; methods outside the
    // fixed table follow in sorted order, each once.
    if (!w.method_matched) {
      for (size_t i = 0; i < std::size(kMethodOrder); ++i) {
        if (!other[i]) continue;
        if (!w.allow.empty()) w.allow += ", ";
        w.allow += kMethodOrder[i];
      }
      std::sort(other_extra.begin(), other_extra.end());
      other_extra.erase(std::unique(other_extra.begin(), other_extra.end()), other_extra.end());
      for (auto& x : other_extra) {
        if (!w.allow.empty()) w.allow += ", ";
        w.allow += x;
      }
    }
    // Merges middleware and rows back into registration order. With middleware 0, row 1,
    // middleware 2 and row 3 the run is 0, 1, 2, 3, so if row 1 replies without calling next(),
    // the rest never runs.
    std::sort(hits.begin(), hits.end());

    for (const auto& h : app) w.steps.push_back({&h, -1});
    for (uint32_t id : hits) {
      const Entry& e = entries[id];
      int match = -1;
      if (!e.use) {
        RouteWalk::Match mt{id, {}};
        // names and orig line up index by index, because a row is found only when the path has as
        // many segments as its pattern.
        for (size_t i = 0; i < e.names.size(); ++i) {
          if (!e.names[i].empty()) mt.params.emplace_back(e.names[i], std::string(orig[i]));
        }
        w.matches.push_back(std::move(mt));
        match = static_cast<int>(w.matches.size() - 1);
      }
      for (const auto& h : e.chain) w.steps.push_back({&h, match});
    }
  }
};

// ---- Ctx::next lives here: it walks the router's plan ----

void Ctx::next() {
  if (walk_) {
    walk_->next(*this);
    return;
  }
  // Without a walk, running past the end of the chain does nothing instead of throwing.
  if (chain_ && index_ < chain_->size()) {
    const Handler& h = (*chain_)[index_++];
    h(*this);
  }
}

// ---- Group ----

Group& Group::use(Handler h) {
  router_->impl_->add_use(prefix_, std::move(h));
  return *this;
}

Group Group::group(std::string_view prefix, std::vector<Handler> middleware) {
  std::string full = join_path(prefix_, prefix);
  if (full == "/") full.clear();
  size_t node = router_->impl_->add_group(full);
  // Registered at once, so this middleware gets lower indexes than rows added to the group later
  // and runs ahead of them.
  for (auto& h : middleware) router_->impl_->add_use(full, std::move(h));
  return Group(router_, std::move(full), node);
}

Group& Group::add(std::string_view method, std::string_view path, std::vector<Handler> chain) {
  router_->impl_->add_row(method, join_path(prefix_, path), std::move(chain));
  return *this;
}

Group& Group::add_quick(std::string_view method, std::string_view path, std::vector<Handler> chain) {
  std::string full = join_path(prefix_, path);
  if (full.find("/:") != std::string::npos) throw core::Error("a quick row takes a literal path: " + full);
  router_->impl_->quick.emplace_back(std::string(method), ascii_lower(full));
  // The row is also a normal one; the quick list only marks it for quick() to recognise.
  return add(method, path, std::move(chain));
}

// ---- Router ----

bool Router::quick(const Request& req) const {
  if (impl_->quick.empty()) return false;
  std::string_view path = strip_trailing(req.path);
  const std::string& m = req.method;
  for (const auto& [method, p] : impl_->quick) {
    if ((method == m || (m == "HEAD" && method == "GET")) && iequals(path, p)) return true;
  }
  return false;
}

void Router::serve_error(Request& req, Response& res, const core::Context& request_ctx, const core::Error& err) const {
  // Stands where the route stages would: when the last application stage calls next(), it throws
  // err into the normal error path. It is a local, which is enough because walk() finishes before
  // this function returns.
  const Handler fail = [&err](Ctx&) { throw err; };
  walk(req, res, request_ctx, [&](RouteWalk& w) {
    w.entries = &impl_->entries;
    for (const auto& h : impl_->app) w.steps.push_back({&h, -1});
    w.steps.push_back({&fail, -1});
  });
}

Router::Router() : impl_(std::make_unique<Impl>()) { impl_->add_group(""); }
Router::~Router() = default;

void Router::use(Handler h) { impl_->app.push_back(std::move(h)); }

void Router::set_app(AppBase* app) { impl_->app_object = app; }
AppBase* Router::app() const { return impl_->app_object; }

Group Router::root() { return Group(this, "", 0); }

void Router::set_error_handler(ErrorHandler h) { impl_->on_error = std::move(h); }

void Router::handle_error(Ctx& c, const core::Error& err) const {
  try {
    impl_->on_error(c, err);
  } catch (...) {
    bare_500(c.res());
  }
}

void Router::walk(Request& req, Response& res, const core::Context& request_ctx,
                  const std::function<void(RouteWalk&)>& plan) const {
  Ctx c(req, res);
  c.set_context(request_ctx);
  c.set_app(impl_->app_object);
  // Taken before any stage runs. The log scope lasts until the function returns, so the error log
  // call at the end is still inside it.
  const std::string request_id = requestIdOf(req);
  core::LogRequestScope log_scope(request_id);
  try {
    // w ends with this block while c keeps its address, so c.next() must not be called after it.
    RouteWalk w;
    plan(w);
    c.set_walk(&w);
    try {
      c.next();
    } catch (const core::Error& e) {
      handle_error(c, e);
    }
  } catch (...) {
    // A panic with no recovery stage in front of it.
    bare_500(res);
  }
  // Done after the error handling, so that refused and failed requests carry the id in their
  // replies too.
  sendRequestId(res, request_id);
  logServerErrorReply(c);
}

void Router::serve(Request& req, Response& res, const core::Context& request_ctx) const {
  if (!impl_->head_checks.empty()) {
    try {
      check_head(req);
    } catch (const core::Error& e) {
      serve_error(req, res, request_ctx, e);
      return;
    }
  }
  walk(req, res, request_ctx, [&](RouteWalk& w) { impl_->plan(req, w); });
}

void Router::check_heads(std::string_view prefix, HeadCheck check) {
  std::vector<std::string_view> segs;
  split_segments(prefix, segs);
  // A prefix of "" or "/" leaves this list empty, and the check then applies to every path.
  std::vector<std::string> lower;
  for (auto s : segs) lower.push_back(ascii_lower(s));
  impl_->head_checks.emplace_back(std::move(lower), std::move(check));
}

bool Router::checks_heads() const { return !impl_->head_checks.empty(); }

void Router::check_head(const Request& head) const {
  std::vector<std::string_view> segs;
  split_segments(head.path, segs);
  for (const auto& [prefix, check] : impl_->head_checks) {
    if (segs.size() < prefix.size()) continue;
    bool under = true;
    // Compared segment by segment: "/api/v1" covers "/API/v1/x" but not "/api/v10".
    for (size_t i = 0; i < prefix.size() && under; ++i) under = iequals(segs[i], prefix[i]);
    if (under) check(head);
  }
}

std::vector<RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  for (const auto& e : impl_->entries) {
    if (!e.use) out.push_back({e.method, e.pattern});
  }
  return out;
}

}  // namespace qorvan::http
