/*
 * Declares functions that take the request's context by non-const reference and return nothing, so
 * an answer has to leave through that context or as an exception. The one exception is a status
 * predicate that returns bool and sees no request. A definition must repeat its signature here
 * exactly: with other parameters it would be a separate overload, and callers of the declared one
 * would fail to link. The overdue-list handlers in sla.cpp are defined there without this header.
 */
#pragma once
// The workshop's route handlers.
#include <string_view>

#include "http/request.hpp"

namespace qorvan::workshop {

void ListCustomerDevices(http::Ctx& c);
void GetCustomerDeviceBySerial(http::Ctx& c);
void GetCustomerDevice(http::Ctx& c);
void CreateCustomerDevice(http::Ctx& c);
void UpdateCustomerDevice(http::Ctx& c);
void SoftDeleteCustomerDevice(http::Ctx& c);
void GetMaintenanceRepairGuaranteeHint(http::Ctx& c);

}  // namespace qorvan::workshop

namespace qorvan::workshop {

// A suggested number reserves nothing: insertMaintenanceRequestTx picks the number itself when it
// writes and steps past clashes, and MaintenanceRequestWrite has no field for one. With 41 as the
// branch's greatest sequence the next is "MR-000042", but another intake may take it first.
void SuggestMaintenanceRequestReceiptNo(http::Ctx& c);
void ListMaintenanceRequestHistory(http::Ctx& c);
void ListMaintenanceRequests(http::Ctx& c);
void GetMaintenanceRequest(http::Ctx& c);
// Intake and edit share the body type MaintenanceRequestWrite, so a key changed in its fromJSON
// changes for both.
void CreateMaintenanceRequest(http::Ctx& c);
void UpdateMaintenanceRequest(http::Ctx& c);
void CancelMaintenanceRequest(http::Ctx& c);
void ConfirmMaintenanceQuote(http::Ctx& c);
// The refund's voucher is inserted and posted inside the caller's transaction, so a rollback there
// takes the voucher with it.
void RefundMaintenanceDeposit(http::Ctx& c);

void ListMaintenanceTechnicians(http::Ctx& c);
void DispatchMaintenanceRequest(http::Ctx& c);
void AssignMaintenanceTicket(http::Ctx& c);
void ListMaintenanceTickets(http::Ctx& c);
void GetMaintenanceTicket(http::Ctx& c);
void UpdateMaintenanceTicket(http::Ctx& c);
void StartMaintenanceTicket(http::Ctx& c);
void SubmitMaintenanceTicket(http::Ctx& c);
void ReturnMaintenanceTicketUnrepaired(http::Ctx& c);
void ListMaintenanceTicketChargeLines(http::Ctx& c);
void CreateMaintenanceTicketChargeLine(http::Ctx& c);
void DeleteMaintenanceTicketChargeLine(http::Ctx& c);
void GetMaintenanceTicketSuggestRepairAmount(http::Ctx& c);
void GetMaintenanceInvoicePreview(http::Ctx& c);

void ListMaintenanceRequestDocuments(http::Ctx& c);
void CreateMaintenanceRequestDocument(http::Ctx& c);
void UpdateMaintenanceRequestDocument(http::Ctx& c);
void DeleteMaintenanceRequestDocument(http::Ctx& c);
void ListMaintenanceTicketDocuments(http::Ctx& c);
void CreateMaintenanceTicketDocument(http::Ctx& c);
void UpdateMaintenanceTicketDocument(http::Ctx& c);
void DeleteMaintenanceTicketDocument(http::Ctx& c);
void GetMaintenanceRequestReceiptPrint(http::Ctx& c);
void GetMaintenanceTicketJobCardPrint(http::Ctx& c);

void ApproveMaintenanceInvoice(http::Ctx& c);
void RejectMaintenanceInvoice(http::Ctx& c);
void ReopenMaintenanceInvoice(http::Ctx& c);
void AdjustMaintenanceInvoice(http::Ctx& c);
void EvaluateMaintenanceRequest(http::Ctx& c);
// The predicate declared next takes a view and owns no text, so the status string must outlive the
// call.
void DeliverMaintenanceRequest(http::Ctx& c);
// "Evaluated" or "Approved", in any letter case.
bool maintenanceRequestStatusAllowsDeliver(std::string_view status);

}  // namespace qorvan::workshop

namespace qorvan::workshop {

// The same namespace reopened, not a new scope: repeating a signature from a block above would
// compile and name the same function.
void GetMaintenanceTechnicianWarehouse(http::Ctx& c);
void GetMaintenanceMaterialRequestCreateDefaults(http::Ctx& c);
void GetMaintenanceMaterialRequest(http::Ctx& c);
void ListMaintenanceMaterialRequests(http::Ctx& c);
void UpdateMaintenanceMaterialRequest(http::Ctx& c);
void CreateMaintenanceMaterialRequest(http::Ctx& c);
void GetMaintenanceMaterialRequestStockTransferPreview(http::Ctx& c);
void CreateMaintenanceMaterialRequestStockTransfer(http::Ctx& c);
void ApproveMaintenanceMaterialRequest(http::Ctx& c);
void RejectMaintenanceMaterialRequest(http::Ctx& c);
void CancelMaintenanceMaterialRequest(http::Ctx& c);

void ListMaintenanceTicketMaterialLines(http::Ctx& c);
void CreateMaintenanceTicketMaterialLine(http::Ctx& c);
void DeleteMaintenanceTicketMaterialLine(http::Ctx& c);
void GetMaintenanceTicketSupplyAvailability(http::Ctx& c);
void ListMaintenanceTicketStockTransfers(http::Ctx& c);
void CreateMaintenanceTicketStockTransfer(http::Ctx& c);
void ListMaintenanceTechnicianStock(http::Ctx& c);
void ListMaintenanceDamages(http::Ctx& c);
void CreateMaintenanceDamage(http::Ctx& c);
void ReverseMaintenanceDamage(http::Ctx& c);

}  // namespace qorvan::workshop
