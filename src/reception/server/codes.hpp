/*
 * Declares the refusal codes that reception code throws through core::Error, each pairing a
 * constant with the text sent to the client and an HTTP status. Most answer 500, even for ordinary
 * rule refusals, so a caller has to tell them apart by the wire name and not by the status.
 * Renaming a constant touches only C++ code, while changing its quoted name or status changes the
 * reply. Entries are kept in alphabetical order of the constants.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kAgeRangeOverlap, "ageRangeOverlap", 500);
// Answers 400, while the two refusals the booking update checks right after it, kInvoiceLinked and
// kLineLockedPaid, answer 500. A booking that is both paid and invoiced therefore gets this one.
QORVAN_CODE(kAlreadyPaid, "alreadyPaid", 400);
QORVAN_CODE(kAppointmentMustBeTodayOrFuture, "appointmentMustBeTodayOrFuture", 500);
QORVAN_CODE(kAppointmentRequired, "appointmentRequired", 500);
QORVAN_CODE(kBookingConcurrencyConflict, "bookingConcurrencyConflict", 500);
QORVAN_CODE(kBookingTerminalReadOnly, "bookingTerminalReadOnly", 500);
QORVAN_CODE(kChoiceNameRequired, "choiceNameRequired", 500);
QORVAN_CODE(kChoicesRequired, "choicesRequired", 500);
QORVAN_CODE(kContractAccountRequired, "contractAccountRequired", 500);
QORVAN_CODE(kDepartmentMutuallyExclusive, "departmentMutuallyExclusive", 500);
QORVAN_CODE(kDepartmentRequired, "departmentRequired", 500);
QORVAN_CODE(kDoctorRequired, "doctorRequired", 500);
QORVAN_CODE(kDoctorSlotTaken, "doctorSlotTaken", 500);
QORVAN_CODE(kDuplicateChildId, "duplicateChildId", 500);
QORVAN_CODE(kDuplicateContractAccount, "duplicateContractAccount", 500);
QORVAN_CODE(kDuplicateExecutionOrder, "duplicateExecutionOrder", 500);
QORVAN_CODE(kDuplicateItem, "duplicateItem", 500);
QORVAN_CODE(kDuplicatePhaseNumber, "duplicatePhaseNumber", 500);
QORVAN_CODE(kForbidden, "forbidden", 403);
// A doctor-scope refusal carries 500, unlike the general kForbidden with 403, so a test for 403
// alone misses it.
QORVAN_CODE(kForbiddenDoctorScope, "forbiddenDoctorScope", 500);
QORVAN_CODE(kInvalidAgeRange, "invalidAgeRange", 500);
QORVAN_CODE(kInvalidAgeUnit, "invalidAgeUnit", 500);
QORVAN_CODE(kInvalidAppointment, "invalidAppointment", 500);
QORVAN_CODE(kInvalidChildId, "invalidChildId", 500);
QORVAN_CODE(kInvalidColor, "invalidColor", 500);
QORVAN_CODE(kInvalidContractAccount, "invalidContractAccount", 500);
QORVAN_CODE(kInvalidDefaultOrderKind, "invalidDefaultOrderKind", 500);
QORVAN_CODE(kInvalidDoctor, "invalidDoctor", 500);
QORVAN_CODE(kInvalidInstallment, "invalidInstallment", 500);
QORVAN_CODE(kInvalidInstallmentDate, "invalidInstallmentDate", 500);
QORVAN_CODE(kInvalidNormalRange, "invalidNormalRange", 500);
QORVAN_CODE(kInvalidPartialAmount, "invalidPartialAmount", 400);
// The suffix belongs to the constant only: the client receives "invalidPatient" with no trace of
// the status. kPatientRequiredAt500 follows the same pattern.
QORVAN_CODE(kInvalidPatientAt500, "invalidPatient", 500);
QORVAN_CODE(kInvalidPhase, "invalidPhase", 500);
QORVAN_CODE(kInvalidRequestBody, "invalidRequestBody", 400);
QORVAN_CODE(kInvalidResultType, "invalidResultType", 500);
QORVAN_CODE(kInvalidServiceClientType, "invalidServiceClientType", 500);
QORVAN_CODE(kInvalidStayCheckIn, "invalidStayCheckIn", 400);
QORVAN_CODE(kInvalidStayOccupancyMode, "invalidStayOccupancyMode", 400);
QORVAN_CODE(kInvoiceLinked, "invoiceLinked", 500);
QORVAN_CODE(kItemUnitRequired, "itemUnitRequired", 500);
QORVAN_CODE(kLastLineRequired, "lastLineRequired", 500);
// Raised by the booking update for a paid amount above 0 or an open installment, once the fully
// paid and invoiced cases have been ruled out.
QORVAN_CODE(kLineLockedPaid, "lineLockedPaid", 500);
QORVAN_CODE(kLineNotFound, "lineNotFound", 500);
QORVAN_CODE(kLinesLockedByExam, "linesLockedByExam", 500);
QORVAN_CODE(kNumberOutOfRange, "numberOutOfRange", 500);
QORVAN_CODE(kPastDateReadOnly, "pastDateReadOnly", 500);
QORVAN_CODE(kPatientRequiredAt500, "patientRequired", 500);
QORVAN_CODE(kPhaseNameRequired, "phaseNameRequired", 500);
QORVAN_CODE(kResultComponentNameRequired, "resultComponentNameRequired", 500);
QORVAN_CODE(kServiceClientTypeRequired, "serviceClientTypeRequired", 500);
QORVAN_CODE(kServiceNotInExam, "serviceNotInExam", 500);
QORVAN_CODE(kStayAlreadyCheckedOut, "stayAlreadyCheckedOut", 400);
// The one stay refusal here with status 500; the other stay codes answer 400.
QORVAN_CODE(kStayCheckoutRequired, "stayCheckoutRequired", 500);
QORVAN_CODE(kStayRoomRequired, "stayRoomRequired", 400);

}  // namespace qorvan::codes
