#include "reception/server/booking_row.hpp"

#include "core/text.hpp"
#include "db/rows.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::reception {
namespace {

nlohmann::ordered_json idOrNull(const std::optional<int64_t>& v) {
  return v && *v > 0 ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json linesJSON(const std::vector<ReceptionBookingLine>& lines) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& l : lines) a.push_back(l.toJSON());
  return a;
}
std::optional<int64_t> positive(const db::Row& r, int col) {
  auto v = r.opt_int64(col);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json ReceptionBookingLine::toJSON() const {
  nlohmann::ordered_json j = {{"id", id},
                              {"serviceId", serviceID},
                              {"serviceTxt", serviceTxt},
                              {"departmentId", departmentID},
                              {"departmentTxt", departmentTxt},
                              {"doctorId", doctorID},
                              {"doctorTxt", doctorTxt},
                              {"amount", amount.to_double()},
                              {"baseAmount", baseAmount.to_double()},
                              {"discountAmount", discountAmount.to_double()},
                              {"contractAccountId", idOrNull(contractAccountID)},
                              {"contractTxt", contractTxt},
                              {"forceListPrice", forceListPrice},
                              {"notes", notes},
                              {"title", title},
                              {"isPrimary", isPrimary},
                              {"sortOrder", sortOrder},
                              {"queueNo", queueNo},
                              {"phasesComplete", phasesComplete},
                              {"phasesCompletedCount", phasesCompletedCount},
                              {"phasesTotalCount", phasesTotalCount},
                              {"isCarryForward", isCarryForward}};
  if (sourceBookingID != 0) j["sourceBookingId"] = sourceBookingID;
  return j;
}

nlohmann::ordered_json ReceptionBookingRow::toJSON() const {
  return {{"id", id},
          {"patientId", patientID},
          {"patientCode", patientCode},
          {"patientTxt", patientTxt},
          {"patientBalance", patientBalance.to_double()},
          {"contractTxt", contractTxt},
          {"contractId", contractID},
          {"departmentId", departmentID},
          {"departmentTxt", departmentTxt},
          {"examShowOphthalmology", examShowOphthalmology},
          {"examShowDental", examShowDental},
          {"queueLetter", queueLetter},
          {"queueDisplay", queueDisplay},
          {"doctorId", doctorID},
          {"doctorTxt", doctorTxt},
          {"serviceId", serviceID},
          {"serviceTxt", serviceTxt},
          {"serviceAmount", serviceAmount.to_double()},
          {"appointmentAt", appointmentAt},
          {"status", status},
          {"queueNo", queueNo},
          {"note1", note1},
          {"note2", note2},
          {"isPaid", isPaid},
          {"paidAmount", paidAmount.to_double()},
          {"discountAmount", discountAmount.to_double()},
          {"remainingAmount", remainingAmount.to_double()},
          {"salesInvoiceId", salesInvoiceID},
          {"payNote", payNote},
          {"paymentMethodId", idOrNull(paymentMethodID)},
          {"paymentMethodTxt", paymentMethodTxt},
          {"paymentMethodType", paymentMethodType},
          {"openInstallmentCount", openInstallmentCount},
          {"serviceLineCount", serviceLineCount},
          {"stayEnabled", stayEnabled},
          {"stayRoomId", idOrNull(stayRoomID)},
          {"stayRoomNumber", stayRoomNumber},
          {"stayRoomTxt", stayRoomTxt},
          {"stayBuildingId", idOrNull(stayBuildingID)},
          {"stayBuildingTxt", stayBuildingTxt},
          {"stayFloorNumber", idOrNull(stayFloorNumber)},
          {"stayRoomStatus", stayRoomStatus},
          {"stayRoomTypeTxt", stayRoomTypeTxt},
          {"stayCheckIn", stayCheckIn},
          {"stayCheckOut", stayCheckOut},
          {"stayCheckoutDueAt", stayCheckoutDueAt},
          {"stayOccupancyMode", stayOccupancyMode},
          {"stayNights", stayNights},
          {"stayHours", stayHours},
          {"stayBillingMode", stayBillingMode},
          {"stayUnitPrice", stayUnitPrice.to_double()},
          {"stayDiscountAmount", stayDiscountAmount.to_double()},
          {"stayAmount", stayAmount.to_double()},
          {"stayTaxId", idOrNull(stayTaxID)},
          {"grandTotal", grandTotal.to_double()},
          {"patientAllergies", patientAllergies},
          {"visitEpisodeId", visitEpisodeID},
          {"visitUninvoicedTotal", visitUninvoicedTotal.to_double()},
          {"dateTime", dateTime},
          {"lines", linesJSON(lines)},
          {"carryForwardLines", carryForwardLines ? linesJSON(*carryForwardLines) : nlohmann::ordered_json(nullptr)}};
}

// 55 values, in the order of the reply (the department's letter and code
// in the place of the two queue keys).
const char* const kReceptionBookingRowSelect =
    "SELECT b.\"receptionBookingId\", b.\"receptionBookingPatientAccountId\", "
    "COALESCE(p.\"accountCode\", ''), COALESCE(p.\"accountTxt\", ''), COALESCE(p.\"accountBalance\", 0), "
    "COALESCE(k.\"accountTxt\", ''), COALESCE(p.\"accountContractId\", 0), "
    "b.\"receptionBookingDepartmentId\", COALESCE(d.\"departmentTxt\", ''), "
    "d.\"departmentExamShowOphthalmology\", d.\"departmentExamShowDental\", "
    "COALESCE(d.\"departmentQueueLetter\", ''), COALESCE(d.\"departmentCode\", ''), "
    "b.\"receptionBookingDoctorAccountId\", COALESCE(dr.\"accountTxt\", ''), "
    "b.\"receptionBookingServiceId\", COALESCE(s.\"serviceTxt\", ''), COALESCE(b.\"receptionBookingServiceAmount\", 0), "
    "COALESCE(CAST(b.\"receptionBookingAppointmentAt\" AS VARCHAR(30)), ''), "
    "COALESCE(b.\"receptionBookingStatus\", 'Outside'), COALESCE(b.\"receptionBookingQueueNo\", 0), "
    "COALESCE(b.\"receptionBookingNote1\", ''), COALESCE(b.\"receptionBookingNote2\", ''), "
    "b.\"receptionBookingIsPaid\", COALESCE(b.\"receptionBookingPaidAmount\", 0), "
    "COALESCE(b.\"receptionBookingDiscountAmount\", 0), COALESCE(b.\"receptionBookingRemainingAmount\", 0), "
    "COALESCE(b.\"receptionBookingSalesInvoiceId\", 0), COALESCE(b.\"receptionBookingPayNote\", ''), "
    "b.\"receptionBookingPaymentMethodId\", COALESCE(pm.\"payMethodTxt\", ''), COALESCE(pm.\"payMethodType\", ''), "
    "b.\"receptionBookingStayEnabled\", b.\"receptionBookingStayRoomId\", "
    "COALESCE(rm.\"roomNumber\", ''), COALESCE(rm.\"roomTxt\", ''), rm.\"roomBuildingId\", "
    "COALESCE(bl.\"buildingTxt\", ''), rm.\"roomFloorNumber\", COALESCE(rm.\"roomStatus\", ''), "
    "COALESCE(rt.\"roomTypeTxt\", ''), "
    "COALESCE(CAST(b.\"receptionBookingStayCheckIn\" AS VARCHAR(30)), ''), "
    "COALESCE(CAST(b.\"receptionBookingStayCheckOut\" AS VARCHAR(30)), ''), "
    "COALESCE(CAST(b.\"receptionBookingStayCheckoutDueAt\" AS VARCHAR(30)), ''), "
    "COALESCE(b.\"receptionBookingStayOccupancyMode\", ''), COALESCE(b.\"receptionBookingStayNights\", 0), "
    "COALESCE(b.\"receptionBookingStayHours\", 0), COALESCE(b.\"receptionBookingStayBillingMode\", ''), "
    "COALESCE(b.\"receptionBookingStayUnitPrice\", 0), COALESCE(b.\"receptionBookingStayDiscountAmount\", 0), "
    "COALESCE(b.\"receptionBookingStayAmount\", 0), b.\"receptionBookingStayTaxId\", "
    "COALESCE(p.\"accountAllergies\", ''), COALESCE(b.\"receptionBookingVisitEpisodeId\", 0), "
    "COALESCE(CAST(b.\"receptionBookingDateTime\" AS VARCHAR(30)), '') ";

const char* const kReceptionBookingRowFrom =
    "FROM \"receptionBooking\" b "
    "LEFT JOIN \"account\" p ON p.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
    "AND p.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" k ON k.\"accountId\" = p.\"accountContractId\" AND k.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"department\" d ON d.\"departmentId\" = b.\"receptionBookingDepartmentId\" "
    "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" dr ON dr.\"accountId\" = b.\"receptionBookingDoctorAccountId\" "
    "AND dr.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"service\" s ON s.\"serviceId\" = b.\"receptionBookingServiceId\" "
    "AND s.\"serviceIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"paymentMethod\" pm ON pm.\"payMethodId\" = b.\"receptionBookingPaymentMethodId\" "
    "AND pm.\"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"room\" rm ON rm.\"roomId\" = b.\"receptionBookingStayRoomId\" AND rm.\"roomIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"building\" bl ON bl.\"buildingId\" = rm.\"roomBuildingId\" "
    "AND bl.\"buildingIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"roomType\" rt ON rt.\"roomTypeId\" = rm.\"roomTypeId\" AND rt.\"roomTypeIsDeleted\" IS DISTINCT FROM TRUE ";

void scanReceptionBookingRow(const db::Row& r, ReceptionBookingRow& o) {
  int i = 0;
  o.id = r.get_int64(i++);
  o.patientID = r.opt_int64(i++).value_or(0);
  o.patientCode = r.get_string(i++);
  o.patientTxt = r.get_string(i++);
  o.patientBalance = r.get_decimal(i++);
  o.contractTxt = r.get_string(i++);
  o.contractID = r.get_int64(i++);
  o.departmentID = r.opt_int64(i++).value_or(0);
  o.departmentTxt = r.get_string(i++);
  o.examShowOphthalmology = r.opt_bool(i++).value_or(true);
  o.examShowDental = r.opt_bool(i++).value_or(true);
  const std::string letter = r.get_string(i++), code = r.get_string(i++);
  o.doctorID = r.opt_int64(i++).value_or(0);
  o.doctorTxt = r.get_string(i++);
  o.serviceID = r.opt_int64(i++).value_or(0);
  o.serviceTxt = r.get_string(i++);
  o.serviceAmount = r.get_decimal(i++);
  o.appointmentAt = r.get_string(i++);
  o.status = r.get_string(i++);
  o.queueNo = r.get_int64(i++);
  o.note1 = r.get_string(i++);
  o.note2 = r.get_string(i++);
  o.isPaid = r.opt_bool(i++).value_or(false);
  o.paidAmount = r.get_decimal(i++);
  o.discountAmount = r.get_decimal(i++);
  o.remainingAmount = r.get_decimal(i++);
  o.salesInvoiceID = r.get_int64(i++);
  o.payNote = r.get_string(i++);
  o.paymentMethodID = positive(r, i++);
  o.paymentMethodTxt = r.get_string(i++);
  o.paymentMethodType = r.get_string(i++);
  o.stayEnabled = r.opt_bool(i++).value_or(false);
  o.stayRoomID = positive(r, i++);
  o.stayRoomNumber = r.get_string(i++);
  o.stayRoomTxt = r.get_string(i++);
  o.stayBuildingID = positive(r, i++);
  o.stayBuildingTxt = r.get_string(i++);
  o.stayFloorNumber = positive(r, i++);
  o.stayRoomStatus = r.get_string(i++);
  o.stayRoomTypeTxt = r.get_string(i++);
  o.stayCheckIn = r.get_string(i++);
  o.stayCheckOut = r.get_string(i++);
  o.stayCheckoutDueAt = r.get_string(i++);
  o.stayOccupancyMode = r.get_string(i++);
  o.stayNights = r.get_int64(i++);
  o.stayHours = r.get_int64(i++);
  o.stayBillingMode = r.get_string(i++);
  o.stayUnitPrice = r.get_decimal(i++);
  o.stayDiscountAmount = r.get_decimal(i++);
  o.stayAmount = r.get_decimal(i++);
  o.stayTaxID = positive(r, i++);
  o.patientAllergies = r.get_string(i++);
  o.visitEpisodeID = r.get_int64(i++);
  o.dateTime = r.get_string(i++);
  if (core::text::trim_space(o.stayBillingMode).empty()) o.stayBillingMode = "Daily";
  if (core::text::trim_space(o.stayOccupancyMode).empty()) o.stayOccupancyMode = "Prepaid";
  o.grandTotal = receptionBookingGrandTotal(o.serviceAmount, o.stayAmount, o.discountAmount);
  o.queueLetter = receptionQueueLetterFromDept(letter, code);
  o.queueDisplay = receptionQueueDisplay(o.queueLetter, o.queueNo);
}

const char* const kReceptionBookingLineSelect =
    "SELECT l.\"receptionBookingLineId\", l.\"receptionBookingLineServiceId\", COALESCE(s.\"serviceTxt\", ''), "
    "l.\"receptionBookingLineDepartmentId\", COALESCE(d.\"departmentTxt\", ''), "
    "l.\"receptionBookingLineDoctorAccountId\", COALESCE(dr.\"accountTxt\", ''), "
    "COALESCE(l.\"receptionBookingLineAmount\", 0), "
    "COALESCE(l.\"receptionBookingLineBaseAmount\", l.\"receptionBookingLineAmount\", 0), "
    "COALESCE(l.\"receptionBookingLineDiscountAmount\", 0), l.\"receptionBookingLineContractAccountId\", "
    "COALESCE(c.\"accountTxt\", ''), l.\"receptionBookingLineForceListPrice\", "
    "COALESCE(l.\"receptionBookingLineNotes\", ''), COALESCE(l.\"receptionBookingLineTitle\", ''), "
    "l.\"receptionBookingLineIsPrimary\", COALESCE(l.\"receptionBookingLineSortOrder\", 0), "
    "COALESCE(l.\"receptionBookingLineQueueNo\", 0), l.\"receptionBookingLinePhasesComplete\", "
    "l.\"receptionBookingLineBookingId\" "
    "FROM \"receptionBookingLine\" l "
    "LEFT JOIN \"service\" s ON s.\"serviceId\" = l.\"receptionBookingLineServiceId\" "
    "AND s.\"serviceIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"department\" d ON d.\"departmentId\" = l.\"receptionBookingLineDepartmentId\" "
    "AND d.\"departmentIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" dr ON dr.\"accountId\" = l.\"receptionBookingLineDoctorAccountId\" "
    "AND dr.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" c ON c.\"accountId\" = l.\"receptionBookingLineContractAccountId\" "
    "AND c.\"accountIsDeleted\" IS DISTINCT FROM TRUE ";

ReceptionBookingLine scanReceptionBookingLine(const db::Row& r) {
  ReceptionBookingLine l;
  int i = 0;
  l.id = r.get_int64(i++);
  l.serviceID = r.opt_int64(i++).value_or(0);
  l.serviceTxt = r.get_string(i++);
  l.departmentID = r.opt_int64(i++).value_or(0);
  l.departmentTxt = r.get_string(i++);
  l.doctorID = r.opt_int64(i++).value_or(0);
  l.doctorTxt = r.get_string(i++);
  l.amount = r.get_decimal(i++);
  l.baseAmount = r.get_decimal(i++);
  l.discountAmount = r.get_decimal(i++);
  l.contractAccountID = positive(r, i++);
  l.contractTxt = r.get_string(i++);
  l.forceListPrice = r.opt_bool(i++).value_or(false);
  l.notes = r.get_string(i++);
  l.title = r.get_string(i++);
  l.isPrimary = r.opt_bool(i++).value_or(false);
  l.sortOrder = r.get_int64(i++);
  l.queueNo = r.get_int64(i++);
  l.storedPhasesComplete = r.opt_bool(i++);
  return l;
}

int64_t lineBookingID(const db::Row& r) { return r.opt_int64(19).value_or(0); }

}  // namespace qorvan::reception
