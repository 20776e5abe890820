/*
 * Builds request stages as closures over a Ctx: a stage inspects the request, may answer it alone,
 * and otherwise hands control inward with c.next(), so code after that call runs once the inner
 * stages are done. Failures travel outward as exceptions. A core::Error passes through, with the
 * timing and limiter stages adding headers on its way, while other exceptions become an error
 * reply in the recovery stage. Settings are read and checked when a stage is built, not per
 * request. The limiter's table changes between requests, so a mutex guards it.
 */
#include "http/middleware.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/stacktrace.hpp>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "core/apierr.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/fault.hpp"
#include "core/text.hpp"
#include "http/app.hpp"
#include "http/text.hpp"
#include "http/codes.hpp"

namespace qorvan::http {

// ---- RecoverJSON ----

namespace {

// Works only inside a catch block, where the runtime still knows the current exception. A null
// type means there is none, or that it did not come from C++.
std::string demangled_current_type() {
  std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : t->name();
  // __cxa_demangle allocates with malloc, so the buffer is released with free once its text is
  // copied; free accepts the null left by a failed demangling.
  std::free(d);
  return out;
}

// Frames as module+offset, so `addr2line -e module offset` finds the line
// even for a position-independent program.
std::string stack_text() {
  std::ostringstream out;
  boost::stacktrace::stacktrace st;
  // Frame 0 is this function; the others hold return addresses, one past
  // the call.
  for (size_t i = 1; i < st.size(); ++i) {
    // A return address can already belong to the next source line or even the next function. One
    // byte back lies inside the call instruction, so the lookup names the caller's line.
    const void* addr = static_cast<const char*>(st[i].address()) - 1;
    Dl_info info{};
    out << "#" << i - 1 << " ";
    if (dladdr(addr, &info) && info.dli_fname) {
      // The load base is subtracted to give a file offset: address 0x5123 in a module loaded at
      // 0x5000 prints as +0x123. std::dec must follow, or the next frame number would come out in
      // hex.
      out << info.dli_fname << "+0x" << std::hex
          << (reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_fbase)) << std::dec;
      if (info.dli_sname) out << " " << boost::core::demangle(info.dli_sname);
    } else {
      out << addr;
    }
    out << "\n";
  }
  return out.str();
}

// Logs before replying, so the cause is kept even if building the reply fails. An exception from
// replyError is swallowed here and leaves a bare status 500.
void answer_panic(Ctx& c, const std::string& value) {
  std::string trace = stack_text();
  core::log_error("panic recovered: {}\n{}", value, trace);
  // The text marks a runtime fault, so the reply's message is always
  // "dataError" whatever words the exception carries.
  core::Error err(value);
  try {
    // The route may have written part of a body before it failed; that text must not precede or
    // mix with the error reply.
    c.res().body.clear();
    replyError(c, err);
  } catch (...) {
    c.res().status = 500;
  }
}

}  // namespace

namespace {

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes skip the decoder, which keeps the check cheap for ordinary text. Longer
    // sequences advance by their decoded length.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    core::text::Rune r = core::text::decode_utf8(s, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

}  // namespace

Handler RefuseInvalidText() {
  return [](Ctx& c) {
    const Request& req = c.req();
    bool valid = validUTF8(req.path);
    if (valid && !req.query.empty()) {
      // The pairs are checked after percent-decoding, because the raw query can be plain ASCII and
      // still carry bad bytes: "%FF" passes as three characters but decodes to the single byte
      // 0xFF, which is never valid UTF-8.
      for (const auto& [name, value] : req.query_params()) {
        if (!validUTF8(name) || !validUTF8(value)) {
          valid = false;
          break;
        }
      }
    }
    // Uploads carry bytes of their own; JSON is text throughout.
    if (valid && !req.body.empty() && core::text::to_lower(req.header("Content-Type")).find("json") != std::string::npos)
      valid = validUTF8(req.body);
    if (!valid) {
      // Replies directly instead of throwing and does not call c.next(), so the inner stages never
      // run.
      replyError(c, core::DataFault("request text is not UTF-8"));
      return;
    }
    c.next();
  };
}

