#include "hospital/module.hpp"

#include "clinic/hooks.hpp"
#include "handler/app.hpp"
#include "hospital/cash_refund.hpp"

namespace qorvan::hospital {
namespace {

void plugClinicHooks(handler::App& app) {
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.cashRefund = createPostedPatientCashRefundPV;
  clinic::replaceHospitalHooks(app, std::move(h));
}

}  // namespace

handler::Module module() {
  handler::Module m{.name = "hospital", .subsystem = 20};
  m.plug = plugClinicHooks;
  return m;
}

}  // namespace qorvan::hospital
