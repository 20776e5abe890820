#include "documents/server/module.hpp"

namespace qorvan::documents {

void addJournalStockUnpostRoutes(handler::Module& m) { (void)m; }

}  // namespace qorvan::documents
