/*
 * Answers whether an invoice is posted with one read on the database handle, outside any
 * transaction a caller may have open.
 */
#include "sales/till/invoice_state.hpp"

#include <climits>

#include "core/text.hpp"
#include "db/database.hpp"

namespace qorvan::pos {

bool salesInvoiceIsPosted(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID) {
  // No row can have an id outside the positive INTEGER range, so the query is skipped.
  if (invoiceID <= 0 || invoiceID > INT32_MAX) return false;
  auto r = db->query_row(ctx,
                         "SELECT \"salesInvoiceStatus\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                         "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                         {invoiceID});
  // A NULL status reads as blank and so as not posted.
  return r && core::text::equal_fold(core::text::trim_space(r->opt_string(0).value_or("")), "Posted");
}

}  // namespace qorvan::pos
