#pragma once
// The documents module (subsystem 13): taking posted documents back to
// "Draft" and the attachments of invoices, returns, receipts and rooms.
// Above every library whose postings it reverses.
#include "handler/module.hpp"

namespace qorvan::documents {

handler::Module module();

// Each area adds its own rows and rights to the module.
void addJournalStockUnpostRoutes(handler::Module& m);
void addVoucherPurchaseUnpostRoutes(handler::Module& m);
void addSalesUnpostRoutes(handler::Module& m);
void addAttachmentRoutes(handler::Module& m);

}  // namespace qorvan::documents
