#pragma once
// A patient's cash paid back as a posted payment voucher: one pay line and
// one allocation marked as a patient refund that settles no invoice.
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

}  // namespace qorvan::hospital
