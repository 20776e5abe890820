#pragma once
// The lean post of a stored invoice by id, for the billing roads of other
// desks (reception, the clinic's episodes, the hospital's contracts): the
// checks for posting and the posting transaction, nothing the post route
// adds around it.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

// Every table and column a post reads or writes, before any transaction.
void ensureSalesInvoicePostSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Posts the invoice in a lock time-out transaction of its own (run again
// when its wait ends in an update conflict); the copy read under the row
// lock is posted. One already "Posted" (any case) is success with nothing
// written. Its failure is thrown as its code and leaves the invoice as it
// was. The caller has run ensureSalesInvoicePostSchemas.
void postSalesInvoiceByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t userID,
                          int64_t invoiceID);
// The same post in the caller's lock time-out transaction (it may have
// written the invoice itself): read, checked and posted in tx; the caller
// rolls back on any throw.
void postSalesInvoiceByIDTx(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t invoiceID);

}  // namespace qorvan::sales
