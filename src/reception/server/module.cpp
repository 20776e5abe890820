/*
 * Builds the one handler::Module value that describes reception to its host: the routes with their
 * handlers, the menus tied to each path root, and the schema functions to run. Nothing is executed
 * against the database here; module() passes handler and ensure functions by name, and control
 * reaches them later through the returned value. Every route path starts with one of the four keys
 * in rights, so a route added under a new root has no entry there until one is written. The string
 * names stand beside the functions they label, so a rename has to touch both.
 */
#include "reception/server/module.hpp"

#include "handler/core_module.hpp"
#include "handler/package_tables.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/service_schema.hpp"

namespace qorvan::reception {

// Fills a local value member by member and returns it, so each call yields a separate module and
// the function keeps no state of its own. The one call it makes into this module's own code is
// serviceCodeRule(), whose result goes to withUnique for the service create route.
handler::Module module() {
  using handler::Layer, handler::Menus;
  // Designated initializers must follow the member order of handler::Module, so name has to stay
  // ahead of subsystem. The other members are assigned below.
  handler::Module m{.name = "reception", .subsystem = 18};
  // The fixed paths, such as /services/suggest-code and /reception-bookings/turns, stand ahead of
  // the :id path with the same verb and shape. Keep that order: under first-match routing, "turns"
  // would otherwise be taken as a booking id. Both pay routes and the booking delete also name a
  // permission of their own, on top of the Protected layer.
  m.routes = {
      {Layer::Protected, "GET", "/services", ListServices},
      {Layer::Protected, "GET", "/services/suggest-code", SuggestServiceCode},
      {Layer::Protected, "GET", "/services/:id", GetService},
      handler::withUnique({Layer::Protected, "POST", "/services", CreateService}, {serviceCodeRule()}),
      {Layer::Protected, "PUT", "/services/:id", UpdateService},
      {Layer::Protected, "DELETE", "/services/:id", DeleteService},
      {Layer::Protected, "GET", "/reception-bookings", ListReceptionBookings},
      {Layer::Protected, "GET", "/reception-bookings/turns", ListReceptionBookingsTurns},
      {Layer::Protected, "GET", "/reception-bookings/due-installments", ListDueReceptionInstallments},
      {Layer::Protected, "GET", "/reception-bookings/stay-checkout-due", ListReceptionStayCheckoutDue},
      {Layer::Protected, "GET", "/reception-bookings/:id", GetReceptionBooking},
      {Layer::Protected, "POST", "/reception-bookings", CreateReceptionBooking},
      {Layer::Protected, "PUT", "/reception-bookings/:id", UpdateReceptionBooking},
      {Layer::Protected, "POST", "/reception-bookings/:id/status", PatchReceptionBookingStatus},
      {Layer::Protected,
       "POST",
       "/reception-bookings/:id/pay",
       PayReceptionBooking,
       {handler::RequirePermission("reception.pay")}},
      {Layer::Protected, "POST", "/reception-bookings/:id/stay-check-in", CheckInReceptionStayOpen},
      {Layer::Protected, "POST", "/reception-bookings/:id/stay-check-out", CheckOutReceptionStay},
      {Layer::Protected, "POST", "/reception-bookings/:id/lines", AppendReceptionBookingLine},
      {Layer::Protected, "PATCH", "/reception-bookings/:id/lines/:lineId", PatchReceptionBookingLine},
      {Layer::Protected, "DELETE", "/reception-bookings/:id/lines/:lineId", DeleteReceptionBookingLine},
      {Layer::Protected, "GET", "/reception-booking-lines/:lineId/phase-progress", GetReceptionBookingLinePhaseProgress},
      {Layer::Protected, "PUT", "/reception-booking-lines/:lineId/phase-progress", PutReceptionBookingLinePhaseProgress},
      {Layer::Protected, "PATCH", "/reception-bookings/:id/appointment", PatchReceptionBookingAppointment},
      {Layer::Protected, "PATCH", "/reception-bookings/:id/stay", PatchReceptionBookingStay},
      {Layer::Protected,
       "DELETE",
       "/reception-bookings/:id",
       DeleteReceptionBooking,
       {handler::RequirePermission("reception.delete")}},
      {Layer::Protected, "GET", "/reception-installments", ListReceptionInstallments},
      {Layer::Protected,
       "POST",
       "/reception-installments/:id/pay",
       PayReceptionInstallment,
       {handler::RequirePermission("reception.pay")}},
  };
  // The catalogue screen keeps services; the desks and documents that book
  // or bill them pick them.
  m.rights = {
      {"/services", Menus({"service-list"}),
       Menus({"service-list", "medical-operation-list", "reception", "reception-exam", "sales-invoice-list"})},
      // The desk, the waiting room's board and the clinic's queues read the
      // day's bookings.
      {"/reception-bookings", handler::InBranch(Menus({"reception"}), "receptionBooking"),
       handler::InBranch(Menus({"reception", "reception-turns", "doctor-waiting", "reception-exam",
                                "reception-exam-completed", "reception-installments"}),
                         "receptionBooking")},
      // The desk and the doctor's exam tick a line's phases.
      {"/reception-booking-lines", Menus({"reception", "reception-exam"}),
       Menus({"reception", "reception-exam", "doctor-waiting"})},
      // The desk and its installments screen take and list them.
      {"/reception-installments", Menus({"reception", "reception-installments"}),
       Menus({"reception", "reception-installments"})},
  };
  // Ties the key "service" to the function that ensures the service tables.
  m.referenceEnsures = {{"service", ensureServiceSchema}};
  // Each entry holds an address, not a copy, so the lists stay defined in one place under handler.
  m.allowedValues = {
      {"allowedServiceRoles", &handler::allowedServiceRoles},
      {"allowedServiceResultTypes", &handler::allowedServiceResultTypes},
      {"allowedServiceAgeUnits", &handler::allowedServiceAgeUnits},
  };
  // Both entries share one place key and list the service schema ahead of the booking schema. The
  // string is the label and the last member is the function itself.
  m.warmup = {{handler::kSalesInvoiceSchemaPlace, "ensureServiceSchema", ensureServiceSchema},
              {handler::kSalesInvoiceSchemaPlace, "ensureReceptionBookingSchema", ensureReceptionBookingSchema}};
  // Bookings come first, then their lines, phase progress and installments.
  // ensureReceptionBookingSchema is also a warmup entry, so a change to it reaches both lists,
  // while ensureServiceSchema is registered through warmup and referenceEnsures and not here.
  m.installSteps = {
      handler::installStep("ensureReceptionBookingSchema", ensureReceptionBookingSchema),
      handler::installStep("ensureReceptionBookingLineSchema", ensureReceptionBookingLineSchema),
      handler::installStep("ensureBookingServicePhaseProgressSchema", ensureBookingServicePhaseProgressSchema),
      handler::installStep("ensureReceptionInstallmentSchema", ensureReceptionInstallmentSchema),
  };
  return m;
}

}  // namespace qorvan::reception
