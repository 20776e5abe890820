#pragma once
// The clinic module: beds, admissions, surgical cases and the room
// occupancy board, above reception and below the hospital.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::clinic {

handler::Module module();

// The ward's documents as a create's body names them: an admission and a
// surgical case are of their episode's branch, a booking of its own.
handler::Rights::BodyDocument admissionInBody();
handler::Rights::BodyDocument episodeInBody();
handler::Rights::BodyDocument surgicalCaseInBody();
handler::Rights::BodyDocument bookingInBody();

void ListMedicalOperations(http::Ctx& c);
void SuggestMedicalOperationCode(http::Ctx& c);
void GetMedicalOperation(http::Ctx& c);
void CreateMedicalOperation(http::Ctx& c);
void UpdateMedicalOperation(http::Ctx& c);
void DeleteMedicalOperation(http::Ctx& c);
void EnsureVisitEpisodeFromBooking(http::Ctx& c);
void GetVisitEpisode(http::Ctx& c);
void ListVisitEpisodeChargeLines(http::Ctx& c);
void CreateVisitEpisodeChargeLine(http::Ctx& c);
void DeleteVisitEpisodeChargeLine(http::Ctx& c);
void IssueVisitEpisodeInvoice(http::Ctx& c);
void GetClinicalExamByBooking(http::Ctx& c);
void UpsertClinicalExam(http::Ctx& c);
void ListDoctorExamQueue(http::Ctx& c);
void ListCompletedClinicalExams(http::Ctx& c);
void ListPatientClinicalExams(http::Ctx& c);
void GetClinicalExamById(http::Ctx& c);
void ListClinicalExamAttachments(http::Ctx& c);
void CreateClinicalExamAttachment(http::Ctx& c);
void DeleteClinicalExamAttachment(http::Ctx& c);
void ListExamVitalFields(http::Ctx& c);
void UpsertExamVitalField(http::Ctx& c);
void DeleteExamVitalField(http::Ctx& c);
void ListExamDynamicFields(http::Ctx& c);
void UpsertExamDynamicField(http::Ctx& c);
void DeleteExamDynamicField(http::Ctx& c);
// The live-code rules of the bed and exam-field masters.
const handler::LiveUnique& bedCodeRule();
const handler::LiveUnique& examFieldCodeRule(bool vital);
void ListBeds(http::Ctx& c);
void CreateBed(http::Ctx& c);
void ListAdmissions(http::Ctx& c);
void CreateAdmission(http::Ctx& c);
void DischargeAdmission(http::Ctx& c);
void TransferAdmissionRoom(http::Ctx& c);
void ListSurgicalCases(http::Ctx& c);
void CreateSurgicalCase(http::Ctx& c);
void CompleteSurgicalCase(http::Ctx& c);
void ListRoomOccupancy(http::Ctx& c);
void SubmitClinicalOrdersFromExam(http::Ctx& c);
void ListPharmacyOrders(http::Ctx& c);
void CreatePharmacyOrder(http::Ctx& c);
void GetPharmacyOrder(http::Ctx& c);
void AddPharmacyOrderLine(http::Ctx& c);
void UpdatePharmacyOrderLine(http::Ctx& c);
void DispensePharmacyOrder(http::Ctx& c);
void DispenseFullPharmacyOrder(http::Ctx& c);
void ReturnPharmacyOrder(http::Ctx& c);
void ListLabOrders(http::Ctx& c);
void CreateLabOrder(http::Ctx& c);
void GetLabOrder(http::Ctx& c);
void AddLabOrderLine(http::Ctx& c);
void CollectLabOrder(http::Ctx& c);
void SetLabOrderResults(http::Ctx& c);
void ApproveLabOrder(http::Ctx& c);

const handler::LiveUnique& medicalOperationCodeRule();

}  // namespace qorvan::clinic
