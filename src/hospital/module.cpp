/*
 * Describes the hospital module as one value: its routes, the rights over them, the schema steps
 * for warmup and install, and a function that plugs hospital callbacks into the clinic and
 * reception modules. No request is handled here; the handlers come from the headers above and are
 * tied to paths. An endpoint is described twice, once as a route with its permission guards and
 * once through a rights entry that adds menus and, for many documents, the branch they belong to.
 * The two lists are joined by path text alone, so a renamed path has to be changed in both.
 */
#include "hospital/module.hpp"

#include "clinic/hooks.hpp"
#include "clinic/module.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "hospital/admission_deposits.hpp"
#include "hospital/ambulance.hpp"
#include "hospital/bed_upkeep.hpp"
#include "hospital/blood_bank.hpp"
#include "hospital/branch_transfers.hpp"
#include "hospital/care_packages.hpp"
#include "hospital/cash_refund.hpp"
#include "hospital/consents.hpp"
#include "hospital/cssd_orders.hpp"
#include "hospital/deposit_refunds.hpp"
#include "hospital/diets.hpp"
#include "hospital/discharge_report.hpp"
#include "hospital/doctor_capacity.hpp"
#include "hospital/er_visits.hpp"
#include "hospital/exam_icd.hpp"
#include "hospital/exam_report_templates.hpp"
#include "hospital/hospital_reports.hpp"
#include "hospital/icd_codes.hpp"
#include "hospital/insurance_share.hpp"
#include "hospital/mar.hpp"
#include "hospital/mar_due.hpp"
#include "hospital/nicu.hpp"
#include "hospital/lab_components.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_gateway.hpp"
#include "hospital/notify_outbox.hpp"
#include "hospital/patient_merge.hpp"
#include "hospital/reminders.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "vouchers/hospital_tables/medication_plan_table.hpp"
#include "hospital/surgical_case_details.hpp"
#include "reception/server/hooks.hpp"

