/*
 * Confines a clinic doctor's booking request to that doctor and turns a failed booking write into
 * an HTTP answer. The lock is worked out from the user's permissions and employee ID; the doctors
 * named in the request are then compared with it and filled in place. Failures arrive as
 * exceptions carrying a code word, which is looked up in one fixed table of statuses. The mapping
 * partly rethrows the exception in flight, so it must be called from inside a catch block, as the
 * reply template in the header does.
 */
#include "reception/server/booking_scope.hpp"

#include <map>
#include <string>

#include "auth/permission_tokens.hpp"
#include "core/apierr.hpp"
#include "core/error.hpp"
#include "http/request.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::reception {
namespace {

// The table is built once, on the first call, and only read afterwards. A booking code that is
// missing here gets no fixed status and falls through to the general handling in
// receptionWriteError, so a new refusal word has to be added to this table as well as thrown.
const std::map<std::string, int, std::less<>>& bookingCodes() {
  static const std::map<std::string, int, std::less<>> codes = [] {
    std::map<std::string, int, std::less<>> m;
    m["forbiddenDoctorScope"] = 403;
    for (const char* c :
         {"doctorSlotTaken", "roomOccupied", "bookingConcurrencyConflict", "conflictReload", "linesLockedByExam"})
      m[c] = 409;
    m["collectSyncFailed"] = 500;
    for (const char* c : {"invalidQty",
                          "alreadyPaid",
                          "invalidItem",
                          "invalidRoom",
                          "invalidPhase",
                          "lineNotFound",
                          "invalidStatus",
                          "invoiceLinked",
                          "invalidAmount",
                          "invalidDoctor",
                          "invalidPatient",
                          "invalidPayMode",
                          "invalidService",
                          "doctorRequired",
                          "lineLockedPaid",
                          "branchRequired",
                          "amountAboveMax",
                          "amountBelowMin",
                          "patientRequired",
                          "serviceRequired",
                          "serviceNotInExam",
                          "stayRoomRequired",
                          "lastLineRequired",
                          "pastDateReadOnly",
                          "bomCycleDetected",
                          "currencyRequired",
                          "cardTypeRequired",
                          "invalidStayHours",
                          "insufficientStock",
                          "invalidDepartment",
                          "invalidStayNights",
                          "warehouseRequired",
                          "departmentRequired",
                          "discountExceedsMax",
                          "discountNotAllowed",
                          "invalidStayCheckIn",
                          "walletCodeRequired",
                          "invalidAppointment",
                          "invalidInstallment",
                          "invalidSalesInvoice",
                          "invalidStayDiscount",
                          "voucherCodeRequired",
                          "appointmentRequired",
                          "bankAccountRequired",
                          "beneficiaryRequired",
                          "invalidStayUnitPrice",
                          "invalidPartialAmount",
                          "invalidPaymentMethod",
                          "roomUnderMaintenance",
                          "stayCheckoutRequired",
                          "bankCardTypeRequired",
                          "giftCardCodeRequired",
                          "paymentMethodRequired",
                          "sourceAccountRequired",
                          "stayAlreadyCheckedOut",
                          "invalidInstallmentDate",
                          "invalidStayBillingMode",
                          "bookingTerminalReadOnly",
                          "invalidStayOccupancyMode",
                          "sourceBankAccountRequired",
                          "appointmentMustBeTodayOrFuture",
                          "invalidInventoryConsumptionPolicy"})
      m[c] = 400;
    return m;
  }();
  return codes;
}

}  // namespace

std::optional<int64_t> clinicLockedDoctorAccountID(const session::UserInfo& user) {
  if (!auth::OperationAllowed(user, "clinic.doctor") || auth::OperationAllowed(user, "clinic.doctor.bypass"))
    return std::nullopt;
  // A missing employee ID counts as 0, and 0 or less yields no lock, since there is no party to
  // confine the user to.
  const int64_t employee = user.EmployeeID.value_or(0);
  if (employee <= 0) return std::nullopt;
  return employee;
}

// With a lock on 7, header 0 and lines {0, 7} become 7 and {7, 7}, while a line naming 9 is
// refused. The lines are rewritten as they are checked, so after a refusal the header and the
// earlier lines may already be changed and the request should be dropped.
void applyClinicDoctorLockToBookingRequest(const session::UserInfo& user, BookingDoctors& request) {
  const auto locked = clinicLockedDoctorAccountID(user);
  if (!locked) return;
  if (request.doctorID > 0 && request.doctorID != *locked) throw core::Error::coded(codes::kForbiddenDoctorScope);
  request.doctorID = *locked;
  for (int64_t& d : request.lineDoctorIDs) {
    if (d > 0 && d != *locked) throw core::Error::coded(codes::kForbiddenDoctorScope);
    d = *locked;
  }
}

void receptionWriteError(const std::exception& err) {
  const auto* e = dynamic_cast<const core::Error*>(&err);
  if (e) {
    // A refusal made on purpose (400 "invalidId", 403 "forbidden") keeps its
    // own answer.
    if (e->is_brief() && e->status()) throw;
    const auto& codes = bookingCodes();
    // The message is tried before the code, so an error whose text is itself a booking word is
    // matched first. The new refusal is built from the table's own entry, which leaves the
    // original error's details out of the answer.
    if (auto it = codes.find(e->text()); it != codes.end()) throw core::Error::refusal(it->second, it->first);
    if (auto it = codes.find(e->code()); it != codes.end()) throw core::Error::refusal(it->second, it->first);
  }
  // What already maps to 500 is rethrown as it is and keeps its type; a failure with another
  // status is wrapped as a 500 carrying its message.
  if (core::apierr::StatusOf(err) == 500) throw;
  throw http::HttpError(500, err.what());
}

}  // namespace qorvan::reception
