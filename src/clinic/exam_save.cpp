// Saving a booking's clinical exam: the exam row, its lines, field values
// and ICD codes written whole in one transaction that moves the booking with
// the exam's status. The booking's row lock comes first, so two saves of one
// booking (or a save and a status change) take turns: the second finds the
// first one's exam and the booking's status as the first left it.
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/item_schema.hpp"
#include "clinic/clinical_order_schema.hpp"
#include "clinic/exam_read.hpp"
#include "clinic/exam_schema.hpp"
#include "clinic/hooks.hpp"
#include "clinic/module.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "reception/server/booking_materials.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_rules.hpp"
#include "reception/server/booking_schema.hpp"
#include "reception/server/booking_stay.hpp"
#include "reception/server/booking_write.hpp"
#include "stock/inventory_movement.hpp"
#include "catalog/warehouses/item_warehouse_quantity.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/installment_parts/states.hpp"

namespace qorvan::clinic {
namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Lines of one kind a save may carry; the body limit keeps them far below.
constexpr std::size_t kMaxLines = 500;

// A drug may be free text: itemID below 1 is accepted as long as itemTxt isn't blank. writeLines
// skips a line that has neither.
struct DrugLine {
  int64_t itemID = 0;
  std::string itemTxt, doseTxt, doseBody, notes;
  core::Decimal qty;
};
// Unlike a drug, a lab line needs a serviceID of at least 1; its text alone isn't enough to be
// stored.
struct LabLine {
  int64_t serviceID = 0;
  std::string serviceTxt, orderKind, notes;
};
// Also needs a serviceID of at least 1. A blank title is stored as "#".
struct ProcLine {
  int64_t serviceID = 0;
  std::string title, serviceTxt, notes;
  core::Decimal amount;
};
// One entry of "vitalValues" or "dynamicValues"; both lists have the same shape and differ only in
// the table they go to.
struct FieldValue {
  int64_t fieldID = 0;
  std::string txt;
};

// The order must match the vital columns in writeExamRow's kColumns, since the values travel by
// index: key i lands in column 3 + i, so "pulse" at i = 1 goes to index 4, clinicalExamPulse.
constexpr std::array<const char*, 8> kVitalKeys = {"temp",     "pulse",    "bpSystolic", "bpDiastolic",
                                                   "heightCm", "weightKg", "heartRate",  "respiration"};
// Index i here is index i of ExamWrite::texts and column 11 + i of kColumns. writeExamRow also
// picks out 0 and 2 by number to shorten them, so a reordering must reach that code too.
constexpr std::array<const char*, 8> kTextKeys = {"bloodType",  "freeReadingsJson", "diagnosisTxt",      "reportTxt",
                                                  "reportHtml", "clinicalNotes",    "ophthalmologyJson", "growthJson"};

// The parsed body of a save. A save replaces what is stored, so a missing drug, lab or value list
// means an empty one. Procedures alone stay optional: a missing key leaves the stored lines in
// place, while an empty array deletes them.
struct ExamWrite {
  int64_t bookingID = 0;
  std::array<double, 8> vitals{};
  std::array<std::string, 8> texts;
  std::string status;
  std::vector<int64_t> icdCodeIDs;
  std::vector<DrugLine> drugs;
  std::vector<LabLine> labs;
  std::optional<std::vector<ProcLine>> procedures;
  std::vector<FieldValue> vitalValues, dynamicValues;
};

// The entries of a list key (absent or null: none); false for another type
// or a list beyond the bound.
bool readList(const json& j, const char* key, std::optional<json>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  // A list of 500 entries passes and one of 501 fails the whole body.
  if (!it->is_array() || it->size() > kMaxLines) return false;
  out = *it;
  return true;
}

// A number that isn't given becomes 0, and the save then writes that 0 over the stored reading.
bool readNumberOr0(const json& j, const char* key, double& out) {
  std::optional<double> v;
  if (!handler::readNumber(j, key, v)) return false;
  out = v.value_or(0);
  return true;
}

// Reads one list through the callback, which fills a line from its JSON object. One bad entry
// fails the list, and with it the body, so a save never stores only the readable part.
template <typename T, typename F>
bool readLines(const json& j, const char* key, std::optional<std::vector<T>>& out, F&& one) {
  std::optional<json> list;
  if (!readList(j, key, list)) return false;
  // Leaves out unset, which lets the caller tell a missing list from an empty one.
  if (!list) return true;
  // Set before the loop, so an empty array gives an empty vector and not an unset value.
  out.emplace();
  for (const json& e : *list) {
    T line;
    if (!e.is_object() || !one(e, line)) return false;
    out->push_back(std::move(line));
  }
  return true;
}

// Turns the body into an ExamWrite or nothing; it checks types and list lengths only. Rules on
// content, such as a booking id of at least 1 or lines without a service, are left to
// UpsertClinicalExam and writeLines.
std::optional<ExamWrite> examWriteOf(const json& j) {
  if (!j.is_object()) return std::nullopt;
  ExamWrite w;
  if (!handler::readInteger(j, "receptionBookingId", w.bookingID) || !handler::readText(j, "status", w.status))
    return std::nullopt;
  for (std::size_t i = 0; i < kVitalKeys.size(); ++i)
    if (!readNumberOr0(j, kVitalKeys[i], w.vitals[i])) return std::nullopt;
  for (std::size_t i = 0; i < kTextKeys.size(); ++i)
    if (!handler::readText(j, kTextKeys[i], w.texts[i])) return std::nullopt;
  std::optional<json> icd;
  if (!readList(j, "icdCodeIds", icd)) return std::nullopt;
  for (const json& e : icd.value_or(json::array())) {
    const auto id = handler::integerValue(e);
    // One entry that is no integer refuses the whole body, as in the other lists.
    if (!id) return std::nullopt;
    w.icdCodeIDs.push_back(*id);
  }
  std::optional<std::vector<DrugLine>> drugs;
  std::optional<std::vector<LabLine>> labs;
  std::optional<std::vector<FieldValue>> vitals, dynamics;
  const auto field = [](const json& e, FieldValue& v) {
    return handler::readInteger(e, "fieldId", v.fieldID) && handler::readText(e, "txt", v.txt);
  };
  // The chain stops at the first list that fails. Procedures are read straight into w to keep the
  // difference between missing and empty; the other lists go through locals and lose it below.
  const bool ok =
      readLines(j, "drugLines", drugs,
                [](const json& e, DrugLine& d) {
                  return handler::readInteger(e, "itemId", d.itemID) && handler::readText(e, "itemTxt", d.itemTxt) &&
                         handler::readText(e, "doseTxt", d.doseTxt) && handler::readText(e, "doseBody", d.doseBody) &&
                         handler::readDecimal(e, "qty", d.qty) && handler::readText(e, "notes", d.notes);
                }) &&
      readLines(j, "labLines", labs,
                [](const json& e, LabLine& l) {
                  return handler::readInteger(e, "serviceId", l.serviceID) &&
                         handler::readText(e, "serviceTxt", l.serviceTxt) &&
                         handler::readText(e, "orderKind", l.orderKind) && handler::readText(e, "notes", l.notes);
                }) &&
      readLines(j, "procedureLines", w.procedures,
                [](const json& e, ProcLine& p) {
                  return handler::readText(e, "title", p.title) && handler::readInteger(e, "serviceId", p.serviceID) &&
                         handler::readText(e, "serviceTxt", p.serviceTxt) &&
                         handler::readDecimal(e, "amount", p.amount) && handler::readText(e, "notes", p.notes);
                }) &&
      readLines(j, "vitalValues", vitals, field) && readLines(j, "dynamicValues", dynamics, field);
  if (!ok) return std::nullopt;
  // From here on a missing list and an empty one are the same, and both clear what the exam had.
  w.drugs = drugs.value_or(std::vector<DrugLine>{});
  w.labs = labs.value_or(std::vector<LabLine>{});
  w.vitalValues = vitals.value_or(std::vector<FieldValue>{});
  w.dynamicValues = dynamics.value_or(std::vector<FieldValue>{});
  return w;
}

// The dose's first line without carriage returns.
std::string firstLine(std::string_view dose) {
  // Without a line break find gives npos and substr takes the whole text. "1x3\r\nafter meals" is
  // cut to "1x3\r", and the next line removes the carriage return.
  std::string out(dose.substr(0, dose.find('\n')));
  std::erase(out, '\r');
  return out;
}

std::string upperTrimmed(std::string_view s) {
  std::string out(core::text::trim_space(s));
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// Each live order line (of an order neither cancelled nor rejected) marks
// one re-sent Draft line of its item or service "Submitted", lowest ids
// first.
struct RestoreSource {
  const char *line, *order, *lineKey;   // exam line table, order table, order line key column
  const char *orderLine, *examLineKey;  // order line table, exam line's key column
};
// All five members are char pointers, so the compiler won't notice two swapped names. The order is
// exam line table, order table, order line key, order line table, exam line key.
constexpr RestoreSource kDrugRestore = {"clinicalExamDrugLine", "pharmacyOrder", "pharmacyOrderLineItemId",
                                        "pharmacyOrderLine", "clinicalExamDrugLineItemId"};
constexpr RestoreSource kLabRestore = {"clinicalExamLabLine", "labOrder", "labOrderLineServiceId", "labOrderLine",
                                       "clinicalExamLabLineServiceId"};

void restoreSubmitted(const core::Context& ctx, db::Tx& tx, int64_t examID, const RestoreSource& s) {
  const std::string o(s.order), ol(s.orderLine), l(s.line);
  // Item or service id to the number of order lines not yet matched. A missing id reads as 0 on
  // both sides, so free-text drugs are matched with each other by count alone.
  std::map<int64_t, int64_t> ordered;
  for (auto r = tx.query(ctx,
                         "SELECT COALESCE(ol.\"" + std::string(s.lineKey) + "\", 0) FROM \"" + ol + "\" ol JOIN \"" +
                             o + "\" o ON o.\"" + o + "Id\" = ol.\"" + ol + "OrderId\" WHERE o.\"" + o +
                             "ExamId\" = ? AND o.\"" + o + "IsDeleted\" IS DISTINCT FROM TRUE AND ol.\"" + ol +
                             "IsDeleted\" IS DISTINCT FROM TRUE AND UPPER(TRIM(COALESCE(o.\"" + o +
                             "Status\", ''))) NOT IN ('CANCELLED', 'REJECTED') ORDER BY ol.\"" + ol + "Id\"",
                         {examID});
       r.next();)
    ++ordered[r.get_int64(0)];
  // Without live order lines there is nothing to mark, and the second query is spared.
  if (ordered.empty()) return;
  // The ids are collected first and updated after the loop, so no row changes while the result is
  // still being read.
  std::vector<int64_t> marked;
  for (auto r = tx.query(ctx,
                         "SELECT \"" + l + "Id\", COALESCE(\"" + std::string(s.examLineKey) + "\", 0) FROM \"" + l +
                             "\" WHERE \"" + l + "ExamId\" = ? AND \"" + l +
                             "IsDeleted\" IS DISTINCT FROM TRUE AND UPPER(TRIM(COALESCE(\"" + l +
                             "Status\", 'Draft'))) IN ('', 'DRAFT') ORDER BY \"" + l + "Id\"",
                         {examID});
       r.next();) {
    auto it = ordered.find(r.get_int64(1));
    // No order line is left for this item, so this line and later ones of the same item stay
    // Draft.
    if (it == ordered.end() || it->second <= 0) continue;
    --it->second;
    marked.push_back(r.get_int64(0));
  }
  for (int64_t id : marked)
    tx.exec(ctx, "UPDATE \"" + l + "\" SET \"" + l + "Status\" = 'Submitted' WHERE \"" + l + "Id\" = ?", {id});
}

// Flags the exam's rows in one table and keeps them stored. It must run before the new lines are
// inserted, or it would flag those as well.
void softDeleteOf(const core::Context& ctx, db::Tx& tx, std::string_view table, int64_t examID) {
  const std::string t(table);
  tx.exec(ctx,
          "UPDATE \"" + t + "\" SET \"" + t + "IsDeleted\" = TRUE WHERE \"" + t + "ExamId\" = ? AND \"" + t +
              "IsDeleted\" IS DISTINCT FROM TRUE",
          {examID});
}

// The booking as the save's lock reads it.
struct LockedBooking {
  std::string status, stayOccupancyMode, stayCheckOut;
  int64_t patientID = 0, doctorID = 0;
  bool stayEnabled = false;
};

// Reads the booking and holds its row until the transaction ends. Every later step must use this
// copy, because the row read earlier in UpsertClinicalExam was not locked and may be out of date.
LockedBooking lockBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID) {
  auto b =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"receptionBookingStatus\", ''), COALESCE(\"receptionBookingPatientAccountId\", 0), "
                   "COALESCE(\"receptionBookingDoctorAccountId\", 0), \"receptionBookingStayEnabled\", "
                   "COALESCE(\"receptionBookingStayOccupancyMode\", ''), "
                   "COALESCE(CAST(\"receptionBookingStayCheckOut\" AS VARCHAR(30)), '') FROM \"receptionBooking\" "
                   "WHERE \"receptionBookingId\" = ? AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                   {bookingID});
  // Reached when the booking was deleted between the first read and this lock.
  if (!b) throw core::Error::refusal(codes::kNotFound);
  // The values follow the member order of LockedBooking, with the three texts first, and not the
  // column order of the SELECT; hence the indexes 0, 4, 5, 1, 2, 3.
  return {b->get_string(0), b->get_string(4), b->get_string(5),
          b->get_int64(1),  b->get_int64(2),  b->opt_bool(3).value_or(false)};
}

// The exam row: the newest live one updated, or a new one inserted; its id.
int64_t writeExamRow(const core::Context& ctx, db::Tx& tx, const ExamWrite& in, const LockedBooking& b,
                     const std::string& status, int64_t user, const core::CivilTime& now) {
  // The values are pushed in the order of kColumns below: 3 from booking and status, 8 vitals, 8
  // texts, then user and time, 21 in all. The two lists must change together. Patient and doctor
  // come from the locked booking, not from the body.
  std::vector<db::Value> values = {db::nullableId(b.patientID), db::nullableId(b.doctorID), status};
  for (double v : in.vitals) values.emplace_back(v);
  values.emplace_back(core::text::trimToVarchar222(in.texts[0]));  // blood type
  values.emplace_back(in.texts[1]);                                // free readings
  values.emplace_back(core::text::trimToVarchar222(in.texts[2]));  // diagnosis
  // The remaining texts are bound at full length; only blood type and diagnosis are shortened.
  for (std::size_t i = 3; i < in.texts.size(); ++i) values.emplace_back(in.texts[i]);
  values.emplace_back(user);
  values.emplace_back(now);
  static constexpr const char* kColumns[] = {"clinicalExamPatientAccountId",
                                             "clinicalExamDoctorAccountId",
                                             "clinicalExamStatus",
                                             "clinicalExamTemp",
                                             "clinicalExamPulse",
                                             "clinicalExamBPSystolic",
                                             "clinicalExamBPDiastolic",
                                             "clinicalExamHeightCm",
                                             "clinicalExamWeightKg",
                                             "clinicalExamHeartRate",
                                             "clinicalExamRespiration",
                                             "clinicalExamBloodType",
                                             "clinicalExamFreeReadings",
                                             "clinicalExamDiagnosisTxt",
                                             "clinicalExamReportTxt",
                                             "clinicalExamReportHtml",
                                             "clinicalExamClinicalNotes",
                                             "clinicalExamOphthalmologyJson",
                                             "clinicalExamGrowthJson",
                                             "clinicalExamUserId",
                                             "clinicalExamDateTime"};
  // Looked up after the booking's lock, so an exam that a competing save has just inserted is
  // found and updated, and no second one is added.
  if (auto current = loadClinicalExamByBooking(ctx, tx, in.bookingID)) {
    const int64_t id = (*current)["id"];
    std::string set;
    // Builds "a" = ?, "b" = ? with the comma before each entry but the first.
    for (const char* c : kColumns) set += (set.empty() ? "\"" : ", \"") + std::string(c) + "\" = ?";
    // The id goes last because the WHERE placeholder comes after all those of SET.
    values.emplace_back(id);
    tx.exec(ctx, "UPDATE \"clinicalExam\" SET " + set + " WHERE \"clinicalExamId\" = ?", values);
    return id;
  }
  std::string columns = "\"clinicalExamReceptionBookingId\"", marks = "?";
  for (const char* c : kColumns) {
    columns += ", \"" + std::string(c) + "\"";
    marks += ", ?";
  }
  // The booking id column opens the column list, so its value must go to the front of the 21
  // others. That makes 22 placeholders; the delete flag is a literal.
  values.insert(values.begin(), db::Value(in.bookingID));
  return tx
      .query_row(ctx,
                 "INSERT INTO \"clinicalExam\" (" + columns + ", \"clinicalExamIsDeleted\") VALUES (" + marks +
                     ", FALSE) RETURNING \"clinicalExamId\"",
                 values)
      ->get_int64(0);
}

// Replaces the lines and field values of the exam. For each list the order is fixed: flag the old
// rows, insert the new ones, then, for drugs and labs, restore the Submitted marks. Entries
// without a usable id or text are skipped without an error.
void writeLines(const core::Context& ctx, db::Tx& tx, int64_t examID, const ExamWrite& in, int64_t user,
                const core::CivilTime& now) {
  softDeleteOf(ctx, tx, "clinicalExamDrugLine", examID);
  softDeleteOf(ctx, tx, "clinicalExamLabLine", examID);
  // Runs only when the body had the key, so a client that doesn't send procedures can't wipe them.
  if (in.procedures) softDeleteOf(ctx, tx, "clinicalExamProcedureLine", examID);
  for (const DrugLine& d : in.drugs) {
    if (d.itemID < 1 && core::text::trim_space(d.itemTxt).empty()) continue;
    const std::string body(core::text::trim_space(d.doseBody));
    // The body wins when it isn't blank. With "1x3\nafter meals" the body column gets both lines
    // and the text column only "1x3".
    const std::string dose = body.empty() ? d.doseTxt : body;
    tx.exec(ctx,
            "INSERT INTO \"clinicalExamDrugLine\" (\"clinicalExamDrugLineExamId\", \"clinicalExamDrugLineItemId\", "
            "\"clinicalExamDrugLineItemTxt\", \"clinicalExamDrugLineDoseTxt\", \"clinicalExamDrugLineDoseBody\", "
            "\"clinicalExamDrugLineQty\", \"clinicalExamDrugLineNotes\", \"clinicalExamDrugLineStatus\", "
            "\"clinicalExamDrugLineIsDeleted\", \"clinicalExamDrugLineUserId\", \"clinicalExamDrugLineDateTime\") "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'Draft', FALSE, ?, ?)",
            {examID, db::nullableId(d.itemID), core::text::trimToVarchar222(d.itemTxt),
             core::text::trimToVarchar222(firstLine(dose)), dose, d.qty, core::text::trimToVarchar222(d.notes), user,
             now});
  }
  // Must follow the inserts: the old lines are already flagged as deleted, so only the Draft rows
  // just written can be matched.
  restoreSubmitted(ctx, tx, examID, kDrugRestore);
  for (const LabLine& l : in.labs) {
    if (l.serviceID < 1) continue;
    // A blank kind is stored as "Lab", which is also what the reading side shows for NULL.
    const std::string kind(core::text::trim_space(l.orderKind));
    tx.exec(ctx,
            "INSERT INTO \"clinicalExamLabLine\" (\"clinicalExamLabLineExamId\", \"clinicalExamLabLineServiceId\", "
            "\"clinicalExamLabLineServiceTxt\", \"clinicalExamLabLineOrderKind\", \"clinicalExamLabLineNotes\", "
            "\"clinicalExamLabLineStatus\", \"clinicalExamLabLineIsDeleted\", \"clinicalExamLabLineUserId\", "
            "\"clinicalExamLabLineDateTime\") VALUES (?, ?, ?, ?, ?, 'Draft', FALSE, ?, ?)",
            {examID, l.serviceID, core::text::trimToVarchar222(l.serviceTxt), kind.empty() ? std::string("Lab") : kind,
             core::text::trimToVarchar222(l.notes), user, now});
  }
  restoreSubmitted(ctx, tx, examID, kLabRestore);
  // When procedures were not sent, the loop runs over an empty vector and the stored lines stay
  // untouched.
  for (const ProcLine& p : in.procedures.value_or(std::vector<ProcLine>{})) {
    if (p.serviceID < 1) continue;
    const std::string title(core::text::trim_space(p.title));
    tx.exec(ctx,
            "INSERT INTO \"clinicalExamProcedureLine\" (\"clinicalExamProcedureLineExamId\", "
            "\"clinicalExamProcedureLineServiceId\", \"clinicalExamProcedureLineServiceTxt\", "
            "\"clinicalExamProcedureLineAmount\", \"clinicalExamProcedureLineNotes\", \"clinicalExamProcedureLineTitle\", "
            "\"clinicalExamProcedureLineIsDeleted\", \"clinicalExamProcedureLineUserId\", "
            "\"clinicalExamProcedureLineDateTime\") VALUES (?, ?, ?, ?, ?, ?, FALSE, ?, ?)",
            {examID, p.serviceID, core::text::trimToVarchar222(p.serviceTxt), p.amount,
             core::text::trimToVarchar222(p.notes),
             core::text::trimToVarchar222(title.empty() ? std::string("#") : title), user, now});
  }
  // Both tables share one column scheme, so one loop serves them. The pairs hold pointers into the
  // ExamWrite, which avoids copying the lists.
  for (const auto& [table, values] : {std::pair{"clinicalExamVitalValue", &in.vitalValues},
                                      std::pair{"clinicalExamDynamicValue", &in.dynamicValues}}) {
    const std::string t(table);
    // Runs even for an empty list, so sending no values removes the stored ones.
    softDeleteOf(ctx, tx, t, examID);
    for (const FieldValue& v : *values) {
      if (v.fieldID < 1) continue;
      tx.exec(ctx,
              "INSERT INTO \"" + t + "\" (\"" + t + "ExamId\", \"" + t + "FieldId\", \"" + t + "Txt\", \"" + t +
                  "IsDeleted\", \"" + t + "UserId\", \"" + t + "DateTime\") VALUES (?, ?, ?, FALSE, ?, ?)",
              {examID, v.fieldID, core::text::trimToVarchar222(v.txt), user, now});
    }
  }
}

