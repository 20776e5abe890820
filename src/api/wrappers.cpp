/*
 * Turns the guards that rows declare as data into request stages, and registers the rows with
 * them. addRow walks a row's guards once, building the stage that enforces each and recording the
 * matching gate, then appends the optional check and the handler. A stage either throws a refusal
 * or hands on with next. The session-branch stage goes through scopeToBranch, which compares the
 * branch a request names with the session's and then writes the session's branch into the request.
 */
#include "api/wrappers.hpp"

#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/middleware.hpp"
#include "api/guards.hpp"
#include "handler/work.hpp"
#include "http/text.hpp"
#include "handler/codes.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::api {
namespace {

using handler::Guard;

// One matching token is enough. An empty list matches nothing, so a permission guard declared
// without tokens refuses every session.
bool hasAny(const session::UserInfo& u, const std::vector<std::string>& tokens) {
  for (const auto& t : tokens) {
    if (auth::OperationAllowed(u, t)) return true;
  }
  return false;
}

http::Handler permissionCheck(std::vector<std::string> tokens) {
  return [tokens = std::move(tokens)](http::Ctx& c) {
    const auto* rs = requestSession(c);
    if (!rs) throw core::Error::refusal(codes::kUnauthorized);
    if (!hasAny(rs->view.User, tokens)) throw core::Error::refusal(codes::kForbiddenOperation);
    c.next();
  };
}

// The query with argument "branchId" set to value (replaced or appended),
// the other arguments kept as sent.
std::string withBranchQuery(std::string_view query, int64_t value) {
  std::string out;
  bool set = false;
  size_t i = 0;
  // The bound includes the size so that the last part is handled: there amp is the size, i becomes
  // one more and the loop ends. An empty query or a trailing "&" gives one empty part, which is
  // skipped.
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(i, amp - i);
    if (!part.empty()) {
      size_t eq = part.find('=');
      // The name is decoded before it is compared, so "branch%49d" counts as branchId too. The
      // other parts are copied undecoded.
      std::string key = http::query_unescape(part.substr(0, eq == std::string_view::npos ? part.size() : eq));
      if (key == "branchId") {
        // The first branchId is replaced where it stands and later ones are dropped. With value 7,
        // "a=1&branchId=3&b=2&branchId=4" becomes "a=1&branchId=7&b=2".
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

// The query and the body are both checked before anything is written, so a refused request is left
// unchanged. Both callers pass a branch above zero.
void scopeToBranch(http::Ctx& c, int64_t B, bool writeBody) {
  auto& req = c.req();
  const auto invalid = core::Error::refusal(codes::kInvalidBranch);
  const auto mismatch = core::Error::refusal(codes::kBranchScopeMismatch);

  if (auto q = req.query_param("branchId")) {
    auto t = core::text::trim_space(*q);
    // A blank argument counts as not sent and is overwritten below.
    if (!t.empty()) {
      auto n = core::text::parse_int64(t);
      if (!n || *n <= 0) throw invalid;
      if (*n != B) throw mismatch;
    }
  }

  if (!req.body.empty() &&
      core::text::ascii_lower(req.header("Content-Type")).find("application/json") != std::string::npos) {
    // Ordered, and integers stay integers: the handler gets every other
    // member as it was sent.
    auto parsed = core::parseOrderedJsonBody(req.body);
    // A body that does not parse to an object goes on to the handler unchanged.
    if (parsed && parsed->is_object()) {
      auto& obj = *parsed;
      auto it = obj.find("branchId");
      // A null member counts as absent, so with writeBody it is filled with the session's branch
      // instead of being refused.
      if (it != obj.end() && !it->is_null()) {
        auto n = handler::jsonNumberToPositiveInt(*it);
        if (!n) throw invalid;
        if (*n != B) throw mismatch;
      }
      // Only the member changes: a body encoded again would carry each
      // number as its double, short of the digits sent.
      if (writeBody) {
        if (auto written = core::withTopLevelMember(req.body, "branchId", std::to_string(B)))
          req.body = std::move(*written);
      }
    }
  }

  c.set_local<int64_t>("branchId", B);
  req.query = withBranchQuery(req.query, B);
  // The target repeats the query, so it is rebuilt to keep the two in step.
  req.target = req.path + "?" + req.query;
}

namespace {

// The branch scope of a session bound to a branch.
void sessionBranch(http::Ctx& c) {
  const auto* rs = requestSession(c);
  if (!rs) throw core::Error::refusal(codes::kUnauthorized);
  const auto& bid = rs->view.User.BranchID;
  // A session without a branch is refused here, whereas the branch stage of the rights check lets
  // it through unscoped.
  if (!bid || *bid <= 0) throw core::Error::refusal(codes::kSessionBranchRequired);
  scopeToBranch(c, *bid, true);
  c.next();
}

// Rate limit and session branch give no gate, so addRow records nothing for them.
std::optional<auth::GateKind> gateOf(Guard::Kind k) {
  switch (k) {
    case Guard::Kind::Permission:
      return auth::GateKind::RequirePermission;
    case Guard::Kind::AnyPermission:
      return auth::GateKind::RequireAnyPermission;
    case Guard::Kind::RestaurantPermission:
      return auth::GateKind::RequireRestaurantPermission;
    case Guard::Kind::UsersView:
      return auth::GateKind::RequireUsersView;
    case Guard::Kind::UsersManage:
      return auth::GateKind::RequireUsersManage;
    case Guard::Kind::UsersManageOrOpsSettings:
      return auth::GateKind::RequireUsersManageOrOpsSettings;
    case Guard::Kind::RateLimit:
    case Guard::Kind::SessionBranch:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

http::Handler stageOf(const Guard& g) {
  switch (g.kind) {
    case Guard::Kind::RateLimit:
      return http::RateLimit(g.limit, std::chrono::seconds(60));
    case Guard::Kind::SessionBranch:
      return sessionBranch;
    case Guard::Kind::Permission:
    case Guard::Kind::AnyPermission:
    case Guard::Kind::RestaurantPermission:
      return permissionCheck(g.tokens);
    // The three user guards have their token lists fixed here and take nothing from g.tokens.
    // Holding users.manage is enough for the view guard as well.
    case Guard::Kind::UsersView:
      return permissionCheck({"users.manage", "users.view"});
    case Guard::Kind::UsersManage:
      return permissionCheck({"users.manage"});
    case Guard::Kind::UsersManageOrOpsSettings:
      return permissionCheck({"users.manage", "ops.settings"});
  }
  throw core::Error("unknown guard");
}

void addRow(http::Group& g, const handler::Route& row, auth::ExplicitGateTable& gates, http::Handler check) {
  std::vector<http::Handler> chain;
  // The two extra places are for the optional check and the handler.
  chain.reserve(row.guards.size() + 2);
  // Gates are recorded under the full path with the group's prefix, while the group itself is
  // given the path relative to it.
  const std::string full = g.prefix() + row.path;
  for (const auto& guard : row.guards) {
    chain.push_back(stageOf(guard));
    if (auto gate = gateOf(guard.kind)) gates.add(row.method, full, *gate, guard.tokens);
  }
  // Placed after the guards, so a guard's refusal comes before that of the check.
  if (check) chain.push_back(std::move(check));
  chain.push_back(row.handler);
  if (row.quick) g.add_quick(row.method, row.path, std::move(chain));
  else g.add(row.method, row.path, std::move(chain));
}

}  // namespace qorvan::api
