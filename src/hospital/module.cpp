#include "hospital/module.hpp"

#include "clinic/hooks.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "hospital/admission_deposits.hpp"
#include "hospital/care_packages.hpp"
#include "hospital/cash_refund.hpp"
#include "hospital/er_visits.hpp"
#include "hospital/insurance_share.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_gateway.hpp"
#include "hospital/notify_outbox.hpp"
#include "hospital/reminders.hpp"
#include "hospital/shared/hospital_tables.hpp"

namespace qorvan::hospital {
namespace {

void plugClinicHooks(handler::App& app) {
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.cashRefund = createPostedPatientCashRefundPV;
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
      {Layer::Protected, "POST", "/admissions/:id/accrue-night", AccrueAdmissionNight, admit},
      {Layer::Protected, "POST", "/admissions/accrue-nights-batch", AccrueAllAdmissionNights, admit},
      {Layer::Protected, "POST", "/visit-episodes/:id/issue-contract-invoice", IssueContractEntityInvoice, admit},
      {Layer::Protected, "GET", "/admission-deposits", ListAdmissionDeposits, admit},
      {Layer::Protected, "POST", "/admission-deposits", CreateAdmissionDeposit, admit},
      {Layer::Protected, "POST", "/admission-deposits/:id/apply", ApplyAdmissionDeposit, admit},
      {Layer::Protected, "GET", "/er-visits", ListERVisits, admit},
      {Layer::Protected, "POST", "/er-visits", CreateERVisit, admit},
      {Layer::Protected, "GET", "/er-visits/:id", GetERVisit, admit},
      {Layer::Protected, "PUT", "/er-visits/:id", UpdateERVisit, admit},
      {Layer::Protected, "POST", "/er-visits/:id/status", PatchERVisitStatus, admit},
      {Layer::Protected, "POST", "/er-visits/:id/services", AddERVisitService, admit},
      {Layer::Protected, "POST", "/visit-episodes/:id/insurance-share", UpsertVisitInsuranceShare, admit},
      {Layer::Protected, "POST", "/care-packages/:id/apply", ApplyCarePackage, admit},
      {Layer::Protected, "GET", "/notify-outbox", ListNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox", CreateNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox/process", ProcessNotifyOutboxNow, settings},
      {Layer::Protected, "GET", "/notify-gateway-setting", GetNotifyGatewaySetting, settings},
      {Layer::Protected, "PUT", "/notify-gateway-setting", PutNotifyGatewaySetting, settings},
      {Layer::Protected, "GET", "/care-packages", ListCarePackages, admit},
      {Layer::Protected, "POST", "/care-packages", CreateCarePackage, admit},
      {Layer::Protected, "POST", "/reception-installments/notify-due", RunInstallmentDueNotifyNow, pay},
  };
  // The admissions desk accrues nights and takes deposits; the hospital's
  // advanced screen works the outbox, its gateway and the package
  // catalogue, which the episode panels apply; the installments desk runs
  // the due reminders.
  m.rights = {
      {"/admissions", Menus({"admissions"})},
      {"/notify-outbox", Menus({"hospital-advanced"})},
      {"/notify-gateway-setting", Menus({"hospital-advanced"})},
      {"/reception-installments/notify-due", Menus({"reception-installments"})},
      {"/admission-deposits", Menus({"admissions"})},
      {"/er-visits", Menus({"er-visits"})},
      {"/visit-episodes", Menus({"reception", "admissions"})},
      {"/care-packages", Menus({"hospital-advanced"}), Menus({"hospital-advanced", "admissions", "reception"})},
      {"POST /care-packages/:id/apply", Menus({"admissions", "reception"})},
  };
  // The landed code suggestions of two wave H tables make them first.
  m.codeEnsures = {{"carePackage", ensureHospitalWaveHSchema}, {"bloodBankUnit", ensureHospitalWaveHSchema}};
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureNotifyGatewaySchema", ensureNotifyGatewaySchema}};
  m.plug = plugClinicHooks;
  return m;
}

}  // namespace qorvan::hospital