// The catch-up's refusals a done save answers as 400 with their code.
constexpr std::string_view kCatchUpRefusals[] = {"invalidQty",          "invalidItem",
                                                 "bomCycleDetected",    "insufficientStock",
                                                 "warehouseRequired",   "invalidInventoryConsumptionPolicy",
                                                 "stayCheckoutRequired"};

// Moves the booking by the exam's status, in the save's transaction.
void moveBooking(const core::Context& ctx, db::Tx& tx, int64_t bookingID, const LockedBooking& b,
                 const std::string& status, int64_t user) {
  // Holds the booking's new status. An exam status that fits no branch returns early and leaves
  // the booking as it was.
  std::string next;
  // Matched by exact letters, as is "InProgress"; only "inexam" further down ignores case.
  // UpsertClinicalExam uses the same two words for its own done flag, so both places must agree.
  if (status == "Done" || status == "Finished") {
    std::string mode = b.stayOccupancyMode;
    // A stay without an occupancy mode is checked as "Prepaid".
    if (core::text::trim_space(mode).empty()) mode = "Prepaid";
    reception::assertReceptionDoneStayCheckout(b.stayEnabled, mode, b.stayCheckOut);
    // Gets the status read under the lock, so the step sees the booking as it is just before this
    // save changes it. It uses the save's transaction, and an exception from it undoes the exam as
    // well.
    reception::maybeConsumeBeforeBookingMarkedDone(ctx, tx, bookingID, user, b.status, "Done");
    next = "Done";
  } else if (status == states::booking::kExamPaused) {
    next = "ExamPaused";
  } else if (status == "InProgress" || core::text::ascii_lower(status) == "inexam") {
    const std::string stored = upperTrimmed(b.status);
    // An exam saved as in progress doesn't reopen a closed booking. The exam itself is still
    // written; only the booking keeps its status.
    if (stored == "DONE" || stored == "CANCELLED" || stored == "NOSHOW") return;
    next = "InExam";
  } else {
    return;
  }
  // The stamp is an SQL fragment that goes into the SET list, and it is written even when the
  // status stays the same.
  tx.exec(ctx,
          "UPDATE \"receptionBooking\" SET \"receptionBookingStatus\" = ?, " +
              std::string(reception::kRenewBookingStamp) + " WHERE \"receptionBookingId\" = ?",
          {next, bookingID});
}

}  // namespace

