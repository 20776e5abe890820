/*
 * Describes the clinic part of the server to the application: its routes, the menu and branch
 * rights on them, the schema steps they need and the functions it lends to reception. The module
 * function only fills in and returns a descriptor; the handlers and schema functions are stored in
 * it, not run. The plug function it stores copies the current reception hooks, sets the clinic's
 * own and puts the result back. Through one of those hooks a booking's status change reaches its
 * exams, inside the transaction the caller passes in.
 */
#include "clinic/module.hpp"

#include "clinic/clinic_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic/doctor_print_templates.hpp"
#include "clinic/episode_invoice.hpp"
#include "clinic/exam_schema.hpp"
#include "clinic/visit_charges.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "handler/core_module.hpp"
#include "reception/server/hooks.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::clinic {
namespace {

// The booking's exams follow its status in the status change's
// transaction: back in exam resumes a paused exam; leaving the exam pauses
// it, or completes it when the booking is done.
void examFollowsBookingStatus(const core::Context& ctx, db::Tx& tx, int64_t bookingID, std::string_view stored,
                              std::string_view next) {
  // Both updates share this start and add their own list of statuses to change. The stored status
  // is trimmed, upper-cased and read as empty when NULL, so the lists must be written in capitals.
  // The new status is the first value, the booking id the second.
  const std::string sql =
      "UPDATE \"clinicalExam\" SET \"clinicalExamStatus\" = ?, \"clinicalExamDateTime\" = CURRENT_TIMESTAMP WHERE "
      "\"clinicalExamReceptionBookingId\" = ? AND \"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE AND "
      "UPPER(TRIM(COALESCE(\"clinicalExamStatus\", ''))) IN ";
  // Only paused exams are resumed. One that is already completed stays so when its booking goes
  // back into the exam.
  if (next == states::booking::kInExam) tx.exec(ctx, sql + "('EXAMPAUSED')", {std::string("InProgress"), bookingID});
  // The stored status is compared without regard to case or outer spaces, while the next status is
  // compared exactly as passed.
  const std::string was = core::text::ascii_lower(core::text::trim_space(stored));
  // Applies only when the booking was in the exam or paused. From a stored " InExam ", a next
  // status of Done sets running and paused exams to Done, and any other status outside the exam
  // sets them to ExamPaused. A booking that was in neither state leaves its exams alone.
  if ((was == "inexam" || was == "exampaused") && next != states::booking::kInExam)
    tx.exec(ctx, sql + "('INPROGRESS', 'EXAMPAUSED')", {std::string(next == "Done" ? "Done" : "ExamPaused"), bookingID});
}

// The booking's episode, its charges, their approved total, the episode
// invoice and the exams following its status come from here.
void plugReceptionHooks(handler::App& app) {
  // Starting from the hooks already in place keeps those that are not set below. Building a fresh
  // set here would drop them.
  reception::ReceptionHooks h = reception::receptionHooks(app);
  h.visitCharges = [](const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
    return sumApprovedUninvoicedVisitCharges(ctx, q, episodeID);
  };
  // The hook passes four arguments and the clinic's function takes five, so the lambda supplies a
  // fixed 0 for the last one.
  h.ensureVisitEpisode = [](const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t bookingID,
                            int64_t userID) { return ensureVisitEpisodeForBooking(ctx, db, bookingID, userID, 0); };
  h.upsertVisitCharges = upsertReceptionVisitCharges;
  h.issueVisitInvoice = issueVisitEpisodeInvoice;
  h.prepareVisitInvoice = prepareVisitEpisodeInvoice;
  h.writeVisitInvoiceTx = writeVisitEpisodeInvoiceTx;
  h.examFollowsStatus = examFollowsBookingStatus;
  // The assignments above change only the local copy, and this call is what puts them into the
  // application.
  reception::replaceReceptionHooks(app, std::move(h));
}

}  // namespace

// Names a document that a request body refers to: the key holding its id, its table, and the
// column that leads on to another table. An admission leads through admissionVisitEpisodeId to its
// visit episode.
handler::Rights::BodyDocument admissionInBody() {
  return {"admissionId", "admission", "admissionVisitEpisodeId", "visitEpisode"};
}
// The last two parts are empty because the episode is itself the document the others lead to.
handler::Rights::BodyDocument episodeInBody() { return {"episodeId", "visitEpisode", {}, {}}; }
// Follows the same pattern as the admission: the case leads through surgicalCaseEpisodeId to its
// episode.
handler::Rights::BodyDocument surgicalCaseInBody() {
  return {"surgicalCaseId", "surgicalCase", "surgicalCaseEpisodeId", "visitEpisode"};
}
// A booking needs no link to an episode. The rights below use it for the POST of an admission and
// of a clinical exam, where the body names the booking.
handler::Rights::BodyDocument bookingInBody() { return {"receptionBookingId", "receptionBooking", {}, {}}; }