Handler RecoverJSON() {
  return [](Ctx& c) {
    std::string value;
    try {
      c.next();
      return;
    } catch (const core::Error&) {
      // These two rethrows must stay ahead of the general handlers. A core::Error caught by the
      // catch-all would be reported as a panic instead of reaching the error handler.
      throw;
    } catch (abi::__forced_unwind&) {
      // Thread cancellation unwinds the stack with this type, and the runtime aborts the process
      // if a catch block swallows it.
      throw;
    } catch (const std::exception& e) {
      value = "runtime error: " + demangled_current_type() + ": " + e.what();
    } catch (...) {
      value = "runtime error: " + demangled_current_type();
    }
    // Runs after the catch blocks have ended, when the exception can no longer be queried, so
    // value already holds its type and message.
    answer_panic(c, value);
  };
}

// ---- RequestTiming ----

int64_t slow_request_threshold_ms() {
  std::string v = core::env::trimmed("QORVAN_SLOW_REQUEST_MS");
  if (v.empty()) return 500;
  // Text that is no number, zero and negative values all fall back to 500, so "0" does not make
  // every request count as slow.
  auto n = core::text::parse_int64(v);
  return n && *n > 0 ? *n : 500;
}

Handler RequestTiming() {
  return RequestTiming([] { return std::chrono::steady_clock::now(); });
}

Handler RequestTiming(SteadyNow now) {
  const int64_t threshold = slow_request_threshold_ms();
  // The threshold is captured by value, so a later change of the variable has no effect on a stage
  // already built.
  return [threshold, now = std::move(now)](Ctx& c) {
    const auto start = now();
    // An error goes on to the error handler, which writes its reply after
    // this stage: the line records the status that reply will carry.
    auto finish = [&](std::optional<int> status = std::nullopt, std::string_view why = {}) {
      int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
      // Set before the health test below, so health replies carry the header too and only skip the
      // log line. The test compares the end of the path, so a prefix before /v1/health still
      // matches.
      c.res().set_header("Server-Timing", "app;dur=" + std::to_string(ms));
      const std::string& path = c.req().path;
      constexpr std::string_view health = "/v1/health";
      if (path.size() >= health.size() && path.compare(path.size() - health.size(), health.size(), health) == 0) return;
      if (ms >= threshold) {
        // A slow refusal names its cause: it is what a time-out or a lock
        // wait leaves to read afterwards.
        core::log_warn("slow request: {} {} status={} dur={}ms{}{}", c.req().method, path,
                       status.value_or(c.res().status_or_200()), ms, why.empty() ? "" : " ", why);
      }
    };
    try {
      c.next();
    } catch (const core::Error& e) {
      // The response does not hold the error's status yet, so it is derived from the error. The
      // text from e.what() stays valid because finish runs inside the catch block.
      finish(core::apierr::StatusOf(e), e.what());
      throw;
    }
    // A panic unwinds past this stage: no Server-Timing and no log line.
    finish();
  };
}

// ---- Security headers ----

Handler SecurityHeaders() {
  return [](Ctx& c) {
    auto& r = c.res();
    // Nothing is set yet on the usual path: append without searching.
    auto set = r.headers.empty() ? &Response::add_header : &Response::set_header;
    (r.*set)("X-XSS-Protection", "1; mode=block");
    (r.*set)("X-Content-Type-Options", "nosniff");
    (r.*set)("X-Frame-Options", "DENY");
    (r.*set)("Referrer-Policy", "no-referrer");
    (r.*set)("Cross-Origin-Opener-Policy", "same-origin");
    (r.*set)("Cross-Origin-Embedder-Policy", "require-corp");
    (r.*set)("Cross-Origin-Resource-Policy", "same-origin");
    (r.*set)("Origin-Agent-Cluster", "?1");
    (r.*set)("X-DNS-Prefetch-Control", "off");
    (r.*set)("X-Download-Options", "noopen");
    (r.*set)("X-Permitted-Cross-Domain-Policies", "none");
    // Runs after the headers are in place, so a route can replace one with set_header; add_header
    // would send the name twice.
    c.next();
  };
}

// ---- CORS ----

namespace {

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' ||
         c == ':';
}

