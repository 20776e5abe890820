/*
 * Builds the module record by passing it through four functions that each append their own area's
 * entries.
 */
#include "documents/server/module.hpp"

namespace qorvan::documents {

handler::Module module() {
  handler::Module m{.name = "documents", .subsystem = 13};
  addJournalStockUnpostRoutes(m);
  addVoucherPurchaseUnpostRoutes(m);
  addSalesUnpostRoutes(m);
  addAttachmentRoutes(m);
  return m;
}

}  // namespace qorvan::documents
