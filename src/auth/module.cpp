#include "auth/module.hpp"

#include "auth/host_resolution.hpp"
#include "auth/login_http.hpp"

namespace qorvan::auth {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "auth", .subsystem = 2};
  m.routes = {
      // The host's address row belongs to the organisation subsystem; it sits
      // here with the host resolution it answers from until that exists.
      {Layer::Public, "GET", "/host/local-ip", LocalIP, {handler::RateLimit(60)}, 5},
      {Layer::Login, "POST", "/login", Login, {handler::RateLimit(60)}},
      {Layer::Protected, "POST", "/auth/logout", Logout},
      {Layer::Protected, "GET", "/auth/me", SessionMe},
  };
  return m;
}

}  // namespace qorvan::auth