// Builds the descriptor afresh and returns it by value. Adding a screen usually touches several of
// its parts: the route, its rights and, when it has a table of its own, the schema steps at the
// end.
handler::Module module() {
  using handler::Layer, handler::Menus, handler::RequirePermission, handler::RequireAnyPermission;
  handler::Module m{.name = "clinic", .subsystem = 19};
  // Each guard is made once and listed on the routes that need it. Routes without a guard list,
  // such as the medical operations, carry no permission of their own here and depend on the rights
  // table further down.
  const auto admit = RequirePermission("hospital.admit");
  const auto orRoom = RequirePermission("hospital.or");
  // Either permission is enough, so the exam routes and the exam field catalogues open to the
  // ward's admit permission as well as to the doctor's.
  const auto examFields = RequireAnyPermission({"hospital.admit", "clinic.doctor"});
  const auto pharmacy = RequirePermission("pharmacy.clinical");
  const auto lab = RequirePermission("hospital.lab.approve");
  // Each entry gives the layer, the method, the path, the handler and any guards. withUnique ties
  // a POST to the rule that keeps its codes unique; the two exam field catalogues share one rule
  // function, called with true for vital fields and false for dynamic ones. The PUT for medical
  // operations is not wrapped, since its handler applies the rule around its own update.
  m.routes = {
      {Layer::Protected, "GET", "/accounts/:id/doctor-exam-print-templates", GetDoctorExamPrintTemplates},
      {Layer::Protected, "PUT", "/accounts/:id/doctor-exam-print-templates", PutDoctorExamPrintTemplates},
      {Layer::Protected, "GET", "/medical-operations", ListMedicalOperations},
      {Layer::Protected, "GET", "/medical-operations/suggest-code", SuggestMedicalOperationCode},
      {Layer::Protected, "GET", "/medical-operations/:id", GetMedicalOperation},
      handler::withUnique({Layer::Protected, "POST", "/medical-operations", CreateMedicalOperation},
                          {medicalOperationCodeRule()}),
      {Layer::Protected, "PUT", "/medical-operations/:id", UpdateMedicalOperation},
      {Layer::Protected, "DELETE", "/medical-operations/:id", DeleteMedicalOperation},
      {Layer::Protected, "POST", "/reception-bookings/:id/ensure-visit-episode", EnsureVisitEpisodeFromBooking},
      {Layer::Protected, "GET", "/visit-episodes/:id", GetVisitEpisode},
      {Layer::Protected, "GET", "/visit-episodes/:id/charge-lines", ListVisitEpisodeChargeLines},
      {Layer::Protected, "POST", "/visit-episodes/:id/charge-lines", CreateVisitEpisodeChargeLine, {admit}},
      {Layer::Protected, "POST", "/visit-episodes/:id/charge-lines/:lineId/delete", DeleteVisitEpisodeChargeLine, {admit}},
      {Layer::Protected, "POST", "/visit-episodes/:id/issue-invoice", IssueVisitEpisodeInvoice, {admit}},
      {Layer::Protected, "GET", "/clinical-exams/doctor-queue", ListDoctorExamQueue, {examFields}},
      {Layer::Protected, "GET", "/clinical-exams/completed", ListCompletedClinicalExams, {examFields}},
      {Layer::Protected, "GET", "/clinical-exams/by-patient/:patientId", ListPatientClinicalExams, {examFields}},
      {Layer::Protected, "GET", "/clinical-exams/by-booking/:bookingId", GetClinicalExamByBooking, {examFields}},
      {Layer::Protected, "GET", "/clinical-exams/:id", GetClinicalExamById, {examFields}},
      {Layer::Protected, "POST", "/clinical-exams", UpsertClinicalExam, {examFields}},
      {Layer::Protected, "POST", "/clinical-exams/:id/submit-orders", SubmitClinicalOrdersFromExam, {examFields}},
      {Layer::Protected, "GET", "/clinical-exams/:examId/attachments", ListClinicalExamAttachments, {examFields}},
      {Layer::Protected, "POST", "/clinical-exams/:examId/attachments", CreateClinicalExamAttachment, {examFields}},
      {Layer::Protected, "DELETE", "/clinical-exams/:examId/attachments/:id", DeleteClinicalExamAttachment, {examFields}},
      {Layer::Protected, "GET", "/exam-vital-fields", ListExamVitalFields, {examFields}},
      handler::withUnique({Layer::Protected, "POST", "/exam-vital-fields", UpsertExamVitalField, {examFields}},
                          {examFieldCodeRule(true)}),
      {Layer::Protected, "DELETE", "/exam-vital-fields/:id", DeleteExamVitalField, {examFields}},
      {Layer::Protected, "GET", "/exam-dynamic-fields", ListExamDynamicFields, {examFields}},
      handler::withUnique({Layer::Protected, "POST", "/exam-dynamic-fields", UpsertExamDynamicField, {examFields}},
                          {examFieldCodeRule(false)}),
      {Layer::Protected, "DELETE", "/exam-dynamic-fields/:id", DeleteExamDynamicField, {examFields}},
      {Layer::Protected, "GET", "/pharmacy-orders", ListPharmacyOrders, {pharmacy}},
      {Layer::Protected, "POST", "/pharmacy-orders", CreatePharmacyOrder, {pharmacy}},
      {Layer::Protected, "GET", "/pharmacy-orders/:id", GetPharmacyOrder, {pharmacy}},
      {Layer::Protected, "POST", "/pharmacy-orders/:id/lines", AddPharmacyOrderLine, {pharmacy}},
      {Layer::Protected, "PUT", "/pharmacy-orders/:id/lines/:lineId", UpdatePharmacyOrderLine, {pharmacy}},
      {Layer::Protected, "POST", "/pharmacy-orders/:id/dispense", DispensePharmacyOrder, {pharmacy}},
      {Layer::Protected, "POST", "/pharmacy-orders/:id/dispense-full", DispenseFullPharmacyOrder, {pharmacy}},
      {Layer::Protected, "POST", "/pharmacy-orders/:id/return", ReturnPharmacyOrder, {pharmacy}},
      {Layer::Protected, "GET", "/lab-orders", ListLabOrders, {lab}},
      {Layer::Protected, "POST", "/lab-orders", CreateLabOrder, {lab}},
      {Layer::Protected, "GET", "/lab-orders/:id", GetLabOrder, {lab}},
      {Layer::Protected, "POST", "/lab-orders/:id/lines", AddLabOrderLine, {lab}},
      {Layer::Protected, "POST", "/lab-orders/:id/collect", CollectLabOrder, {lab}},
      {Layer::Protected, "POST", "/lab-orders/:id/results", SetLabOrderResults, {lab}},
      {Layer::Protected, "POST", "/lab-orders/:id/approve", ApproveLabOrder, {lab}},
      {Layer::Protected, "GET", "/beds", ListBeds, {admit}},
      handler::withUnique({Layer::Protected, "POST", "/beds", CreateBed, {admit}}, {bedCodeRule()}),
      {Layer::Protected, "GET", "/admissions", ListAdmissions, {admit}},
      {Layer::Protected, "POST", "/admissions", CreateAdmission, {admit}},
      {Layer::Protected,
       "POST",
       "/admissions/:id/discharge",
       DischargeAdmission,
       {RequirePermission("hospital.discharge")}},
      {Layer::Protected, "POST", "/admissions/:id/transfer-room", TransferAdmissionRoom, {admit}},
      {Layer::Protected, "GET", "/surgical-cases", ListSurgicalCases, {orRoom}},
      {Layer::Protected, "POST", "/surgical-cases", CreateSurgicalCase, {orRoom}},
      {Layer::Protected, "POST", "/surgical-cases/:id/complete", CompleteSurgicalCase, {orRoom}},
      {Layer::Protected,
       "GET",
       "/room-occupancy",
       ListRoomOccupancy,
       {RequireAnyPermission({"hospital.admit", "reception.exam.open", "reception.pay", "reception.cancel"})}},
  };
  // A document of the ward or the desk belongs to its episode's branch.
  const auto inEpisode = [](handler::Rights r, std::string table, std::string column) {
    // Adds the episode link to a set of menu rights. For admissions it names the admission table
    // and its admissionVisitEpisodeId column, so the branch is found through the visitEpisode row.
    // The arguments are taken by value and moved on, as none is needed afterwards.
    return handler::InBranchVia(std::move(r), std::move(table), "visitEpisode", {std::move(column)});
  };
  // The ward keeps beds on their screen and picks them when it admits; the
  // board serves the ward and the desk.
  m.rights = {
      // The doctor keeps the exam's print layouts on the exam screen.
      {"/accounts/:id/doctor-exam-print-templates", Menus({"reception-exam"})},
      // The catalogue keeps operations; the surgical cases and the sales
      // invoices pick them.
      {"/medical-operations", Menus({"medical-operation-list"}),
       Menus({"medical-operation-list", "surgical-cases", "sales-invoice-list"})},
      // The desk and the ward open a booking's or an admission's episode.
      {"POST /reception-bookings/:id/ensure-visit-episode",
       handler::InBranch(Menus({"reception", "admissions"}), "receptionBooking")},
      {"/visit-episodes", handler::InBranch(Menus({"reception", "admissions"}), "visitEpisode")},
      {"/beds", Menus({"bed-list"}), Menus({"bed-list", "admissions", "room-occupancy-board"})},
      {"/admissions", inEpisode(Menus({"admissions"}), "admission", "admissionVisitEpisodeId")},
      // An admission from a booking, a case of an episode and an exam of a
      // booking are of that document's branch.
      {"POST /admissions",
       handler::NamingInBody(inEpisode(Menus({"admissions"}), "admission", "admissionVisitEpisodeId"),
                             {bookingInBody()})},
      {"/surgical-cases", inEpisode(Menus({"surgical-cases"}), "surgicalCase", "surgicalCaseEpisodeId")},
      {"POST /surgical-cases",
       handler::NamingInBody(inEpisode(Menus({"surgical-cases"}), "surgicalCase", "surgicalCaseEpisodeId"),
                             {episodeInBody()})},
      // The pharmacy's orders; the lab desk serves lab and radiology orders.
      {"/pharmacy-orders", inEpisode(Menus({"pharmacy-orders"}), "pharmacyOrder", "pharmacyOrderEpisodeId")},
      {"/lab-orders", inEpisode(Menus({"lab-orders", "radiology-orders"}), "labOrder", "labOrderEpisodeId")},
      {"/room-occupancy", Menus({"room-occupancy-board", "report-room-occupancy", "admissions", "reception"})},
      // The doctor's exam screens read and write the exams.
      {"/clinical-exams", Menus({"reception-exam"}),
       Menus({"reception-exam", "doctor-waiting", "reception-exam-completed"})},
      {"POST /clinical-exams", handler::NamingInBody(Menus({"reception-exam"}), {bookingInBody()})},
      // The catalogues keep the exam's fields; the exam screen shows them.
      {"/exam-vital-fields", Menus({"exam-vital-fields"}), Menus({"exam-vital-fields", "reception-exam"})},
      {"/exam-dynamic-fields", Menus({"exam-dynamic-fields"}), Menus({"exam-dynamic-fields", "reception-exam"})},
  };
  // Only the function is stored here; the hooks change when the application calls it.
  m.plug = plugReceptionHooks;
  // Maps a table with codes to the function that provides its schema. The two exam field tables
  // come from the same function, and beds come from the admission one, so the names on the two
  // sides need not match.
  m.codeEnsures = {{"bed", ensureAdmissionORSchema},
                   {"examVitalField", ensureClinicalExamExtSchema},
                   {"examDynamicField", ensureClinicalExamExtSchema}};
  // The medical operation stands here and not among the code tables above; both maps pair a table
  // name with its schema function.
  m.referenceEnsures = {{"medicalOperation", ensureMedicalOperationSchema}};
  // All four steps are registered at the sales invoice schema's place. Each pairs a label with the
  // function of the same name, so renaming a function means changing both.
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureAdmissionORSchema", ensureAdmissionORSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensureVisitEpisodeSchema", ensureVisitEpisodeSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensureMedicalOperationSchema", ensureMedicalOperationSchema},
              // A status change moves the booking's exams in its transaction.
              {handler::kSalesInvoiceSchemaPlace, "ensureClinicalExamExtSchema", ensureClinicalExamExtSchema}};
  // The installation list is wider than the warmup: it repeats those four and adds the base exam,
  // exam attachment, pharmacy and lab order, and print template schemas. The base exam step is
  // listed ahead of its extension and attachment steps, and a new table belongs in this list too.
  m.installSteps = {
      handler::installStep("ensureAdmissionORSchema", ensureAdmissionORSchema),
      handler::installStep("ensureClinicalExamSchema", ensureClinicalExamSchema),
      handler::installStep("ensureClinicalExamExtSchema", ensureClinicalExamExtSchema),
      handler::installStep("ensureClinicalExamAttachmentSchema", ensureClinicalExamAttachmentSchema),
      handler::installStep("ensureMedicalOperationSchema", ensureMedicalOperationSchema),
      handler::installStep("ensureVisitEpisodeSchema", ensureVisitEpisodeSchema),
      handler::installStep("ensurePharmacyLabOrderSchema", ensurePharmacyLabOrderSchema),
      handler::installStep("ensureDoctorExamPrintTemplateSchema", ensureDoctorExamPrintTemplateSchema),
  };
  return m;
}

}  // namespace qorvan::clinic
