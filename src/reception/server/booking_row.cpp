/*
 * Turns database rows of bookings and their lines into structs, and turns those structs into JSON.
 * A booking can be loaded with one wide joined query read by scanReceptionBookingRow, or with its
 * own and patient columns first and the remaining names filled in afterwards by
 * fillReceptionBookingLinks, in one batch for many rows. The SELECT texts and the scan functions
 * are tied by column position alone, so a column added, moved or dropped in one has to change in
 * the other. JSON leaves either as an object from toJSON or as text appended straight to a string
 * by appendJSONText; both must carry the same keys.
 */
#include "reception/server/booking_row.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/id_list.hpp"
#include "db/rows.hpp"
#include "reception/server/booking_schema.hpp"

namespace qorvan::reception {
namespace {

// Starts from an explicit array() because a default-constructed value is null: a booking with no
// lines must give [] and not null.
nlohmann::ordered_json linesJSON(const std::vector<ReceptionBookingLine>& lines) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& l : lines) a.push_back(l.toJSON());
  return a;
}
// Folds NULL, 0 and negative numbers into "no value", so an optional filled from here holds a
// number above 0 or nothing. A column holding 7 gives 7; one holding 0 or -1 gives nullopt.
std::optional<int64_t> positive(const db::Row& r, int col) {
  auto v = r.opt_int64(col);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json ReceptionBookingLine::toJSON() const {
  // ordered_json keeps the keys in the order written here. putLines later converts this object to
  // the sorted kind, so the order shows only where the ordered value itself is dumped.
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
                              {"contractAccountId", core::idOrNull(contractAccountID)},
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
  // The key is left out altogether when there is no source booking, unlike contractAccountId,
  // which stays present. scanReceptionBookingLine does not fill sourceBookingID, so whoever
  // gathers the lines has to set it.
  if (sourceBookingID != 0) j["sourceBookingId"] = sourceBookingID;
  return j;
}

// Each entry is a pair that begins with a string, which is what makes the library build an object
// here and not an array. A key added, renamed or removed must be changed in rowFields too, since
// nothing at compile time compares the two lists. For carryForwardLines, an absent optional
// becomes null while a present but empty list becomes []; the explicit ordered_json(nullptr) gives
// both branches of the conditional the same type.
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
          {"paymentMethodId", core::idOrNull(paymentMethodID)},
          {"paymentMethodTxt", paymentMethodTxt},
          {"paymentMethodType", paymentMethodType},
          {"openInstallmentCount", openInstallmentCount},
          {"serviceLineCount", serviceLineCount},
          {"stayEnabled", stayEnabled},
          {"stayRoomId", core::idOrNull(stayRoomID)},
          {"stayRoomNumber", stayRoomNumber},
          {"stayRoomTxt", stayRoomTxt},
          {"stayBuildingId", core::idOrNull(stayBuildingID)},
          {"stayBuildingTxt", stayBuildingTxt},
          {"stayFloorNumber", core::idOrNull(stayFloorNumber)},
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
          {"stayTaxId", core::idOrNull(stayTaxID)},
          {"grandTotal", grandTotal.to_double()},
          {"patientAllergies", patientAllergies},
          {"visitEpisodeId", visitEpisodeID},
          {"visitUninvoicedTotal", visitUninvoicedTotal.to_double()},
          {"dateTime", dateTime},
          {"lines", linesJSON(lines)},
          {"carryForwardLines", carryForwardLines ? linesJSON(*carryForwardLines) : nlohmann::ordered_json(nullptr)}};
}

// Appends v as a quoted JSON string, without clearing what out already holds. Text made up only of
// printable ASCII with no quote or backslash needs no escaping and is copied as it is; anything
// else goes through the library's encoder. "Room 12" takes the short way, while a name with an
// accented letter or a note with a line break takes the long one.
void appendReceptionJsonText(std::string& out, const std::string& v) {
  bool plain = true;
  for (const char ch : v) {
    // char may be signed, so the byte 0xC3 could read as -61. The cast makes it 195 on every
    // platform, and the range test below then means the same everywhere.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7f || ch == '"' || ch == '\\') {
      plain = false;
      break;
    }
  }
  if (!plain) {
    // The arguments ask for compact output with UTF-8 left unescaped. The replace handler puts
    // U+FFFD in place of malformed UTF-8; with the default handler dump would throw, and one bad
    // byte in a note would stop the whole text.
    out += nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += v;
  out += '"';
}

