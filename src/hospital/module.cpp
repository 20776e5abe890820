#include "hospital/module.hpp"

#include "clinic/hooks.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "hospital/cash_refund.hpp"
#include "hospital/exam_icd.hpp"
#include "hospital/lab_components.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_gateway.hpp"
#include "hospital/notify_outbox.hpp"
#include "hospital/reminders.hpp"
#include "hospital/shared/hospital_tables.hpp"
#include "hospital/shared/medication_plan_table.hpp"

namespace qorvan::hospital {
namespace {

void plugClinicHooks(handler::App& app) {
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.cashRefund = createPostedPatientCashRefundPV;
  h.replaceExamIcd = [](const core::Context& ctx, db::Tx& tx, const clinic::ExamIcdReplace& r) {
    replaceClinicalExamIcdExec(ctx, tx, r.examID, r.userID, r.at, r.codeIDs);
  };
  h.loadExamIcd = loadClinicalExamIcd;
  h.loadLabComponents = loadLabLineComponentResults;
  h.saveLabComponents = saveLabLineComponentResults;
  h.validateLabComponents = validateLabComponentsForApprove;
  h.linkMedicationPlans = linkMedicationPlansToLine;
  clinic::replaceHospitalHooks(app, std::move(h));
}

}  // namespace

handler::Module module() {
  using handler::Layer, handler::Menus;
  handler::Module m{.name = "hospital", .subsystem = 20};
  const std::vector<handler::Guard> admit = {handler::RequirePermission("hospital.admit")};
  const std::vector<handler::Guard> settings = {handler::RequirePermission("ops.settings")};
  const std::vector<handler::Guard> pay = {handler::RequirePermission("reception.pay")};
  m.routes = {
      {Layer::Protected, "GET", "/services/:id/result-components", ListServiceResultComponentsForLab,
       {handler::RequirePermission("hospital.lab.approve")}},
      {Layer::Protected, "POST", "/admissions/:id/accrue-night", AccrueAdmissionNight, admit},
      {Layer::Protected, "POST", "/admissions/accrue-nights-batch", AccrueAllAdmissionNights, admit},
      {Layer::Protected, "GET", "/notify-outbox", ListNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox", CreateNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox/process", ProcessNotifyOutboxNow, settings},
      {Layer::Protected, "GET", "/notify-gateway-setting", GetNotifyGatewaySetting, settings},
      {Layer::Protected, "PUT", "/notify-gateway-setting", PutNotifyGatewaySetting, settings},
      {Layer::Protected, "POST", "/reception-installments/notify-due", RunInstallmentDueNotifyNow, pay},
  };
  // The admissions desk accrues nights; the hospital's advanced screen works
  // the outbox and its gateway; the installments desk runs the due
  // reminders.
  m.rights = {
      // The lab desk builds its result entry from a test's components.
      {"GET /services/:id/result-components", Menus({"lab-orders", "radiology-orders"})},
      {"/admissions", Menus({"admissions"})},
      {"/notify-outbox", Menus({"hospital-advanced"})},
      {"/notify-gateway-setting", Menus({"hospital-advanced"})},
      {"/reception-installments/notify-due", Menus({"reception-installments"})},
  };
  // The landed code suggestions of two wave H tables make them first.
  m.codeEnsures = {{"carePackage", ensureHospitalWaveHSchema}, {"bloodBankUnit", ensureHospitalWaveHSchema}};
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureNotifyGatewaySchema", ensureNotifyGatewaySchema}};
  m.plug = plugClinicHooks;
  return m;
}

}  // namespace qorvan::hospital
