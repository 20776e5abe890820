#pragma once
// A booking as every booking endpoint answers it, with its lines.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"

namespace qorvan::core {
class Context;
}
namespace qorvan::db {
class Row;
class Tx;
}  // namespace qorvan::db

namespace qorvan::reception {

struct ReceptionBookingLine {
  int64_t id = 0, serviceID = 0, departmentID = 0, doctorID = 0;
  std::string serviceTxt, departmentTxt, doctorTxt;
  core::Decimal amount, baseAmount, discountAmount;
  std::optional<int64_t> contractAccountID;
  std::string contractTxt;
  bool forceListPrice = false;
  std::string notes, title;
  bool isPrimary = false;
  int64_t sortOrder = 0, queueNo = 0;
  bool phasesComplete = false;
  int64_t phasesCompletedCount = 0, phasesTotalCount = 0;
  bool isCarryForward = false;
  int64_t sourceBookingID = 0;
  // The stored phases-complete flag; nothing while NULL.
  std::optional<bool> storedPhasesComplete;

  nlohmann::ordered_json toJSON() const;
};

struct ReceptionBookingRow {
  int64_t id = 0, patientID = 0;
  std::string patientCode, patientTxt;
  core::Decimal patientBalance;
  std::string contractTxt;
  int64_t contractID = 0, departmentID = 0;
  std::string departmentTxt;
  bool examShowOphthalmology = true, examShowDental = true;
  std::string queueLetter, queueDisplay;
  int64_t doctorID = 0;
  std::string doctorTxt;
  int64_t serviceID = 0;
  std::string serviceTxt;
  core::Decimal serviceAmount;
  std::string appointmentAt, status;
  int64_t queueNo = 0;
  std::string note1, note2;
  bool isPaid = false;
  core::Decimal paidAmount, discountAmount, remainingAmount;
  int64_t salesInvoiceID = 0;
  std::string payNote;
  std::optional<int64_t> paymentMethodID;
  std::string paymentMethodTxt, paymentMethodType;
  int64_t openInstallmentCount = 0, serviceLineCount = 0;
  bool stayEnabled = false;
  std::optional<int64_t> stayRoomID;
  std::string stayRoomNumber, stayRoomTxt;
  std::optional<int64_t> stayBuildingID;
  std::string stayBuildingTxt;
  std::optional<int64_t> stayFloorNumber;
  std::string stayRoomStatus, stayRoomTypeTxt, stayCheckIn, stayCheckOut, stayCheckoutDueAt, stayOccupancyMode;
  int64_t stayNights = 0, stayHours = 0;
  std::string stayBillingMode;
  core::Decimal stayUnitPrice, stayDiscountAmount, stayAmount;
  std::optional<int64_t> stayTaxID;
  core::Decimal grandTotal;
  std::string patientAllergies;
  int64_t visitEpisodeID = 0;
  core::Decimal visitUninvoicedTotal;
  std::string dateTime;
  std::vector<ReceptionBookingLine> lines;
  // Null in the day list.
  std::optional<std::vector<ReceptionBookingLine>> carryForwardLines;

  nlohmann::ordered_json toJSON() const;
  // The same as the reply's encoder writes it (keys in the order of a plain
  // object's), without building it: a day list has hundreds.
  void appendJSONText(std::string& out) const;
};

// A JSON string as the reply's encoder writes it: plain printable ASCII as
// it is, anything else through the encoder itself.
void appendReceptionJsonText(std::string& out, const std::string& v);

// The booking's own columns of the row, its links by id only, the booking as
// "b"; the number of values.
extern const char* const kReceptionBookingOwnSelect;
inline constexpr int kReceptionBookingOwnColumns = 33;
// One row of that query; the values taken from links stay as for a link
// that is missing.
void scanReceptionBookingOwn(const db::Row& r, ReceptionBookingRow& out);

// The same followed by the values of its patient and the patient's contract
// party (each only when live), and the joins they need after the booking's
// FROM ("p" and "k"); the number of values.
extern const char* const kReceptionBookingPatientSelect;
extern const char* const kReceptionBookingPatientJoins;
inline constexpr int kReceptionBookingPatientColumns = kReceptionBookingOwnColumns + 6;
void scanReceptionBookingPatient(const db::Row& r, ReceptionBookingRow& out);

// The select list and joins of the booking row: the booking's own columns,
// its patient's, then those of its department, doctor, service, payment
// method, room, building and room type, each only when live.
extern const char* const kReceptionBookingRowSelect;
extern const char* const kReceptionBookingRowFrom;
// The same joins after a FROM that names the booking "b" itself.
extern const char* const kReceptionBookingRowJoins;
// One row of that query.
void scanReceptionBookingRow(const db::Row& r, ReceptionBookingRow& out);

// The values the rows of kReceptionBookingPatientSelect take from their
// department, doctor, service, payment method and room (its building and
// type), each distinct live link read once by id: joined, every row probes
// every link, and a day repeats a few. The same values as the join. (The
// patients are joined: a day repeats few, and a long list of ids costs
// Firebird more per row than the join.)
void fillReceptionBookingLinks(const core::Context& ctx, db::Tx& tx, std::vector<ReceptionBookingRow>& rows);

// The distinct positive ids, padded with the last to a power of two so
// that a statement's text, and its prepared form, repeats.
std::vector<int64_t> receptionIdBucket(std::vector<int64_t> ids);

// The line's columns with the names of its live service, department,
// doctor and contract party, the line as "l"; its booking id last.
extern const char* const kReceptionBookingLineSelect;
// As stored (base = stored base, else amount, else 0); flags true only for
// a stored TRUE.
ReceptionBookingLine scanReceptionBookingLine(const db::Row& r);
// The booking id of a row of that query.
int64_t lineBookingID(const db::Row& r);

}  // namespace qorvan::reception
