#include "hospital/module.hpp"

#include "clinic/hooks.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "hospital/ambulance.hpp"
#include "hospital/blood_bank.hpp"
#include "hospital/branch_transfers.hpp"
#include "hospital/cash_refund.hpp"
#include "hospital/consents.hpp"
#include "hospital/diets.hpp"
#include "hospital/doctor_capacity.hpp"
#include "hospital/exam_icd.hpp"
#include "hospital/exam_report_templates.hpp"
#include "hospital/icd_codes.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_gateway.hpp"
#include "hospital/notify_outbox.hpp"
#include "hospital/patient_merge.hpp"
#include "hospital/reminders.hpp"
#include "hospital/shared/hospital_tables.hpp"
#include "reception/server/hooks.hpp"

namespace qorvan::hospital {
namespace {

void plugClinicHooks(handler::App& app) {
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.cashRefund = createPostedPatientCashRefundPV;
  h.replaceExamIcd = [](const core::Context& ctx, db::Tx& tx, const clinic::ExamIcdReplace& r) {
    replaceClinicalExamIcdExec(ctx, tx, r.examID, r.userID, r.at, r.codeIDs);
  };
  h.loadExamIcd = loadClinicalExamIcd;
  clinic::replaceHospitalHooks(app, std::move(h));
  // The booking slot check reads the doctors' capacity rows.
  reception::ReceptionHooks r = reception::receptionHooks(app);
  r.slotCapacity = doctorSlotCapacity;
  reception::replaceReceptionHooks(app, std::move(r));
}

}  // namespace

handler::Module module() {
  using handler::Layer, handler::Menus;
  handler::Module m{.name = "hospital", .subsystem = 20};
  const std::vector<handler::Guard> admit = {handler::RequirePermission("hospital.admit")};
  const std::vector<handler::Guard> settings = {handler::RequirePermission("ops.settings")};
  const std::vector<handler::Guard> pay = {handler::RequirePermission("reception.pay")};
  const std::vector<handler::Guard> admitOrDoctor = {handler::RequireAnyPermission({"hospital.admit", "clinic.doctor"})};
  m.routes = {
      {Layer::Protected, "GET", "/exam-report-templates", ListExamReportTemplates},
      {Layer::Protected, "GET", "/exam-report-templates/:id", GetExamReportTemplate},
      {Layer::Protected, "POST", "/exam-report-templates", CreateExamReportTemplate},
      {Layer::Protected, "PUT", "/exam-report-templates/:id", UpdateExamReportTemplate},
      {Layer::Protected, "DELETE", "/exam-report-templates/:id", DeleteExamReportTemplate},
      {Layer::Protected, "POST", "/admissions/:id/accrue-night", AccrueAdmissionNight, admit},
      {Layer::Protected, "POST", "/admissions/accrue-nights-batch", AccrueAllAdmissionNights, admit},
      {Layer::Protected, "GET", "/doctor-schedule-capacity/:doctorId", GetDoctorScheduleCapacity, admitOrDoctor},
      {Layer::Protected, "PUT", "/doctor-schedule-capacity/:doctorId", UpsertDoctorScheduleCapacity, admit},
      {Layer::Protected, "GET", "/doctor-schedule/:doctorId", ListDoctorDaySchedule, admitOrDoctor},
      {Layer::Protected, "GET", "/diet-orders", ListDietOrders, admit},
      {Layer::Protected, "POST", "/diet-orders", CreateDietOrder, admit},
      {Layer::Protected, "POST", "/diet-orders/:id/status", PatchDietOrderStatus, admit},
      {Layer::Protected, "GET", "/blood-bank-units", ListBloodBankUnits, admit},
      {Layer::Protected, "POST", "/blood-bank-units", CreateBloodBankUnit, admit},
      {Layer::Protected, "GET", "/blood-transfusions", ListBloodTransfusions, admit},
      {Layer::Protected, "POST", "/blood-transfusions", CreateBloodTransfusion, admit},
      {Layer::Protected, "GET", "/patient-consents", ListPatientConsents, admit},
      {Layer::Protected, "POST", "/patient-consents", CreatePatientConsent, admit},
      {Layer::Protected, "PUT", "/patient-consents/:id", UpdatePatientConsent, admit},
      {Layer::Protected, "DELETE", "/patient-consents/:id", DeletePatientConsent, admit},
      {Layer::Protected, "GET", "/notify-outbox", ListNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox", CreateNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox/process", ProcessNotifyOutboxNow, settings},
      {Layer::Protected, "GET", "/notify-gateway-setting", GetNotifyGatewaySetting, settings},
      {Layer::Protected, "PUT", "/notify-gateway-setting", PutNotifyGatewaySetting, settings},
      {Layer::Protected, "GET", "/ambulance-trips", ListAmbulanceTrips, admit},
      {Layer::Protected, "POST", "/ambulance-trips", CreateAmbulanceTrip, admit},
      {Layer::Protected, "POST", "/ambulance-trips/:id/status", PatchAmbulanceTripStatus, admit},
      {Layer::Protected, "GET", "/patient-merges", ListPatientMerges, admit},
      {Layer::Protected, "GET", "/patient-merges/preview", PreviewPatientMerge, admit},
      {Layer::Protected, "POST", "/patient-merges", CreatePatientMerge, admit},
      {Layer::Protected, "GET", "/icd-codes", ListIcdCodes, admitOrDoctor},
      {Layer::Protected, "POST", "/icd-codes", CreateIcdCode, admit},
      {Layer::Protected, "GET", "/branch-transfers", ListBranchTransfers, admit},
      {Layer::Protected, "POST", "/branch-transfers", CreateBranchTransfer, admit},
      {Layer::Protected, "POST", "/branch-transfers/:id/confirm", ConfirmBranchTransfer, admit},
      {Layer::Protected, "POST", "/reception-installments/notify-due", RunInstallmentDueNotifyNow, pay},
  };
  // The admissions desk accrues nights; the hospital's advanced screen works
  // the outbox and its gateway; the installments desk runs the due
  // reminders.
  m.rights = {
      {"/admissions", Menus({"admissions"})},
      {"/notify-outbox", Menus({"hospital-advanced"})},
      {"/notify-gateway-setting", Menus({"hospital-advanced"})},
      {"/reception-installments/notify-due", Menus({"reception-installments"})},
      // The templates are kept on their screen and printed from the exam.
      {"/exam-report-templates", Menus({"exam-report-templates"}), Menus({"exam-report-templates", "reception-exam"})},
      {"/doctor-schedule-capacity", Menus({"doctor-schedule"})},
      {"/doctor-schedule", Menus({"doctor-schedule"})},
      // The inpatient registers are tabs of the hospital's advanced screen;
      // the exam picks its ICD codes from the catalogue.
      {"/diet-orders", Menus({"hospital-advanced"})},
      {"/ambulance-trips", Menus({"hospital-advanced"})},
      {"/blood-bank-units", Menus({"hospital-advanced"})},
      {"/blood-transfusions", Menus({"hospital-advanced"})},
      {"/patient-consents", Menus({"hospital-advanced"})},
      {"/patient-merges", Menus({"hospital-advanced"})},
      {"/branch-transfers", Menus({"hospital-advanced"})},
      {"/icd-codes", Menus({"hospital-advanced"}), Menus({"hospital-advanced", "reception-exam"})},
  };
  // The landed code suggestions of two wave H tables make them first.
  m.codeEnsures = {{"carePackage", ensureHospitalWaveHSchema}, {"bloodBankUnit", ensureHospitalWaveHSchema}};
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureNotifyGatewaySchema", ensureNotifyGatewaySchema}};
  m.plug = plugClinicHooks;
  return m;
}

}  // namespace qorvan::hospital
