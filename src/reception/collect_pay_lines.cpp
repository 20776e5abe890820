#include "reception/collect_pay_lines.hpp"

#include "db/schema.hpp"

namespace qorvan::reception {

std::vector<CollectPayLine> loadSalesInvoiceCollectPayLines(const core::Context& ctx,
                                                            const std::shared_ptr<db::Database>& db,
                                                            int64_t invoiceID) {
  if (invoiceID <= 0) return {};
  // Nothing can have been collected before the receipt vouchers exist.
  if (!db::tableExists(ctx, db, "receiptVoucher")) return {};
  return {};
}

}  // namespace qorvan::reception