namespace {

using Row = ReceptionBookingRow;
void putText(std::string& out, const std::string& v) { appendReceptionJsonText(out, v); }
void putInt(std::string& out, int64_t v) { out += std::to_string(v); }
void putBool(std::string& out, bool v) { out += v ? "true" : "false"; }
// A whole amount as the encoder writes its double ("100.0"): most of a day's
// amounts are, and the encoder's own way builds a value and a text for each.
void putDecimal(std::string& out, const core::Decimal& v) {
  // micros() counts millionths, so a remainder of 0 means there is no fraction. 100 is held as
  // 100000000, divides to 100 and is written "100.0"; -3 gives "-3.0". 12.5 is held as 12500000,
  // leaves 500000 and falls through to the encoder. The ".0" must stay, because the encoder writes
  // a double of 100 that way and not as "100".
  if (v.micros() % 1'000'000 == 0) {
    out += std::to_string(v.micros() / 1'000'000);
    out += ".0";
    return;
  }
  out += nlohmann::json(v.to_double()).dump();
}
// Missing, 0 and negative values are all written as null. It serves stayFloorNumber as well as the
// ids, so a floor of 0 also comes out as null.
void putIdOrNull(std::string& out, const std::optional<int64_t>& v) {
  if (v && *v > 0) putInt(out, *v);
  else out += "null";
}
void putLines(std::string& out, const std::vector<ReceptionBookingLine>& lines) {
  // Saves building a JSON value for a booking without lines, and gives the same text the encoder
  // would.
  if (lines.empty()) {
    out += "[]";
    return;
  }
  // Converting from ordered_json to plain json sorts the keys inside each line object, so nested
  // lines follow the same key order as the row around them. Invalid UTF-8 is replaced here too, as
  // in appendReceptionJsonText.
  out += nlohmann::json(linesJSON(lines)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One JSON member of a row. put writes only the value; the quotes, colon and separators come from
// appendJSONText. It is a plain function pointer, so the lambdas in the table cannot capture
// anything and must take what they need from the row. key is a view and does not own its text,
// which is fine for string literals because they live as long as the program.
struct Field {
  std::string_view key;
  void (*put)(std::string&, const Row&);
};

// Every key of toJSON with its writer, put in the encoder's key order once.
const std::vector<Field>& rowFields() {
  // A local static is built on the first call, and the language guarantees that this happens once
  // even when several threads arrive together. Afterwards the list is only read.
  static const std::vector<Field> fields = [] {
    // The order of entries here has no effect, as they are sorted below. What matters is that each
    // key is spelled as in toJSON and paired with the writer that yields the same value:
    // putIdOrNull where toJSON uses idOrNull, putInt where the number is written even when it is
    // 0.
    std::vector<Field> f = {
        {"id", [](std::string& o, const Row& r) { putInt(o, r.id); }},
        {"patientId", [](std::string& o, const Row& r) { putInt(o, r.patientID); }},
        {"patientCode", [](std::string& o, const Row& r) { putText(o, r.patientCode); }},
        {"patientTxt", [](std::string& o, const Row& r) { putText(o, r.patientTxt); }},
        {"patientBalance", [](std::string& o, const Row& r) { putDecimal(o, r.patientBalance); }},
        {"contractTxt", [](std::string& o, const Row& r) { putText(o, r.contractTxt); }},
        {"contractId", [](std::string& o, const Row& r) { putInt(o, r.contractID); }},
        {"departmentId", [](std::string& o, const Row& r) { putInt(o, r.departmentID); }},
        {"departmentTxt", [](std::string& o, const Row& r) { putText(o, r.departmentTxt); }},
        {"examShowOphthalmology", [](std::string& o, const Row& r) { putBool(o, r.examShowOphthalmology); }},
        {"examShowDental", [](std::string& o, const Row& r) { putBool(o, r.examShowDental); }},
        {"queueLetter", [](std::string& o, const Row& r) { putText(o, r.queueLetter); }},
        {"queueDisplay", [](std::string& o, const Row& r) { putText(o, r.queueDisplay); }},
        {"doctorId", [](std::string& o, const Row& r) { putInt(o, r.doctorID); }},
        {"doctorTxt", [](std::string& o, const Row& r) { putText(o, r.doctorTxt); }},
        {"serviceId", [](std::string& o, const Row& r) { putInt(o, r.serviceID); }},
        {"serviceTxt", [](std::string& o, const Row& r) { putText(o, r.serviceTxt); }},
        {"serviceAmount", [](std::string& o, const Row& r) { putDecimal(o, r.serviceAmount); }},
        {"appointmentAt", [](std::string& o, const Row& r) { putText(o, r.appointmentAt); }},
        {"status", [](std::string& o, const Row& r) { putText(o, r.status); }},
        {"queueNo", [](std::string& o, const Row& r) { putInt(o, r.queueNo); }},
        {"note1", [](std::string& o, const Row& r) { putText(o, r.note1); }},
        {"note2", [](std::string& o, const Row& r) { putText(o, r.note2); }},
        {"isPaid", [](std::string& o, const Row& r) { putBool(o, r.isPaid); }},
        {"paidAmount", [](std::string& o, const Row& r) { putDecimal(o, r.paidAmount); }},
        {"discountAmount", [](std::string& o, const Row& r) { putDecimal(o, r.discountAmount); }},
        {"remainingAmount", [](std::string& o, const Row& r) { putDecimal(o, r.remainingAmount); }},
        {"salesInvoiceId", [](std::string& o, const Row& r) { putInt(o, r.salesInvoiceID); }},
        {"payNote", [](std::string& o, const Row& r) { putText(o, r.payNote); }},
        {"paymentMethodId", [](std::string& o, const Row& r) { putIdOrNull(o, r.paymentMethodID); }},
        {"paymentMethodTxt", [](std::string& o, const Row& r) { putText(o, r.paymentMethodTxt); }},
        {"paymentMethodType", [](std::string& o, const Row& r) { putText(o, r.paymentMethodType); }},
        {"openInstallmentCount", [](std::string& o, const Row& r) { putInt(o, r.openInstallmentCount); }},
        {"serviceLineCount", [](std::string& o, const Row& r) { putInt(o, r.serviceLineCount); }},
        {"stayEnabled", [](std::string& o, const Row& r) { putBool(o, r.stayEnabled); }},
        {"stayRoomId", [](std::string& o, const Row& r) { putIdOrNull(o, r.stayRoomID); }},
        {"stayRoomNumber", [](std::string& o, const Row& r) { putText(o, r.stayRoomNumber); }},
        {"stayRoomTxt", [](std::string& o, const Row& r) { putText(o, r.stayRoomTxt); }},
        {"stayBuildingId", [](std::string& o, const Row& r) { putIdOrNull(o, r.stayBuildingID); }},
        {"stayBuildingTxt", [](std::string& o, const Row& r) { putText(o, r.stayBuildingTxt); }},
        {"stayFloorNumber", [](std::string& o, const Row& r) { putIdOrNull(o, r.stayFloorNumber); }},
        {"stayRoomStatus", [](std::string& o, const Row& r) { putText(o, r.stayRoomStatus); }},
        {"stayRoomTypeTxt", [](std::string& o, const Row& r) { putText(o, r.stayRoomTypeTxt); }},
        {"stayCheckIn", [](std::string& o, const Row& r) { putText(o, r.stayCheckIn); }},
        {"stayCheckOut", [](std::string& o, const Row& r) { putText(o, r.stayCheckOut); }},
        {"stayCheckoutDueAt", [](std::string& o, const Row& r) { putText(o, r.stayCheckoutDueAt); }},
        {"stayOccupancyMode", [](std::string& o, const Row& r) { putText(o, r.stayOccupancyMode); }},
        {"stayNights", [](std::string& o, const Row& r) { putInt(o, r.stayNights); }},
        {"stayHours", [](std::string& o, const Row& r) { putInt(o, r.stayHours); }},
        {"stayBillingMode", [](std::string& o, const Row& r) { putText(o, r.stayBillingMode); }},
        {"stayUnitPrice", [](std::string& o, const Row& r) { putDecimal(o, r.stayUnitPrice); }},
        {"stayDiscountAmount", [](std::string& o, const Row& r) { putDecimal(o, r.stayDiscountAmount); }},
        {"stayAmount", [](std::string& o, const Row& r) { putDecimal(o, r.stayAmount); }},
        {"stayTaxId", [](std::string& o, const Row& r) { putIdOrNull(o, r.stayTaxID); }},
        {"grandTotal", [](std::string& o, const Row& r) { putDecimal(o, r.grandTotal); }},
        {"patientAllergies", [](std::string& o, const Row& r) { putText(o, r.patientAllergies); }},
        {"visitEpisodeId", [](std::string& o, const Row& r) { putInt(o, r.visitEpisodeID); }},
        {"visitUninvoicedTotal", [](std::string& o, const Row& r) { putDecimal(o, r.visitUninvoicedTotal); }},
        {"dateTime", [](std::string& o, const Row& r) { putText(o, r.dateTime); }},
        {"lines", [](std::string& o, const Row& r) { putLines(o, r.lines); }},
        {"carryForwardLines",
         [](std::string& o, const Row& r) {
           // The optional is tested before it is dereferenced. An absent list and an empty one
           // stay distinct: null for the first, [] from putLines for the second.
           if (r.carryForwardLines) putLines(o, *r.carryForwardLines);
           else o += "null";
         }},
    };
    // Compares the keys byte by byte, as the std::map behind nlohmann::json does. Capitals
    // therefore come before small letters: stayCheckIn, stayCheckOut, stayCheckoutDueAt, because
    // 'I' is below 'O' and 'O' is below 'o'. A comparison that ignored case could break the match
    // with the encoder's order.
    std::sort(f.begin(), f.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
    return f;
  }();
  return fields;
}

}  // namespace

// Appends to out and never clears it, so a caller can write many rows into one buffer and place
// its own brackets and commas between them.
void ReceptionBookingRow::appendJSONText(std::string& out) const {
  // The separator starts as the opening brace and turns into a comma after the first field, which
  // spares a test for the first pass. It relies on the table having at least one entry, since
  // otherwise the brace would never be written.
  char sep = '{';
  for (const Field& f : rowFields()) {
    out += sep;
    out += '"';
    // Keys are copied without escaping, so a key in the table must not hold a quote, a backslash
    // or a control character.
    out += f.key;
    out += "\":";
    f.put(out, *this);
    sep = ',';
  }
  out += '}';
}

namespace {
// The joins are LEFT joins with the deleted test in the ON clause. A booking whose doctor is
// deleted thus still comes back, with NULL for the doctor's columns; the same test in a WHERE
// would drop the booking. IS DISTINCT FROM TRUE treats a NULL flag as not deleted. Order counts: k
// needs p, and bl and rt need rm. The patient's joins must also stay ahead of the department join,
// because kPatientJoins is cut out of this text at that point.
constexpr char kRowFrom[] =
    "FROM \"receptionBooking\" b "
    "LEFT JOIN \"account\" p ON p.\"accountId\" = b.\"receptionBookingPatientAccountId\" "
    "AND p.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    "LEFT JOIN \"account\" k ON k.\"accountId\" = p.\"accountContractId\" AND k.\"accountIsDeleted\" IS DISTINCT FROM TRUE "
    // the patient's joins end here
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
// The opening clause on its own, used as a length to skip. It must match the start of kRowFrom to
// the last space.
constexpr std::string_view kRowTable = "FROM \"receptionBooking\" b ";
// Stops the build if the two texts drift apart, because the pointer below would then start in the
// middle of a word.
static_assert(std::string_view(kRowFrom).starts_with(kRowTable));
}  // namespace

const char* const kReceptionBookingRowFrom = kRowFrom;
// Points into the same literal just past the FROM clause, 26 characters in, and shares its
// terminating null. A query using it has to bring its own FROM and must name the booking source b,
// since the joins refer to that alias.
const char* const kReceptionBookingRowJoins = kRowFrom + kRowTable.size();
namespace {
// Marks where the patient's joins end. It has to stay identical to the first join after them in
// kRowFrom, as its position there is used as a length with no test for a failed search.
constexpr std::string_view kFirstLinkJoin = "LEFT JOIN \"department\" d ";
// Copies the stretch between the FROM clause and the department join, which is the joins for p and
// k. The search counts from the start of kRowFrom, so the skipped prefix is subtracted to turn the
// position into a length. A copy is needed here because a piece from the middle has no terminating
// null of its own.
const std::string kPatientJoins(kRowFrom + kRowTable.size(),
                                std::string_view(kRowFrom).find(kFirstLinkJoin) - kRowTable.size());
}  // namespace
// The pointer stays valid because the string is const and lives until the program ends. It is set
// during start-up, after the string defined above it, so static initialisers in other source files
// should not count on it being ready.
const char* const kReceptionBookingPatientJoins = kPatientJoins.c_str();

// Gives 33 columns, 0 to 32, in the order scanReceptionBookingOwn reads them;
// kReceptionBookingOwnColumns has to equal that count. Columns wrapped in COALESCE are read with
// plain getters, while those left bare can be NULL and are read with the opt_ getters. A NULL
// status becomes 'Outside'. The text stops before FROM and ends in a space, so more columns or a
// FROM clause can be added directly.
const char* const kReceptionBookingOwnSelect =
    "SELECT b.\"receptionBookingId\", b.\"receptionBookingPatientAccountId\", b.\"receptionBookingDepartmentId\", "
    "b.\"receptionBookingDoctorAccountId\", b.\"receptionBookingServiceId\", "
    "COALESCE(b.\"receptionBookingServiceAmount\", 0), "
    "COALESCE(CAST(b.\"receptionBookingAppointmentAt\" AS VARCHAR(30)), ''), "
    "COALESCE(b.\"receptionBookingStatus\", 'Outside'), COALESCE(b.\"receptionBookingQueueNo\", 0), "
    "COALESCE(b.\"receptionBookingNote1\", ''), COALESCE(b.\"receptionBookingNote2\", ''), "
    "b.\"receptionBookingIsPaid\", COALESCE(b.\"receptionBookingPaidAmount\", 0), "
    "COALESCE(b.\"receptionBookingDiscountAmount\", 0), COALESCE(b.\"receptionBookingRemainingAmount\", 0), "
    "COALESCE(b.\"receptionBookingSalesInvoiceId\", 0), COALESCE(b.\"receptionBookingPayNote\", ''), "
    "b.\"receptionBookingPaymentMethodId\", b.\"receptionBookingStayEnabled\", b.\"receptionBookingStayRoomId\", "
    "COALESCE(CAST(b.\"receptionBookingStayCheckIn\" AS VARCHAR(30)), ''), "
    "COALESCE(CAST(b.\"receptionBookingStayCheckOut\" AS VARCHAR(30)), ''), "
    "COALESCE(CAST(b.\"receptionBookingStayCheckoutDueAt\" AS VARCHAR(30)), ''), "
    "COALESCE(b.\"receptionBookingStayOccupancyMode\", ''), COALESCE(b.\"receptionBookingStayNights\", 0), "
    "COALESCE(b.\"receptionBookingStayHours\", 0), COALESCE(b.\"receptionBookingStayBillingMode\", ''), "
    "COALESCE(b.\"receptionBookingStayUnitPrice\", 0), COALESCE(b.\"receptionBookingStayDiscountAmount\", 0), "
    "COALESCE(b.\"receptionBookingStayAmount\", 0), b.\"receptionBookingStayTaxId\", "
    "COALESCE(b.\"receptionBookingVisitEpisodeId\", 0), "
    "COALESCE(CAST(b.\"receptionBookingDateTime\" AS VARCHAR(30)), '') ";

// Reads by position with a running index, so the statements must stay in the order of the SELECT.
// It works on any row that begins with those columns, which is why the wider scans can call it
// first. Missing patient, department, doctor and service links become 0, while payment method,
// room and tax become an empty optional.
void scanReceptionBookingOwn(const db::Row& r, ReceptionBookingRow& o) {
  int i = 0;
  o.id = r.get_int64(i++);
  o.patientID = r.opt_int64(i++).value_or(0);
  o.departmentID = r.opt_int64(i++).value_or(0);
  o.doctorID = r.opt_int64(i++).value_or(0);
  o.serviceID = r.opt_int64(i++).value_or(0);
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
  o.stayEnabled = r.opt_bool(i++).value_or(false);
  o.stayRoomID = positive(r, i++);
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
  o.visitEpisodeID = r.get_int64(i++);
  o.dateTime = r.get_string(i++);
  // A NULL mode arrives as an empty string through COALESCE, and a value of only spaces trims to
  // empty, so both end up with the default. A mode with any other text is kept as stored.
  if (core::text::trim_space(o.stayBillingMode).empty()) o.stayBillingMode = "Daily";
  if (core::text::trim_space(o.stayOccupancyMode).empty()) o.stayOccupancyMode = "Prepaid";
  // Calculated and not read from the table, so it has to come after the three amounts have been
  // scanned.
  o.grandTotal = receptionBookingGrandTotal(o.serviceAmount, o.stayAmount, o.discountAmount);
  // No department has been read yet, so this sets the letter and display for a booking without
  // one. scanReceptionBookingRow and fillReceptionBookingLinks replace both once they have the
  // department's letter and code. The display needs queueNo, which is already set above.
  o.queueLetter = receptionQueueLetterFromDept("", "");
  o.queueDisplay = receptionQueueDisplay(o.queueLetter, o.queueNo);
}

namespace {
// The values of the patient and its contract party, after the booking's
// own; then those of the other links.
constexpr char kPatientColumns[] =
    ", COALESCE(p.\"accountCode\", ''), COALESCE(p.\"accountTxt\", ''), COALESCE(p.\"accountBalance\", 0), "
    "COALESCE(k.\"accountTxt\", ''), COALESCE(p.\"accountContractId\", 0), COALESCE(p.\"accountAllergies\", '') ";
// Sixteen more columns, read in this order by scanReceptionBookingRow after the own and patient
// ones. The leading comma lets the text follow another column list. The two exam flags, the
// building id and the floor have no COALESCE, so NULL reaches the scan and is handled there.
constexpr char kLinkColumns[] =
    ", COALESCE(d.\"departmentTxt\", ''), d.\"departmentExamShowOphthalmology\", d.\"departmentExamShowDental\", "
    "COALESCE(d.\"departmentQueueLetter\", ''), COALESCE(d.\"departmentCode\", ''), COALESCE(dr.\"accountTxt\", ''), "
    "COALESCE(s.\"serviceTxt\", ''), COALESCE(pm.\"payMethodTxt\", ''), COALESCE(pm.\"payMethodType\", ''), "
    "COALESCE(rm.\"roomNumber\", ''), COALESCE(rm.\"roomTxt\", ''), rm.\"roomBuildingId\", "
    "COALESCE(bl.\"buildingTxt\", ''), rm.\"roomFloorNumber\", COALESCE(rm.\"roomStatus\", ''), "
    "COALESCE(rt.\"roomTypeTxt\", '') ";
// Each longer list begins with the shorter one: 33 own columns, then 6 for the patient, then 16
// for the links. That lets a scan for the short list read a row of the longer one unchanged. The
// strings are built in order of definition, so this one has to stay above kRowSelect.
const std::string kOwnPatientSelect = std::string(kReceptionBookingOwnSelect) + kPatientColumns;
const std::string kRowSelect = kOwnPatientSelect + kLinkColumns;
}  // namespace

// Gives 55 columns and needs the aliases of kReceptionBookingRowFrom. The patient select below
// needs only b, p and k, which kReceptionBookingPatientJoins supplies when the booking source is
// named b.
const char* const kReceptionBookingRowSelect = kRowSelect.c_str();
const char* const kReceptionBookingPatientSelect = kOwnPatientSelect.c_str();

// The own columns go first and the index then resumes at their count, so patientCode is read at 33
// and patientAllergies at 38. A wrong constant would shift each of these fields to a neighbouring
// column.
void scanReceptionBookingPatient(const db::Row& r, ReceptionBookingRow& o) {
  scanReceptionBookingOwn(r, o);
  int i = kReceptionBookingOwnColumns;
  o.patientCode = r.get_string(i++);
  o.patientTxt = r.get_string(i++);
  o.patientBalance = r.get_decimal(i++);
  o.contractTxt = r.get_string(i++);
  o.contractID = r.get_int64(i++);
  o.patientAllergies = r.get_string(i++);
}

// Fills everything that comes from the booking and its joined tables, but not the lines. The link
// columns start at kReceptionBookingPatientColumns, which has to equal 39 for the select built
// above.
void scanReceptionBookingRow(const db::Row& r, ReceptionBookingRow& o) {
  scanReceptionBookingPatient(r, o);
  int i = kReceptionBookingPatientColumns;
  o.departmentTxt = r.get_string(i++);
  // A NULL flag counts as true, and so does a booking whose department is absent or deleted, since
  // the join then yields NULL. fillReceptionBookingLinks uses the same default.
  o.examShowOphthalmology = r.opt_bool(i++).value_or(true);
  o.examShowDental = r.opt_bool(i++).value_or(true);
  // Declarators in one declaration are evaluated from left to right, so the letter takes the
  // earlier column and the code the next. Both are only inputs for the queue letter and are not
  // kept on the row.
  const std::string letter = r.get_string(i++), code = r.get_string(i++);
  o.doctorTxt = r.get_string(i++);
  o.serviceTxt = r.get_string(i++);
  o.paymentMethodTxt = r.get_string(i++);
  o.paymentMethodType = r.get_string(i++);
  o.stayRoomNumber = r.get_string(i++);
  o.stayRoomTxt = r.get_string(i++);
  o.stayBuildingID = positive(r, i++);
  o.stayBuildingTxt = r.get_string(i++);
  // Goes through positive, so a floor stored as 0 or below is read as no floor at all.
  o.stayFloorNumber = positive(r, i++);
  o.stayRoomStatus = r.get_string(i++);
  o.stayRoomTypeTxt = r.get_string(i++);
  // Overwrites the letter and display that scanReceptionBookingOwn set without a department. The
  // display is built from the letter, so it has to be worked out again after it.
  o.queueLetter = receptionQueueLetterFromDept(letter, code);
  o.queueDisplay = receptionQueueDisplay(o.queueLetter, o.queueNo);
}

// Prepares ids for an IN list: sorted, without duplicates or values of 0 and below, and padded to
// a stepped length. {5, 0, 3, 5, 9} becomes {3, 5, 9} and then 3, 5, 9, 9, 9, 9, 9, 9. Taking the
// vector by value leaves the caller's list as it was.
std::vector<int64_t> receptionIdBucket(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Relies on the sort above: upper_bound finds the first id greater than 0, and everything ahead
  // of it goes. This removes the zeros that stand for a missing link.
  ids.erase(ids.begin(), std::upper_bound(ids.begin(), ids.end(), int64_t{0}));
  // Returns before the padding, which repeats the last id and so needs at least one.
  if (ids.empty()) return ids;
  // The length doubles from 8 until the ids fit or db::kMaxInList is reached, so 9 to 16 ids all
  // give a list of 16 when the limit allows it. Few different list lengths then reach the
  // database.
  size_t n = 8;
  while (n < ids.size() && n < db::kMaxInList) n *= 2;
  n = std::min(n, db::kMaxInList);
  // Repeating an id does not change what IN matches. A list already longer than db::kMaxInList is
  // neither padded nor cut.
  if (ids.size() < n) ids.resize(n, ids.back());
  return ids;
}

// Fills the department, doctor, service, payment method and room texts for many bookings with one
// id-list lookup per kind, in place of the wide join. The rows must already hold their ids and
// queueNo from scanReceptionBookingOwn or scanReceptionBookingPatient. Patient fields and lines
// are not touched. The tables, deleted tests and defaults mirror kRowFrom and
// scanReceptionBookingRow, so a change to one route belongs in the other.
void fillReceptionBookingLinks(const core::Context& ctx, db::Tx& tx, std::vector<ReceptionBookingRow>& rows) {
  std::vector<int64_t> doctors, depts, services, methods, rooms;
  for (const auto& b : rows) {
    doctors.push_back(b.doctorID);
    depts.push_back(b.departmentID);
    services.push_back(b.serviceID);
    // An absent id is collected as 0, which receptionIdBucket throws away.
    methods.push_back(b.paymentMethodID.value_or(0));
    rooms.push_back(b.stayRoomID.value_or(0));
  }
  std::unordered_map<int64_t, std::string> doctorOf;
  // The result lives in the loop's own scope, so it is destroyed before the next query starts on
  // the same transaction. Deleted accounts are not returned, and a booking that points to one
  // finds no entry in the map.
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"accountId\", COALESCE(\"accountTxt\", '') FROM \"account\" WHERE "
                                  "\"accountIsDeleted\" IS DISTINCT FROM TRUE AND \"accountId\" IN ({ids})",
                                  receptionIdBucket(doctors));
       r.next();)
    doctorOf[r.get_int64(0)] = r.get_string(1);
  // Holds the finished queue letter and not the raw letter and code, so it is derived once per
  // department however many bookings share it.
  struct Dept {
    std::string txt, letter;
    bool ophthalmology = true, dental = true;
  };
  std::unordered_map<int64_t, Dept> deptOf;
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"departmentId\", COALESCE(\"departmentTxt\", ''), "
                                  "\"departmentExamShowOphthalmology\", \"departmentExamShowDental\", "
                                  "COALESCE(\"departmentQueueLetter\", ''), COALESCE(\"departmentCode\", '') FROM "
                                  "\"department\" WHERE \"departmentIsDeleted\" IS DISTINCT FROM TRUE AND "
                                  "\"departmentId\" IN ({ids})",
                                  receptionIdBucket(depts));
       r.next();)
    deptOf[r.get_int64(0)] = {r.get_string(1), receptionQueueLetterFromDept(r.get_string(4), r.get_string(5)),
                              r.opt_bool(2).value_or(true), r.opt_bool(3).value_or(true)};
  std::unordered_map<int64_t, std::string> serviceOf;
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"serviceId\", COALESCE(\"serviceTxt\", '') FROM \"service\" WHERE "
                                  "\"serviceIsDeleted\" IS DISTINCT FROM TRUE AND \"serviceId\" IN ({ids})",
                                  receptionIdBucket(services));
       r.next();)
    serviceOf[r.get_int64(0)] = r.get_string(1);
  std::unordered_map<int64_t, std::pair<std::string, std::string>> methodOf;
  for (auto r = db::query_id_list(tx, ctx,
                                  "SELECT \"payMethodId\", COALESCE(\"payMethodTxt\", ''), COALESCE(\"payMethodType\", "
                                  "'') FROM \"paymentMethod\" WHERE \"payMethodIsDeleted\" IS DISTINCT FROM TRUE AND "
                                  "\"payMethodId\" IN ({ids})",
                                  receptionIdBucket(methods));
       r.next();)
    methodOf[r.get_int64(0)] = {r.get_string(1), r.get_string(2)};
  // Filled by position from a brace list, so the member order matters: five texts first, then the
  // two optional numbers. The columns come in another order, with building text at 4, status at 6,
  // type at 7, building id at 3 and floor at 5. Two swapped texts would still compile.
  struct Room {
    std::string number, txt, building, status, type;
    std::optional<int64_t> buildingID, floor;
  };
  std::unordered_map<int64_t, Room> roomOf;
  // Building and room type are LEFT joined, so a room whose building is deleted is still found. It
  // then has an empty building text but keeps the building id, which is read from the room itself.
  for (auto r = db::query_id_list(
           tx, ctx,
           "SELECT rm.\"roomId\", COALESCE(rm.\"roomNumber\", ''), COALESCE(rm.\"roomTxt\", ''), rm.\"roomBuildingId\", "
           "COALESCE(bl.\"buildingTxt\", ''), rm.\"roomFloorNumber\", COALESCE(rm.\"roomStatus\", ''), "
           "COALESCE(rt.\"roomTypeTxt\", '') FROM \"room\" rm "
           "LEFT JOIN \"building\" bl ON bl.\"buildingId\" = rm.\"roomBuildingId\" "
           "AND bl.\"buildingIsDeleted\" IS DISTINCT FROM TRUE "
           "LEFT JOIN \"roomType\" rt ON rt.\"roomTypeId\" = rm.\"roomTypeId\" AND rt.\"roomTypeIsDeleted\" IS DISTINCT "
           "FROM TRUE WHERE rm.\"roomIsDeleted\" IS DISTINCT FROM TRUE AND rm.\"roomId\" IN ({ids})",
           receptionIdBucket(rooms));
       r.next();)
    roomOf[r.get_int64(0)] = {r.get_string(1), r.get_string(2), r.get_string(4), r.get_string(6),
                              r.get_string(7), positive(r, 3),  positive(r, 5)};
  // Uses find and not operator[], so an id without a match adds nothing to the map and leaves the
  // booking's fields as they were. An id of 0 never matches, since it was dropped before the
  // queries ran.
  for (auto& b : rows) {
    if (const auto d = doctorOf.find(b.doctorID); d != doctorOf.end()) b.doctorTxt = d->second;
    if (const auto d = deptOf.find(b.departmentID); d != deptOf.end()) {
      b.departmentTxt = d->second.txt;
      b.examShowOphthalmology = d->second.ophthalmology;
      b.examShowDental = d->second.dental;
      b.queueLetter = d->second.letter;
      // Must follow the new letter, or the display would still show the one set when the booking
      // was scanned.
      b.queueDisplay = receptionQueueDisplay(b.queueLetter, b.queueNo);
    }
    if (const auto s = serviceOf.find(b.serviceID); s != serviceOf.end()) b.serviceTxt = s->second;
    if (const auto m = methodOf.find(b.paymentMethodID.value_or(0)); m != methodOf.end()) {
      b.paymentMethodTxt = m->second.first;
      b.paymentMethodType = m->second.second;
    }
    if (const auto m = roomOf.find(b.stayRoomID.value_or(0)); m != roomOf.end()) {
      b.stayRoomNumber = m->second.number;
      b.stayRoomTxt = m->second.txt;
      b.stayBuildingID = m->second.buildingID;
      b.stayBuildingTxt = m->second.building;
      b.stayFloorNumber = m->second.floor;
      b.stayRoomStatus = m->second.status;
      b.stayRoomTypeTxt = m->second.type;
    }
  }
}

// Gives 20 columns, 0 to 19. A NULL base amount falls back to the line's amount and then to 0, so
// a line with amount 150 and no base reads as 150. As for bookings, deleted services, departments,
// doctors and contract accounts leave an empty text without losing the line. The text ends after
// the joins, so a caller adds its own WHERE and ORDER BY; the aliases are l, s, d, dr and c.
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

// Reads columns 0 to 18 by position and leaves the last one, the booking id, to lineBookingID. The
// phase counts, phasesComplete, isCarryForward and sourceBookingID are not set here.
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
  // Kept as an optional so that NULL, meaning nothing stored, stays distinct from a stored false.
  // toJSON writes phasesComplete and not this member, so the stored value alone does not reach the
  // output.
  l.storedPhasesComplete = r.opt_bool(i++);
  return l;
}

// Lets a caller that loads lines of several bookings in one query sort them to their bookings. The
// index is the last column of kReceptionBookingLineSelect and has to move if a column is added
// ahead of it. A NULL booking id gives 0.
int64_t lineBookingID(const db::Row& r) { return r.opt_int64(19).value_or(0); }

}  // namespace qorvan::reception