// Checks the body, prepares the schemas, writes everything in one transaction and then builds the
// reply. Errors up to the commit fail the request; after it, a failed room update or read-back is
// logged and the save still answers 200, unless the context has ended.
void UpsertClinicalExam(http::Ctx& c) {
  std::optional<ExamWrite> in;
  // A body that doesn't parse and one with wrong types both leave in empty and get the same
  // refusal.
  if (auto j = core::parseJsonBody(c.req().body)) in = examWriteOf(*j);
  if (!in) throw core::Error::refusal(codes::kInvalidBody);
  if (in->bookingID < 1) throw core::Error::refusal(codes::kBookingRequired);
  handler::Work w(c);
  const auto& ctx = w.ctx();
  w.ensure(ensureClinicalExamSchema);
  w.ensure(ensureClinicalExamExtSchema);
  w.ensure(ensurePharmacyLabOrderSchema);
  // An id too large for the column can't exist, so it answers like an unknown booking.
  if (!handler::fitsIntegerColumn(in->bookingID)) throw core::Error::refusal(codes::kNotFound);
  std::optional<reception::ReceptionBookingRow> booking;
  try {
    // This read takes no lock. It turns away unknown bookings early and keeps the room from before
    // the save, which the occupancy step needs at the end.
    booking = reception::getReceptionBookingByID(ctx, w.db(), in->bookingID);
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("exam save: booking {} was not read, it answers notFound: {}", in->bookingID, e.what());
  }
  if (!booking) throw core::Error::refusal(codes::kNotFound);
  std::string status(core::text::trim_space(in->status));
  // A save without a status counts as in progress and so moves an open booking to InExam.
  if (status.empty()) status = "InProgress";
  const int64_t user = w.user().ID;
  // Taken once, so the exam and all its lines carry the same time, even when the transaction is
  // run again.
  const core::CivilTime now = core::LocalCivil(reception::receptionNow());
  const bool done = status == "Done" || status == "Finished";
  // The schema steps are finished before the write transaction opens.
  w.ensure(hospital::ensureHospitalExtSchema);
  w.ensure(reception::ensureReceptionBookingSchema);
  // What the done catch-up issues from.
  w.ensure(catalog::ensureItemSchema);
  w.ensure(stock::ensureInventoryMovementSchema);
  w.ensure(stock::ensureItemWarehouseQuantityDecimal);
  // Declared outside the lambda because the fallback reply needs it; a rerun simply overwrites it.
  int64_t examID = 0;
  try {
    // The lambda may run more than once, so it must change nothing outside the transaction except
    // examID and must not move anything out of in.
    handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
      // The lock has to be the first statement: the lookup of the current exam and the check of
      // the booking's status both rely on it.
      const LockedBooking b = lockBooking(ctx, tx, in->bookingID);
      examID = writeExamRow(ctx, tx, *in, b, status, user, now);
      writeLines(ctx, tx, examID, *in, user, now);
      moveBooking(ctx, tx, in->bookingID, b, status, user);
      // The ICD codes use the same transaction, so a failure here also takes back the exam, its
      // lines and the booking's status.
      hospitalHooksOf(ctx).replaceExamIcd(ctx, tx, {examID, user, now, in->icdCodeIDs});
    });
  } catch (const core::Error& e) {
    for (std::string_view code : kCatchUpRefusals)
      if (e.is(code) || e.text() == code) throw core::Error::refusal(400, std::string(code));
    throw;
  }
  if (done) {
    try {
      // Reads the booking again to compare its state after the commit with the room held before
      // it; 0 stands for no room.
      if (auto after = reception::getReceptionBookingByID(ctx, w.db(), in->bookingID))
        reception::syncReceptionStayRoomOccupancy(ctx, w.db(), booking->stayRoomID.value_or(0), *after);
    } catch (const std::exception& e) {
      if (!ctx.err().empty()) throw;
      core::log_warn("exam save: booking {}'s room was not synchronised, the save stays: {}", in->bookingID, e.what());
    }
  }
  std::optional<ordered_json> exam;
  try {
    // Read back from the database so the reply shows what was stored, with shortened texts and
    // default values, and not what was sent.
    exam = w.read([&](db::Tx& tx) { return loadClinicalExamByBooking(ctx, tx, in->bookingID); });
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("exam save: exam {} was not read back, it answers its id alone: {}", examID, e.what());
  }
  // Covers a failed read as well as an exam that is no longer live. The id is enough for
  // clinicalExamReply to load the lists.
  if (!exam) exam = ordered_json{{"id", examID}, {"receptionBookingId", in->bookingID}};
  c.json(200, clinicalExamReply(w, std::move(*exam)));
}

}  // namespace qorvan::clinic
