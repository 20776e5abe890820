#include "api/guards.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "auth/permission_epoch.hpp"
#include "auth/route_policy.hpp"

namespace qorvan::http {
namespace {

std::shared_mutex reloader_mu;
ProfileReloader& reloader() {
  static ProfileReloader r;
  return r;
}

constexpr std::string_view kBearer = "Bearer ";

}  // namespace

void refuse(Ctx& c, int status, std::string_view message) {
  std::string body = R"({"message":)";
  body += nlohmann::json(std::string(message)).dump();
  body += R"(,"status":"error"})";
  c.json_text(status, std::move(body));
}

const session::RequestSession* requestSession(const Ctx& c) {
  return c.local<session::RequestSession>(session::kSessionLocal);
}

std::string bearerToken(const Ctx& c) {
  std::string h = c.req().header("Authorization");
  if (h.size() <= kBearer.size() || h.compare(0, kBearer.size(), kBearer) != 0) return {};
  return h.substr(kBearer.size());
}

Handler AuthRequired(session::Manager& sessions) {
  return [&sessions](Ctx& c) {
    std::string h = c.req().header("Authorization");
    if (h.empty()) return refuse(c, 401, "missing authorization token");
    if (h.size() <= kBearer.size() || h.compare(0, kBearer.size(), kBearer) != 0) {
      return refuse(c, 401, "invalid authorization header");
    }
    std::string token = h.substr(kBearer.size());
    session::Validated v;
    try {
      v = sessions.Validate(token);
    } catch (const core::Error& e) {
      if (e.text() == session::ErrSessionExpired) return refuse(c, 401, "session expired due to inactivity");
      return refuse(c, 401, "invalid session");
    }
    int64_t uid = v.view.User.ID;
    c.set_local(session::kSessionLocal, session::RequestSession{std::move(v.session), std::move(v.view)});
    c.set_local<int64_t>("userId", uid);
    c.next();
  };
}

void SetProfileReloader(ProfileReloader r) {
  std::unique_lock lk(reloader_mu);
  reloader() = std::move(r);
}

Handler SessionPermissionsSync(session::Manager& sessions) {
  return [&sessions](Ctx& c) {
    namespace pe = auth::permissionepoch;
    c.res().set_header("X-Permissions-Epoch", pe::HeaderValue());
    auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
    if (!rs || !rs->session) return c.next();
    if (pe::Current() == rs->view.PermissionsEpoch) return c.next();

    ProfileReloader fn;
    {
      std::shared_lock lk(reloader_mu);
      fn = reloader();
    }
    bool ok = false;
    ReloadedProfile p;
    if (fn) {
      try {
        p = fn(c.context(), rs->session->DSN, rs->view.User.ID, rs->view.User.Username);
        ok = p.active;
      } catch (const std::exception&) {
        ok = false;
      }
    }
    const std::string& token = rs->session->Token;
    if (!ok) {
      std::string t = bearerToken(c);
      if (!t.empty()) sessions.Revoke(t);
      return refuse(c, 401, "invalid session");
    }
    sessions.UpdateUser(token, p.user);
    uint64_t epoch = pe::Current();
    sessions.SetPermissionsEpoch(token, epoch);
    // The rest of this request sees the new profile.
    session::RequestSession fresh{rs->session, rs->view};
    fresh.view.User = std::move(p.user);
    fresh.view.PermissionsEpoch = epoch;
    c.set_local(session::kSessionLocal, std::move(fresh));
    c.next();
  };
}

Handler RoutePolicy() {
  return [](Ctx& c) {
    const auto* rs = requestSession(c);
    const session::UserInfo* user = rs ? &rs->view.User : nullptr;
    auto d = auth::DecideRoutePolicy(c.req().method, c.req().path, user);
    if (d.verdict == auth::PolicyVerdict::Deny) return refuse(c, 403, "forbiddenOperation");
    c.next();
  };
}

}  // namespace qorvan::http
