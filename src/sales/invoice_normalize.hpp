#pragma once
// The one gate every sales invoice write passes before it is stored: the
// header trimmed, defaulted and checked against the masters, each line and
// tender normalised, and the totals. It reads committed masters and writes
// nothing; each failure is one coded error (400), a failing read the
// database's own error.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/context.hpp"
#include "db/fwd.hpp"
#include "db/querier.hpp"
#include "sales/invoice_records.hpp"
#include "sales/invoice_request.hpp"

namespace qorvan::sales {

// A live party that bills as a customer (types 2, 3, 5, 6): its id.
// "customerRequired" for no id or one not above 0, else "invalidCustomer".
int64_t validateSalesCustomer(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> customerID);

// The line at position pos (from 0) of a write, with the header's tax flag
// and warehouse (0 for none).
SalesInvoiceLineComputed normalizeSalesInvoiceLine(const core::Context& ctx, db::Tx& tx,
                                                   const SalesInvoiceLineWrite& line, size_t pos, bool taxInclusive,
                                                   int64_t headerWarehouseID);
// The tender at position pos of an invoice of the branch, read in tx.
SalesInvoicePayLineComputed normalizeSalesInvoicePayLine(const core::Context& ctx, db::Tx& tx,
                                                         const SalesInvoicePayLineWrite& payLine, size_t pos,
                                                         int64_t branchID);

// The whole write, in the querier's transaction or a read-only one of its
// own on the handle. The caller has run ensureSalesInvoiceSchema. editedID
// and isCreate change nothing; they name the write in logs.
SalesInvoiceNorm normalizeSalesInvoiceWrite(const core::Context& ctx, const db::Querier& q,
                                            const SalesInvoiceWriteRequest& req, int64_t editedID, bool isCreate);

}  // namespace qorvan::sales
