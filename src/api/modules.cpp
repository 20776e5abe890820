#include "api/modules.hpp"

#include "auth/module.hpp"
#include "handler/core_module.hpp"
#include "ledger/module.hpp"
#include "org/module.hpp"
#include "setup/module.hpp"
#include "stock/module.hpp"

namespace qorvan::api {

Modules serverModules() {
  return {
      handler::coreModule(),  // 1
      auth::module(),         // 2
      org::module(),          // 3
      ledger::module(),       // 4
      stock::module(),        // 7
      setup::module(),        // 24
  };
}

}  // namespace qorvan::api
