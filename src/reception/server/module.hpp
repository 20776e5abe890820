/*
 * Declares module(), which gathers the handlers below into a route table, and the handlers
 * themselves. Each handler takes the request context by reference and returns nothing, so a reply
 * cannot travel back as a return value.
 */
#pragma once
// The reception module: the service catalogue, above the sales and
// vouchers whose documents reception bills through.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::reception {

// Returned by value: the caller owns the result.
handler::Module module();

void ListServices(http::Ctx& c);
void SuggestServiceCode(http::Ctx& c);
void GetService(http::Ctx& c);
// Not a handler: module() hands this rule to withUnique when it registers CreateService. It comes
// back by reference, so the object must outlive the call.
const handler::LiveUnique& serviceCodeRule();
void CreateService(http::Ctx& c);
void UpdateService(http::Ctx& c);
void DeleteService(http::Ctx& c);

// The booking handlers must keep this signature, because module() lists them by name in its
// routes.
void ListReceptionBookings(http::Ctx& c);
void ListReceptionBookingsTurns(http::Ctx& c);
void GetReceptionBooking(http::Ctx& c);
void CreateReceptionBooking(http::Ctx& c);
void UpdateReceptionBooking(http::Ctx& c);
void PatchReceptionBookingStatus(http::Ctx& c);
void AppendReceptionBookingLine(http::Ctx& c);
void PatchReceptionBookingLine(http::Ctx& c);
void DeleteReceptionBookingLine(http::Ctx& c);
void GetReceptionBookingLinePhaseProgress(http::Ctx& c);
void PutReceptionBookingLinePhaseProgress(http::Ctx& c);
void ListDueReceptionInstallments(http::Ctx& c);
void ListReceptionStayCheckoutDue(http::Ctx& c);
void PayReceptionBooking(http::Ctx& c);
void CheckInReceptionStayOpen(http::Ctx& c);
void CheckOutReceptionStay(http::Ctx& c);
void PatchReceptionBookingAppointment(http::Ctx& c);
void PatchReceptionBookingStay(http::Ctx& c);
void DeleteReceptionBooking(http::Ctx& c);
void ListReceptionInstallments(http::Ctx& c);
void PayReceptionInstallment(http::Ctx& c);

}  // namespace qorvan::reception
