/*
 * Gates requests before their handlers: a wrapper pairs a stage with an optional gate record. A
 * stage either answers with a refusal and stops there, or calls next(). addRow puts the wrappers
 * and the handler into one chain and registers the gates under the row's full path. The permission
 * and branch stages read the request's session, so they belong after the stage that provides it.
 * RequireSessionBranch also rewrites the request to carry the session's branch.
 */
#include "http/road/wrappers.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "core/config.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "http/middleware.hpp"
#include "http/road/guards.hpp"
#include "http/text.hpp"

namespace qorvan::http {
namespace {

// Reads a whole number above zero from a JSON integer, float or string and gives nothing for other
// kinds: 7, 7.0 and "7" give 7, while 0, 7.5 and true give nothing.
template <typename J>
std::optional<int64_t> positiveInt(const J& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.template get<uint64_t>();
      if (u == 0 || u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    auto n = v.template get<int64_t>();
    if (n <= 0) return std::nullopt;
    return n;
  }
  if (v.is_number_float()) {
    double d = v.template get<double>();
    // The upper bound is 2^63, the first double past the int64_t range; casting it or anything
    // larger would be undefined.
    if (!std::isfinite(d) || d < 1 || d >= 9223372036854775808.0) return std::nullopt;
    double t = std::trunc(d);
    if (t != d) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  if (v.is_string()) {
    auto s = core::text::trim_space(v.template get_ref<const std::string&>());
    try {
      int64_t n = core::config::ParseInt64(s);
      if (n > 0) return n;
    } catch (const core::Error&) {
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool hasAny(const session::UserInfo& u, const std::vector<std::string>& tokens) {
  for (const auto& t : tokens) {
    if (operationAllowed(u, t)) return true;
  }
  return false;
}

// Any one token is enough. Without a session the reply is 401, with a session that has none of the
// tokens it is 403, so an empty list refuses every session.
Handler permissionCheck(std::vector<std::string> tokens) {
  return [tokens = std::move(tokens)](Ctx& c) {
    const auto* rs = requestSession(c);
    if (!rs) return refuse(c, 401, "unauthorized");
    if (!hasAny(rs->view.User, tokens)) return refuse(c, 403, "forbiddenOperation");
    c.next();
  };
}

// The query with argument "branchId" set to value (replaced or appended),
// the other arguments kept as sent.
std::string withBranchQuery(std::string_view query, int64_t value) {
  // With value 7, "a=1&branchId=7&b=2&branchId=9" becomes "a=1&branchId=7&b=2": the first
  // occurrence is replaced in its place and later ones are dropped. Keys are decoded before the
  // comparison, so an escaped spelling counts too. Empty parts, as in "a=1&&b=2", fall away.
  std::string out;
  bool set = false;
  size_t i = 0;
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(i, amp - i);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string key = query_unescape(part.substr(0, eq == std::string_view::npos ? part.size() : eq));
      if (key == "branchId") {
        if (!set) {
          if (!out.empty()) out += '&';
          out += "branchId=" + std::to_string(value);
          set = true;
        }
      } else {
        if (!out.empty()) out += '&';
        out.append(part);
      }
    }
    i = amp + 1;
  }
  if (!set) {
    if (!out.empty()) out += '&';
    out += "branchId=" + std::to_string(value);
  }
  return out;
}

}  // namespace

std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::json& v) { return positiveInt(v); }

bool operationAllowed(const session::UserInfo& user, std::string_view token) {
  return auth::FromSessionUser(user).Has(token);
}

bool OperationAllowed(const session::UserInfo& user, std::string_view token) { return operationAllowed(user, token); }

Wrapper RequirePermission(std::string token) {
  return Wrapper{permissionCheck({token}), auth::GateKind::RequirePermission, {token}};
}

Wrapper RequireRestaurantPermission(std::string token) {
  return Wrapper{permissionCheck({token}), auth::GateKind::RequireRestaurantPermission, {token}};
}

Wrapper RequireAnyPermission(std::vector<std::string> tokens) {
  // The list is copied into the check because the gate record needs it as well.
  return Wrapper{permissionCheck(tokens), auth::GateKind::RequireAnyPermission, tokens};
}

Wrapper RequireUsersView() {
  // The gate record gets its kind but no tokens, so a change to this list does not show in what
  // addRow registers.
  return Wrapper{permissionCheck({"users.manage", "users.view"}), auth::GateKind::RequireUsersView, {}};
}

Wrapper RequireUsersManage() {
  return Wrapper{permissionCheck({"users.manage"}), auth::GateKind::RequireUsersManage, {}};
}

Wrapper RequireUsersManageOrOpsSettings() {
  return Wrapper{permissionCheck({"users.manage", "ops.settings"}), auth::GateKind::RequireUsersManageOrOpsSettings,
                 {}};
}

Wrapper RateLimitWrapper(int max) { return Wrapper{RateLimit(max, std::chrono::seconds(60)), std::nullopt, {}}; }

Wrapper RequireSessionBranch() {
  Handler h = [](Ctx& c) {
    const auto* rs = requestSession(c);
    if (!rs) return refuse(c, 401, "unauthorized");
    const auto& bid = rs->view.User.BranchID;
    if (!bid || *bid <= 0) return refuse(c, 403, "sessionBranchRequired");
    // The session's branch decides. A branch sent in the query or in a JSON object body must equal
    // it; a blank query value or a JSON null counts as not sent.
    const int64_t B = *bid;
    auto& req = c.req();

    if (auto q = req.query_param("branchId")) {
      auto t = core::text::trim_space(*q);
      if (!t.empty()) {
        int64_t n = 0;
        try {
          n = core::config::ParseInt64(t);
        } catch (const core::Error&) {
          return refuse(c, 400, "invalidBranch");
        }
        if (n <= 0) return refuse(c, 400, "invalidBranch");
        if (n != B) return refuse(c, 403, "branchScopeMismatch");
      }
    }

    if (!req.body.empty() && core::text::ascii_lower(req.header("Content-Type")).find("application/json") != std::string::npos) {
      // Ordered, and integers stay integers: the handler gets every other
      // member as it was sent.
      auto parsed = core::parseOrderedJsonBody(req.body);
      if (parsed && parsed->is_object()) {
        auto& obj = *parsed;
        auto it = obj.find("branchId");
        if (it != obj.end() && !it->is_null()) {
          auto n = positiveInt(*it);
          if (!n) return refuse(c, 400, "invalidBranch");
          if (*n != B) return refuse(c, 403, "branchScopeMismatch");
        }
        // Set even when the client sent no branch, so the handler finds the session's branch in
        // the body.
        obj["branchId"] = B;
        try {
          req.body = obj.dump();
        } catch (const std::exception&) {
        }
      }
    }

    c.set_local<int64_t>("branchId", B);
    req.query = withBranchQuery(req.query, B);
    req.target = req.path + "?" + req.query;
    c.next();
  };
  return Wrapper{std::move(h), std::nullopt, {}};
}

void addRow(Group& g, std::string_view method, std::string_view path, Handler handler,
            std::initializer_list<Wrapper> wrappers) {
  std::vector<Handler> chain;
  chain.reserve(wrappers.size() + 1);
  // Plain concatenation, so path needs its own leading '/' for the gate's path to equal the row's
  // pattern: "/api/v1" and "/auth/me" give "/api/v1/auth/me".
  std::string full = g.prefix() + std::string(path);
  for (const auto& w : wrappers) {
    chain.push_back(w.handler);
    if (w.gate) auth::RegisterExplicitGate(method, full, *w.gate, w.tokens);
  }
  chain.push_back(std::move(handler));
  g.add(method, path, std::move(chain));
}

}  // namespace qorvan::http
