#include "documents/server/module.hpp"

namespace qorvan::documents {

void addVoucherPurchaseUnpostRoutes(handler::Module& m) { (void)m; }

}  // namespace qorvan::documents
