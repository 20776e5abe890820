#pragma once
// The server's modules plus a test module of protected rows.
#include <utility>
#include <vector>

#include "api/modules.hpp"

namespace qorvan::testsupport {

// Rows for the protected group: method, path, handler, guards; open to
// every signed-in user unless other rights are given.
inline handler::Route protectedRow(std::string method, std::string path, http::Handler h,
                                   std::vector<handler::Guard> guards = {},
                                   handler::Rights rights = handler::OpenToSignedIn()) {
  handler::Route r{handler::Layer::Protected, std::move(method), std::move(path), std::move(h), std::move(guards)};
  r.rights = std::move(rights);
  return r;
}

inline api::Modules serverModulesWith(std::vector<handler::Route> rows) {
  api::Modules m = api::serverModules();
  handler::Module test{.name = "test"};
  test.routes = std::move(rows);
  m.push_back(std::move(test));
  return m;
}

}  // namespace qorvan::testsupport
