#include "documents/server/module.hpp"

namespace qorvan::documents {

void addSalesUnpostRoutes(handler::Module& m) { (void)m; }

}  // namespace qorvan::documents
