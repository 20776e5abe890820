#pragma once
// The server's one application object: the handlers' part (session table,
// pool registry, settings snapshot) and the gate table that the route rows
// fill as they are registered and the route policy reads.
#include "auth/explicit_gates.hpp"
#include "handler/app.hpp"

namespace qorvan::api {

class App : public handler::App {
 public:
  using handler::App::App;

  auth::ExplicitGateTable gates;
};

}  // namespace qorvan::api