namespace qorvan::hospital {
namespace {

// Both hook sets are taken out, altered and put back whole, so members not assigned here go back
// as they were read. Building a set from scratch instead would drop callbacks placed in it
// earlier. The assignments work on local values and reach the app only through the two replace
// calls, so a hook set after its replace call would have no effect.
void plugClinicHooks(handler::App& app) {
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.cashRefund = createPostedPatientCashRefundPV;
  h.settleDepositCredit = settleAdmissionDepositCredit;
  h.consumeCaseMaterials = consumeSurgicalCasePhaseMaterials;
  // An adapter: the clinic passes one ExamIcdReplace value, while the hospital function takes its
  // parts as separate arguments. The caller's transaction is handed on and none is opened or
  // committed in the adapter, so the change of codes belongs with the caller's other writes. It
  // captures nothing and can therefore outlive this function.
  h.replaceExamIcd = [](const core::Context& ctx, db::Tx& tx, const clinic::ExamIcdReplace& r) {
    replaceClinicalExamIcdExec(ctx, tx, r.examID, r.userID, r.at, r.codeIDs);
  };
  h.loadExamIcd = loadClinicalExamIcd;
  h.loadLabComponents = loadLabLineComponentResults;
  h.saveLabComponents = saveLabLineComponentResults;
  h.validateLabComponents = validateLabComponentsForApprove;
  // This hook bears on the due doses. The due read takes only plans whose order line is 0, so a
  // plan that has been given a line leaves the plan part of the list, and its medicine is judged
  // through that line once a quantity above 0 is dispensed.
  h.linkMedicationPlans = linkMedicationPlansToLine;
  // h is moved from here and must not be used afterwards.
  clinic::replaceHospitalHooks(app, std::move(h));
  // The booking slot check reads the doctors' capacity rows.
  reception::ReceptionHooks r = reception::receptionHooks(app);
  // The one reception member the hospital supplies; the rest of the set returns as it was read.
  r.slotCapacity = doctorSlotCapacity;
  reception::replaceReceptionHooks(app, std::move(r));
}

}  // namespace

// Builds a new description on each call and runs none of it: the handlers, the schema functions
// and the plug are stored as callables for the holder of the module to call.
handler::Module module() {
  using handler::Layer, handler::Menus;
  handler::Module m{.name = "hospital", .subsystem = 20};
  // The guard lists are named once and copied into the routes that use them, so a change here
  // moves all of those together. A different permission in admit, for instance, would change beds,
  // deposits, ER visits, the medication record and diet orders at once. To change a single route,
  // give it a list of its own.
  const std::vector<handler::Guard> admit = {handler::RequirePermission("hospital.admit")};
  // Guards the gateway setting and the processing of the outbox on demand. Listing the outbox and
  // adding to it take admit instead.
  const std::vector<handler::Guard> settings = {handler::RequirePermission("ops.settings")};
  // Used by one route, the run of the installment reminders.
  const std::vector<handler::Guard> pay = {handler::RequirePermission("reception.pay")};
  // One of the two permissions is enough. It stands on reads only: the doctor's schedule and
  // capacity and the ICD codes. Changing the capacity or adding a code takes admit, so a doctor
  // without it can look but not write.
  const std::vector<handler::Guard> admitOrDoctor = {handler::RequireAnyPermission({"hospital.admit", "clinic.doctor"})};
  // Surgical cases and sterilisation orders take this permission by itself; hospital.admit does
  // not stand in for it.
  const std::vector<handler::Guard> orRoom = {handler::RequirePermission("hospital.or")};
  // Guards the discharge report and the refund of a deposit credit. Reading the refund takes admit
  // while making it takes discharge, so a user who does both needs both permissions.
  const std::vector<handler::Guard> discharge = {handler::RequirePermission("hospital.discharge")};
  // Wider than the guard of the other two hospital reports, which take admit alone: holders of one
  // of the three reception permissions also pass for the room occupancy rate.
  const std::vector<handler::Guard> occupancy = {
      handler::RequireAnyPermission({"hospital.admit", "reception.exam.open", "reception.pay", "reception.cancel"})};
  // A row gives the layer, the method, the path, the handler and, where there is one, the guard
  // list. The exam report template rows have no guard list and rest on the layer and their rights
  // entry. Two wrappers state how repeated values are treated on a create: withUnique attaches a
  // code rule, as for blood bank units and care packages, and namesMayRepeat marks a create whose
  // names or codes may stand more than once.
  m.routes = {
      {Layer::Protected, "GET", "/exam-report-templates", ListExamReportTemplates},
      {Layer::Protected, "GET", "/exam-report-templates/:id", GetExamReportTemplate},
      // Template names may repeat: the register checks none.
      handler::namesMayRepeat({Layer::Protected, "POST", "/exam-report-templates", CreateExamReportTemplate}),
      {Layer::Protected, "PUT", "/exam-report-templates/:id", UpdateExamReportTemplate},
      {Layer::Protected, "DELETE", "/exam-report-templates/:id", DeleteExamReportTemplate},
      {Layer::Protected,
       "GET",
       "/services/:id/result-components",
       ListServiceResultComponentsForLab,
       {handler::RequirePermission("hospital.lab.approve")}},
      {Layer::Protected, "PUT", "/beds/:id", UpdateBed, admit},
      {Layer::Protected, "DELETE", "/beds/:id", SoftDeleteBed, admit},
      {Layer::Protected, "GET", "/admissions/:id/discharge-report", GetAdmissionDischargeReport, discharge},
      {Layer::Protected, "GET", "/admissions/:id/deposit-refund", GetAdmissionDepositRefund, admit},
      {Layer::Protected, "POST", "/admissions/:id/deposit-refund", RefundAdmissionDepositCredit, discharge},
      {Layer::Protected, "GET", "/admissions/:id/nicu-growth", ListNicuGrowthReadings, admit},
      {Layer::Protected, "POST", "/admissions/:id/nicu-growth", CreateNicuGrowthReading, admit},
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
      {Layer::Protected, "GET", "/mar-administrations", ListMARAdministrations, admit},
      {Layer::Protected, "POST", "/mar-administrations", CreateMARAdministration, admit},
      {Layer::Protected, "GET", "/mar-due-doses", ListMARDueDoses, admit},
      {Layer::Protected, "GET", "/mar-medication-plans", ListMARMedicationPlans, admit},
      {Layer::Protected, "POST", "/mar-medication-plans", CreateMARMedicationPlan, admit},
      {Layer::Protected, "PUT", "/mar-medication-plans/:id", UpdateMARMedicationPlan, admit},
      {Layer::Protected, "DELETE", "/mar-medication-plans/:id", DeleteMARMedicationPlan, admit},
      {Layer::Protected, "POST", "/visit-episodes/:id/insurance-share", UpsertVisitInsuranceShare, admit},
      {Layer::Protected, "GET", "/surgical-cases/:id", GetSurgicalCase, orRoom},
      {Layer::Protected, "PUT", "/surgical-cases/:id", UpdateSurgicalCase, orRoom},
      {Layer::Protected, "GET", "/doctor-schedule-capacity/:doctorId", GetDoctorScheduleCapacity, admitOrDoctor},
      {Layer::Protected, "PUT", "/doctor-schedule-capacity/:doctorId", UpsertDoctorScheduleCapacity, admit},
      {Layer::Protected, "GET", "/doctor-schedule/:doctorId", ListDoctorDaySchedule, admitOrDoctor},
      {Layer::Protected, "GET", "/hospital-reports/average-los", ReportAverageLOS, admit},
      {Layer::Protected, "GET", "/hospital-reports/room-occupancy-rate", ReportRoomOccupancyRate, occupancy},
      {Layer::Protected, "GET", "/hospital-reports/doctor-revenue", ReportDoctorRevenue, admit},
      {Layer::Protected, "GET", "/diet-orders", ListDietOrders, admit},
      {Layer::Protected, "POST", "/diet-orders", CreateDietOrder, admit},
      {Layer::Protected, "POST", "/diet-orders/:id/status", PatchDietOrderStatus, admit},
      {Layer::Protected, "GET", "/blood-bank-units", ListBloodBankUnits, admit},
      handler::withUnique({Layer::Protected, "POST", "/blood-bank-units", CreateBloodBankUnit, admit},
                          {bloodBankUnitCodeRule()}),
      {Layer::Protected, "GET", "/blood-transfusions", ListBloodTransfusions, admit},
      {Layer::Protected, "POST", "/blood-transfusions", CreateBloodTransfusion, admit},
      {Layer::Protected, "GET", "/patient-consents", ListPatientConsents, admit},
      {Layer::Protected, "POST", "/patient-consents", CreatePatientConsent, admit},
      {Layer::Protected, "PUT", "/patient-consents/:id", UpdatePatientConsent, admit},
      {Layer::Protected, "DELETE", "/patient-consents/:id", DeletePatientConsent, admit},
      {Layer::Protected, "POST", "/care-packages/:id/apply", ApplyCarePackage, admit},
      {Layer::Protected, "GET", "/notify-outbox", ListNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox", CreateNotifyOutbox, admit},
      {Layer::Protected, "POST", "/notify-outbox/process", ProcessNotifyOutboxNow, settings},
      {Layer::Protected, "GET", "/notify-gateway-setting", GetNotifyGatewaySetting, settings},
      {Layer::Protected, "PUT", "/notify-gateway-setting", PutNotifyGatewaySetting, settings},
      {Layer::Protected, "GET", "/cssd-orders", ListCssdOrders, orRoom},
      {Layer::Protected, "POST", "/cssd-orders", CreateCssdOrder, orRoom},
      {Layer::Protected, "POST", "/cssd-orders/:id/status", PatchCssdOrderStatus, orRoom},
      {Layer::Protected, "GET", "/ambulance-trips", ListAmbulanceTrips, admit},
      {Layer::Protected, "POST", "/ambulance-trips", CreateAmbulanceTrip, admit},
      {Layer::Protected, "POST", "/ambulance-trips/:id/status", PatchAmbulanceTripStatus, admit},
      {Layer::Protected, "GET", "/patient-merges", ListPatientMerges, admit},
      {Layer::Protected, "GET", "/patient-merges/preview", PreviewPatientMerge, admit},
      {Layer::Protected, "POST", "/patient-merges", CreatePatientMerge, admit},
      {Layer::Protected, "GET", "/icd-codes", ListIcdCodes, admitOrDoctor},
      // A code is stored as typed and may stand twice.
      handler::namesMayRepeat({Layer::Protected, "POST", "/icd-codes", CreateIcdCode, admit}),
      {Layer::Protected, "GET", "/branch-transfers", ListBranchTransfers, admit},
      {Layer::Protected, "POST", "/branch-transfers", CreateBranchTransfer, admit},
      {Layer::Protected, "POST", "/branch-transfers/:id/confirm", ConfirmBranchTransfer, admit},
      {Layer::Protected, "GET", "/care-packages", ListCarePackages, admit},
      handler::withUnique({Layer::Protected, "POST", "/care-packages", CreateCarePackage, admit},
                          {carePackageCodeRule()}),
      {Layer::Protected, "POST", "/reception-installments/notify-due", RunInstallmentDueNotifyNow, pay},
  };
  // The admissions desk accrues nights and takes deposits; the hospital's
  // advanced screen works the outbox, its gateway and the package
  // catalogue, which the episode panels apply; the installments desk runs
  // the due reminders.
  // A document of the ward belongs to its episode's branch.
  const auto inEpisode = [](handler::Rights r, std::string table, std::string column) {
    // Fills in visitEpisode as the table at the end of the path, so callers name just the
    // document's table and its episode column, as "admission" with "admissionVisitEpisodeId". Both
    // are plain strings that the compiler cannot check against the schema, so a misspelt one shows
    // up only at run time. The arguments are taken by value and moved on, as each is used once. A
    // document one step further away, such as a diet order that reaches its episode through its
    // admission, uses InBranchThrough instead.
    return handler::InBranchVia(std::move(r), std::move(table), "visitEpisode", {std::move(column)});
  };
  // A create naming an admission, an episode or a case writes to that
  // document's branch.
  using handler::NamingInBody;
  // A create has no id in its path by which an existing document's branch could be found, so the
  // ids in the body serve for it. Which of them are named follows the document: doses, plans and
  // deposits name both, diet orders the admission, transfusions and consents the episode.
  const auto admission = clinic::admissionInBody(), episode = clinic::episodeInBody();
  // A key is a path, or a method and a path where one request needs rights of its own. The longer
  // paths of a document, such as /beds/:id, have no key here and go by the shorter one. Most POST
  // entries repeat the rights of the plain entry and wrap them in NamingInBody, so a new menu or a
  // renamed column has to be changed in both. Rows with two Menus values give the narrower set
  // first and the wider one second: ICD codes name hospital-advanced, then that menu together with
  // reception-exam.
  m.rights = {
      // The lab desk builds its result entry from a test's components.
      {"GET /services/:id/result-components", Menus({"lab-orders", "radiology-orders"})},
      {"/admissions", inEpisode(Menus({"admissions"}), "admission", "admissionVisitEpisodeId")},
      // The bed list edits and retires its beds; the theatre screen edits
      // its cases and works their sterilisation orders.
      {"/beds", Menus({"bed-list"})},
      {"/surgical-cases", inEpisode(Menus({"surgical-cases"}), "surgicalCase", "surgicalCaseEpisodeId")},
      // A sterilisation order is its case's, a diet order its admission's:
      // both of the episode's branch.
      {"/cssd-orders", handler::InBranchThrough(Menus({"surgical-cases"}), "cssdOrder", "cssdOrderSurgicalCaseId",
                                                "surgicalCase", "surgicalCaseEpisodeId", "visitEpisode")},
      {"POST /cssd-orders",
       NamingInBody(handler::InBranchThrough(Menus({"surgical-cases"}), "cssdOrder", "cssdOrderSurgicalCaseId",
                                             "surgicalCase", "surgicalCaseEpisodeId", "visitEpisode"),
                    {clinic::surgicalCaseInBody()})},
      {"/mar-administrations", inEpisode(Menus({"mar"}), "marAdministration", "marAdministrationEpisodeId")},
      {"POST /mar-administrations",
       NamingInBody(inEpisode(Menus({"mar"}), "marAdministration", "marAdministrationEpisodeId"), {admission, episode})},
      // One admission's doses, listed within the session's branch.
      {"/mar-due-doses", handler::InBranch(Menus({"mar"}))},
      {"/mar-medication-plans", inEpisode(Menus({"mar"}), "marMedicationPlan", "marMedicationPlanEpisodeId")},
      {"POST /mar-medication-plans",
       NamingInBody(inEpisode(Menus({"mar"}), "marMedicationPlan", "marMedicationPlanEpisodeId"), {admission, episode})},
      {"/hospital-reports/average-los", Menus({"report-hospital-los"})},
      {"/hospital-reports/room-occupancy-rate", Menus({"report-hospital-occupancy-rate"})},
      {"/hospital-reports/doctor-revenue", Menus({"report-hospital-doctor-revenue"})},
      {"/notify-outbox", Menus({"hospital-advanced"})},
      {"/notify-gateway-setting", Menus({"hospital-advanced"})},
      {"/reception-installments/notify-due", Menus({"reception-installments"})},
      // The templates are kept on their screen and printed from the exam.
      {"/exam-report-templates", Menus({"exam-report-templates"}), Menus({"exam-report-templates", "reception-exam"})},
      {"/doctor-schedule-capacity", Menus({"doctor-schedule"})},
      {"/doctor-schedule", Menus({"doctor-schedule"})},
      // The inpatient registers are tabs of the hospital's advanced screen;
      // the exam picks its ICD codes from the catalogue.
      {"/diet-orders",
       handler::InBranchThrough(Menus({"hospital-advanced"}), "patientDietOrder", "patientDietOrderAdmissionId",
                                "admission", "admissionVisitEpisodeId", "visitEpisode")},
      {"POST /diet-orders", NamingInBody(handler::InBranchThrough(Menus({"hospital-advanced"}), "patientDietOrder",
                                                                  "patientDietOrderAdmissionId", "admission",
                                                                  "admissionVisitEpisodeId", "visitEpisode"),
                                         {admission})},
      {"/ambulance-trips", Menus({"hospital-advanced"})},
      {"/blood-bank-units", Menus({"hospital-advanced"})},
      {"/blood-transfusions", inEpisode(Menus({"hospital-advanced"}), "bloodTransfusion", "bloodTransfusionEpisodeId")},
      {"POST /blood-transfusions",
       NamingInBody(inEpisode(Menus({"hospital-advanced"}), "bloodTransfusion", "bloodTransfusionEpisodeId"), {episode})},
      {"/patient-consents", inEpisode(Menus({"hospital-advanced"}), "patientConsent", "patientConsentEpisodeId")},
      {"POST /patient-consents",
       NamingInBody(inEpisode(Menus({"hospital-advanced"}), "patientConsent", "patientConsentEpisodeId"), {episode})},
      {"/patient-merges", Menus({"hospital-advanced"})},
      {"/branch-transfers", Menus({"hospital-advanced"})},
      {"/icd-codes", Menus({"hospital-advanced"}), Menus({"hospital-advanced", "reception-exam"})},
      {"/admission-deposits", inEpisode(Menus({"admissions"}), "admissionDeposit", "admissionDepositEpisodeId")},
      {"POST /admission-deposits",
       NamingInBody(inEpisode(Menus({"admissions"}), "admissionDeposit", "admissionDepositEpisodeId"),
                    {admission, episode})},
      {"/er-visits", inEpisode(Menus({"er-visits"}), "erVisit", "erVisitEpisodeId")},
      {"/visit-episodes", handler::InBranch(Menus({"reception", "admissions"}), "visitEpisode")},
      {"/care-packages", Menus({"hospital-advanced"}), Menus({"hospital-advanced", "admissions", "reception"})},
      {"POST /care-packages/:id/apply", NamingInBody(Menus({"admissions", "reception"}), {admission, episode})},
  };
  // The landed code suggestions of two wave H tables make them first.
  m.codeEnsures = {{"carePackage", ensureHospitalWaveHSchema}, {"bloodBankUnit", ensureHospitalWaveHSchema}};
  // Each warmup step carries the place it belongs to, a name and the function to run. The names
  // are repeated by hand in text, so they have to be kept in line with the functions when one is
  // renamed.
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureNotifyGatewaySchema", ensureNotifyGatewaySchema},
              {handler::kSearchIndexesPlace, "ensureIcdCodeIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // Warmup can meet a database that has no ICD table, and an index cannot be made
                 // without one, so the step then ends without doing anything. The install step for
                 // the same indexes calls the function directly, without this check.
                 if (!db::tableExists(ctx, db, "icdCode")) return;
                 ensureIcdCodeIndexes(ctx, db);
               }}};
  // plugClinicHooks lies in the unnamed namespace, so this pointer is how code outside this source
  // reaches it. Storing it changes no hooks; that happens when it is called with the app.
  m.plug = plugClinicHooks;
  // The three general schema steps stand ahead of the ICD indexes; keep them there, since an index
  // needs its table first. The medication plan schema is also ensured by the due dose read before
  // it touches the plans, so that read does not rely on the install step having run. A new table
  // of this module that has to exist from the start needs a step in this list as well.
  m.installSteps = {
      handler::installStep("ensureHospitalExtSchema", ensureHospitalExtSchema),
      handler::installStep("ensureHospitalWaveGSchema", ensureHospitalWaveGSchema),
      handler::installStep("ensureHospitalWaveHSchema", ensureHospitalWaveHSchema),
      // Made while the catalogue is empty, the text index is kept by its
      // triggers from the first code on.
      handler::installStep("ensureIcdCodeIndexes", ensureIcdCodeIndexes),
      handler::installStep("ensureNotifyGatewaySchema", ensureNotifyGatewaySchema),
      handler::installStep("ensureMARMedicationPlanSchema", ensureMARMedicationPlanSchema),
      handler::installStep("ensureExamReportTemplateSchema", ensureExamReportTemplateSchema),
  };
  return m;
}

}  // namespace qorvan::hospital