// scheme://host[:port] with an optional trailing "/", lower-cased; nothing
// when the text is not such an origin.
std::optional<std::string> normalize_origin(std::string_view o) {
  std::string s = ascii_lower(o);
  size_t sep = s.find("://");
  if (sep == std::string::npos) return std::nullopt;
  std::string scheme = s.substr(0, sep);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string host = s.substr(sep + 3);
  // A browser sends Origin without a trailing slash, and entries are compared as whole strings, so
  // the slash has to go.
  if (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!host_char(c)) return std::nullopt;  // path, query, fragment, user info, '*', spaces
  }
  // host[:port] with a numeric port; bracketed IPv6 keeps its colons.
  size_t colon = host.rfind(':');
  size_t bracket = host.rfind(']');
  // In "[::1]:8080" only a colon may follow the bracket. Without brackets a second colon is
  // refused, so "::1" is not mistaken for a host with a port.
  if (host.front() == '[') {
    if (bracket == std::string::npos) return std::nullopt;
    if (bracket + 1 < host.size() && host[bracket + 1] != ':') return std::nullopt;
  } else if (host.find_first_of("[]") != std::string::npos) {
    return std::nullopt;
  } else if (colon != std::string::npos && host.find(':') != colon) {
    return std::nullopt;
  }
  // The last colon starts a port only when it lies outside the brackets: "[::1]" has none,
  // "[::1]:8080" has 8080. A colon at position 0, as in ":8080", means the host is missing.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (colon == 0) return std::nullopt;
  }
  return scheme + "://" + host;
}

// Filled while the stage is built and only read afterwards, so requests share it without a lock.
// Entries are lower-case, and allowed expects its argument lower-cased too.
struct CorsConfig {
  bool all = false;
  std::vector<std::string> origins;
  std::vector<std::pair<std::string, std::string>> subdomains;  // scheme "://", "." + domain

  bool allowed(const std::string& o) const {
    for (const auto& x : origins) {
      if (x == o) return true;
    }
    for (const auto& [prefix, suffix] : subdomains) {
      if (o.size() <= prefix.size() + suffix.size()) continue;
      if (o.compare(0, prefix.size(), prefix) != 0) continue;
      if (o.compare(o.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      // The part the wildcard stands for may hold dots, so "a.b" matches several levels, but a
      // slash, colon or "@" is refused.
      std::string_view label(o.data() + prefix.size(), o.size() - prefix.size() - suffix.size());
      bool ok = true;
      for (char c : label) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) ok = false;
      }
      if (ok) return true;
    }
    return false;
  }
};

// Extends the list already there, since set_header alone would discard it: "Accept" becomes
// "Accept, Origin".
void add_vary(Response& r, std::string_view v) {
  std::string cur = r.header("Vary");
  if (cur.empty()) {
    r.set_header("Vary", v);
    return;
  }
  r.set_header("Vary", cur + ", " + std::string(v));
}

}  // namespace

