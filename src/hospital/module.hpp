#pragma once
// The hospital module: the notification outbox and its gateway setting, the
// reminder and night accrual routes, inpatient billing (deposits, insurance
// shares and contract invoices, care packages, emergency visits), and the
// inpatient operations the clinic reaches through its hooks (the patient
// cash refund).
#include "handler/module.hpp"

namespace qorvan::hospital {

handler::Module module();

}  // namespace qorvan::hospital
