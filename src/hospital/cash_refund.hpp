#pragma once
// A patient's cash paid back as a posted payment voucher: one pay line and
// one allocation marked as a patient refund that settles no invoice.
#include <cstdint>
#include <functional>
#include <memory>

#include "clinic/hooks.hpp"
#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::hospital {

// The voucher is saved in a transaction of its own and posted in a second:
// when only the post fails, its id comes back with the failure's code.
clinic::CashRefundResult createPostedPatientCashRefundPV(const core::Context& ctx,
                                                         const std::shared_ptr<db::Database>& db,
                                                         const clinic::PatientCashRefund& r);

// Posts a draft payment voucher (any allocations) in a lock time-out
// transaction of its own. One already "Posted" (any case) is success with
// nothing written; "Cancelled", or any status but "Draft" as written, is
// "invalidStatus". Two posts at once write one entry.
void postPatientCashRefundPaymentVoucherByID(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t userID, int64_t id);

namespace testing {
// Called with the saved refund voucher's id before its post; a throw fails
// that post.
// Unset by nullptr.
void setRefundPostFault(std::function<void(int64_t voucherID)> fn);
}  // namespace testing

}  // namespace qorvan::hospital