Handler CORS(std::string_view allow_origins) {
  auto cfg = std::make_shared<CorsConfig>();
  std::string_view all = core::text::trim_ascii(allow_origins);
  // A blank setting allows all origins, just like "*".
  if (all.empty() || all == "*") {
    cfg->all = true;
  } else {
    std::string_view rest = allow_origins;
    for (;;) {
      auto comma = rest.find(',');
      // On the last entry comma is npos and substr takes the rest. An empty entry, as after a
      // trailing comma, is no valid origin and throws.
      std::string_view entry = core::text::trim_ascii(rest.substr(0, comma));
      auto star = entry.find("://*.");
      if (star != std::string_view::npos) {
        std::string without = std::string(entry.substr(0, star + 3)) + std::string(entry.substr(star + 5));
        auto n = normalize_origin(without);
        if (!n || n->size() <= star + 3)
          throw core::Error("cors: invalid origin in allowed origins: " + std::string(entry));
        cfg->subdomains.emplace_back(n->substr(0, star + 3), "." + n->substr(star + 3));
      } else {
        auto n = normalize_origin(entry);
        if (!n) throw core::Error("cors: invalid origin in allowed origins: " + std::string(entry));
        cfg->origins.push_back(*n);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return [cfg](Ctx& c) {
    const Request& req = c.req();
    std::string origin = ascii_lower(req.header("Origin"));
    if (origin.empty()) {
      c.next();
      return;
    }
    std::string allow;
    if (cfg->all) {
      allow = "*";
    } else if (cfg->allowed(origin)) {
      allow = origin;
    }
    auto& r = c.res();
    // A preflight is answered here and never reaches the route. An origin that is not allowed also
    // gets 204, but without Access-Control-Allow-Origin, which makes the browser block the real
    // request.
    if (req.method == "OPTIONS" && !req.header("Access-Control-Request-Method").empty()) {
      add_vary(r, "Access-Control-Request-Method");
      add_vary(r, "Access-Control-Request-Headers");
      add_vary(r, "Origin");
      if (!allow.empty()) r.set_header("Access-Control-Allow-Origin", allow);
      r.set_header("Access-Control-Allow-Methods", "GET,POST,HEAD,PUT,DELETE,PATCH");
      r.set_header("Access-Control-Allow-Headers",
                   "Origin,Content-Type,Accept,Authorization,X-Qorvan-Client-Platform,X-Client-Build");
      r.status = 204;
      r.body.clear();
      return;
    }
    // With a list the reply depends on the caller's origin, so caches must keep the variants
    // apart; a constant "*" needs no such split.
    if (!cfg->all) add_vary(r, "Origin");
    if (!allow.empty()) {
      r.set_header("Access-Control-Allow-Origin", allow);
      // A page on another origin (the desktop window too) may read only
      // exposed headers; the client follows the permissions epoch.
      r.set_header("Access-Control-Expose-Headers", "X-Permissions-Epoch");
    }
    c.next();
  };
}

// ---- RateLimit ----

namespace {

// One table per limiter, keyed by client address; mu guards both the table and next_sweep.
struct Limiter {
  struct Entry {
    int64_t hits = 0;
    int64_t end = 0;  // window end, whole seconds; 0 before the first hit
  };
  std::mutex mu;
  std::unordered_map<std::string, Entry> table;
  int64_t next_sweep = 0;
};

int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Handler RateLimit(int max, std::chrono::seconds window) { return RateLimit(max, window, steady_seconds); }

Handler RateLimit(int max, std::chrono::seconds window, SecondsClock clock) {
  // Copies of the handler share this one table, so they count together.
  auto lim = std::make_shared<Limiter>();
  const int64_t win = window.count();
  return [lim, max, win, clock = std::move(clock)](Ctx& c) {
    const std::string& key = c.req().remote_ip;
    int64_t hits = 0, end = 0, now = 0;
    {
      std::lock_guard lk(lim->mu);
      // Read under the lock, so with a monotonic clock the times seen by successive requests never
      // run backwards.
      now = clock();
      // Ended windows are forgotten: their next request starts afresh anyway.
      if (now >= lim->next_sweep) {
        std::erase_if(lim->table, [now](const auto& kv) { return kv.second.end <= now; });
        // Limits the full scan to once per window instead of once per request.
        lim->next_sweep = now + win;
      }
      auto& e = lim->table[key];
      // With a 60-second window, a first hit at 100 sets end to 160: a hit at 159 still counts in
      // it, one at 160 opens a new window ending at 220.
      if (e.end == 0 || now >= e.end) {
        e.hits = 0;
        e.end = now + win;
      }
      // Refused requests count as well, but end stays put, so retrying early does not lengthen the
      // wait.
      ++e.hits;
      hits = e.hits;
      end = e.end;
    }
    // With max 3, the third hit leaves 0 and passes; the fourth gives -1 and is refused. The lock
    // is already released, so a slow route does not hold up other clients.
    const int64_t remaining = max - hits;
    const int64_t reset = end - now;
    auto& r = c.res();
    if (remaining < 0) {
      r.set_header("Retry-After", std::to_string(reset));
      throw core::Error::refusal(codes::kTooManyRequestsText);
    }
    // Used on success and on a core::Error alike, so a failed request also tells the client its
    // remaining allowance.
    auto set = [&] {
      r.set_header("X-RateLimit-Limit", std::to_string(max));
      r.set_header("X-RateLimit-Remaining", std::to_string(remaining));
      r.set_header("X-RateLimit-Reset", std::to_string(reset));
    };
    try {
      c.next();
    } catch (const core::Error&) {
      set();
      throw;
    }
    set();
  };
}

}  // namespace qorvan::http
