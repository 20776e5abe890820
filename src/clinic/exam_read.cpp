// Reading a booking's clinical exam: the live exam with the highest id,
// its drug, lab and procedure lines and its field values.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "clinic/exam_read.hpp"
#include "clinic/exam_schema.hpp"
#include "clinic/hooks.hpp"
#include "clinic/module.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "handler/codes.hpp"

namespace qorvan::clinic {
namespace {

using ordered_json = nlohmann::ordered_json;

// The order is a contract with examRow, which reads by position: 0 to 3 are the ids, 4 the status,
// 5 to 12 the eight numbers and 13 to 20 the eight texts. A column added in the middle shifts
// every index after it. COALESCE turns NULL into 0 or an empty text, so the readers need no null
// check.
constexpr const char* kExamColumns =
    "\"clinicalExamId\", \"clinicalExamReceptionBookingId\", COALESCE(\"clinicalExamPatientAccountId\", 0), "
    "COALESCE(\"clinicalExamDoctorAccountId\", 0), COALESCE(\"clinicalExamStatus\", ''), "
    "COALESCE(\"clinicalExamTemp\", 0), COALESCE(\"clinicalExamPulse\", 0), COALESCE(\"clinicalExamBPSystolic\", 0), "
    "COALESCE(\"clinicalExamBPDiastolic\", 0), COALESCE(\"clinicalExamHeightCm\", 0), "
    "COALESCE(\"clinicalExamWeightKg\", 0), COALESCE(\"clinicalExamHeartRate\", 0), "
    "COALESCE(\"clinicalExamRespiration\", 0), COALESCE(\"clinicalExamBloodType\", ''), "
    "COALESCE(\"clinicalExamFreeReadings\", ''), COALESCE(\"clinicalExamDiagnosisTxt\", ''), "
    "COALESCE(\"clinicalExamReportTxt\", ''), COALESCE(\"clinicalExamReportHtml\", ''), "
    "COALESCE(\"clinicalExamClinicalNotes\", ''), COALESCE(\"clinicalExamOphthalmologyJson\", ''), "
    "COALESCE(\"clinicalExamGrowthJson\", '')";

ordered_json examRow(const db::Row& r) {
  ordered_json e{{"id", r.get_int64(0)},
                 {"receptionBookingId", r.get_int64(1)},
                 {"patientId", r.get_int64(2)},
                 {"doctorId", r.get_int64(3)},
                 {"status", r.get_string(4)}};
  const char* numbers[] = {"temp",     "pulse",    "bpSystolic", "bpDiastolic",
                           "heightCm", "weightKg", "heartRate",  "respiration"};
  // Name i belongs to column 5 + i: "bpSystolic" is i = 2 and reads column 7, "respiration" is i =
  // 7 and reads column 12.
  for (int i = 0; i < 8; ++i) e[numbers[i]] = r.get_decimal(5 + i).to_double();
  const char* texts[] = {"bloodType",  "freeReadingsJson", "diagnosisTxt",      "reportTxt",
                         "reportHtml", "clinicalNotes",    "ophthalmologyJson", "growthJson"};
  // The texts follow the numbers, so "growthJson" at i = 7 reads column 20, the last one selected.
  for (int i = 0; i < 8; ++i) e[texts[i]] = r.get_string(13 + i);
  return e;
}

// Shared by both loaders. The where text goes into the SQL as it is, so it must be a quoted column
// name fixed in the code; only the id is bound as a parameter.
std::optional<ordered_json> firstExam(const core::Context& ctx, const db::Querier& q, const char* where, int64_t id) {
  // An id outside the column's range can match no row, so it counts as not found before any query
  // runs.
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  // IS DISTINCT FROM TRUE counts a NULL delete flag as live, where a plain comparison with FALSE
  // would drop such rows.
  auto r = q.query_row(ctx,
                       std::string("SELECT FIRST 1 ") + kExamColumns + " FROM \"clinicalExam\" WHERE " + where +
                           " = ? AND \"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"clinicalExamId\" DESC",
                       {id});
  if (!r) return std::nullopt;
  return examRow(*r);
}

// One list of an exam's; a query that fails gives an empty list.
template <typename Row>
ordered_json listOf(const core::Context& ctx, db::Tx& tx, const std::string& sql, int64_t examID, Row&& row) {
  ordered_json out = ordered_json::array();
  try {
    for (auto r = tx.query(ctx, sql, {examID}); r.next();) out.push_back(row(r));
  } catch (const std::exception& e) {
    // A context that has ended is passed on as an error; otherwise a cancelled request would be
    // answered as if the exam had no lines.
    if (!ctx.err().empty()) throw;
    core::log_warn("exam {}: a list of its was not read, it answers empty: {}", examID, e.what());
    // A fresh array is returned because out may already hold rows read before the failure, and
    // half a list would look complete.
    return ordered_json::array();
  }
  return out;
}

// Builds the SELECT from the naming scheme of the line tables: "clinicalExamLabLine" gives the
// columns "clinicalExamLabLineExamId", "clinicalExamLabLineIsDeleted" and "clinicalExamLabLineId".
// A table that breaks the scheme can't use it. The exam id is the one parameter, and sorting by id
// keeps the order of insertion.
std::string liveOf(std::string_view table, std::string_view columns) {
  const std::string t(table);
  return "SELECT " + std::string(columns) + " FROM \"" + t + "\" WHERE \"" + t + "ExamId\" = ? AND \"" + t +
         "IsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"" + t + "Id\"";
}

// Adds the lists to the top level of the reply, beside "item". Each lambda reads its columns by
// position, so it must change together with the column text above it.
void addChildren(const core::Context& ctx, db::Tx& tx, int64_t examID, ordered_json& out) {
  out["drugLines"] =
      listOf(ctx, tx,
             liveOf("clinicalExamDrugLine",
                    "\"clinicalExamDrugLineId\", COALESCE(\"clinicalExamDrugLineItemId\", 0), "
                    "COALESCE(\"clinicalExamDrugLineItemTxt\", ''), COALESCE(\"clinicalExamDrugLineDoseTxt\", ''), "
                    "COALESCE(\"clinicalExamDrugLineDoseBody\", ''), COALESCE(\"clinicalExamDrugLineQty\", 0), "
                    "COALESCE(\"clinicalExamDrugLineNotes\", ''), COALESCE(\"clinicalExamDrugLineStatus\", '')"),
             examID, [](const db::Row& r) {
               const std::string body = r.get_string(4);
               // A body that isn't blank wins over the short dose text, because writeLines keeps
               // the full dose in the body and only its first line in the text. Both keys below
               // carry the chosen value.
               const std::string dose = core::text::trim_space(body).empty() ? r.get_string(3) : body;
               return ordered_json{{"id", r.get_int64(0)},       {"itemId", r.get_int64(1)},
                                   {"itemTxt", r.get_string(2)}, {"doseTxt", dose},
                                   {"doseBody", dose},           {"qty", r.get_decimal(5).to_double()},
                                   {"notes", r.get_string(6)},   {"status", r.get_string(7)}};
             });
  out["labLines"] =
      listOf(ctx, tx,
             liveOf("clinicalExamLabLine",
                    "\"clinicalExamLabLineId\", COALESCE(\"clinicalExamLabLineServiceId\", 0), "
                    "COALESCE(\"clinicalExamLabLineServiceTxt\", ''), COALESCE(\"clinicalExamLabLineOrderKind\", 'Lab'), "
                    "COALESCE(\"clinicalExamLabLineNotes\", ''), COALESCE(\"clinicalExamLabLineStatus\", '')"),
             examID, [](const db::Row& r) {
               return ordered_json{{"id", r.get_int64(0)},          {"serviceId", r.get_int64(1)},
                                   {"serviceTxt", r.get_string(2)}, {"orderKind", r.get_string(3)},
                                   {"notes", r.get_string(4)},      {"status", r.get_string(5)}};
             });
  out["procedureLines"] = listOf(
      ctx, tx,
      liveOf("clinicalExamProcedureLine",
             "\"clinicalExamProcedureLineId\", COALESCE(\"clinicalExamProcedureLineServiceId\", 0), "
             "COALESCE(\"clinicalExamProcedureLineServiceTxt\", ''), COALESCE(\"clinicalExamProcedureLineAmount\", 0), "
             "COALESCE(\"clinicalExamProcedureLineNotes\", ''), COALESCE(\"clinicalExamProcedureLineTitle\", '')"),
      examID, [](const db::Row& r) {
        const std::string title = r.get_string(5);
        return ordered_json{{"id", r.get_int64(0)},
                            {"serviceId", r.get_int64(1)},
                            {"serviceTxt", r.get_string(2)},
                            {"amount", r.get_decimal(3).to_double()},
                            {"notes", r.get_string(4)},
                            {"title", core::text::trim_space(title).empty() ? std::string("#") : title}};
      });
  // Placed empty here so the key keeps its position in the ordered reply; clinicalExamReply fills
  // it later.
  out["icdCodes"] = ordered_json::array();
  for (const char* kind : {"vital", "dynamic"}) {
    // The kind is compared as a std::string, since comparing two char pointers would compare
    // addresses, not letters.
    const std::string t = std::string(kind) == "vital" ? "clinicalExamVitalValue" : "clinicalExamDynamicValue";
    out[std::string(kind) + "Values"] =
        listOf(ctx, tx,
               "SELECT \"" + t + "Id\", COALESCE(\"" + t + "FieldId\", 0), COALESCE(\"" + t + "Txt\", '') FROM \"" + t +
                   "\" WHERE \"" + t + "ExamId\" = ? AND \"" + t + "IsDeleted\" IS DISTINCT FROM TRUE",
               examID, [](const db::Row& r) {
                 return ordered_json{{"id", r.get_int64(0)}, {"fieldId", r.get_int64(1)}, {"txt", r.get_string(2)}};
               });
  }
}

}  // namespace

// Takes any querier, so writeExamRow can call it inside its own transaction to find the row to
// update.
std::optional<ordered_json> loadClinicalExamByBooking(const core::Context& ctx, const db::Querier& q,
                                                      int64_t bookingID) {
  return firstExam(ctx, q, "\"clinicalExamReceptionBookingId\"", bookingID);
}

std::optional<ordered_json> loadClinicalExamByID(const core::Context& ctx, const db::Querier& q, int64_t examID) {
  return firstExam(ctx, q, "\"clinicalExamId\"", examID);
}

// Builds the reply around an exam that must hold an integer "id". The other keys of the exam may
// be missing, as in the short form UpsertClinicalExam falls back to.
ordered_json clinicalExamReply(const handler::Work& w, ordered_json exam) {
  const auto& ctx = w.ctx();
  // Read before the exam is moved into out on the next line.
  const int64_t id = exam["id"];
  ordered_json out{{"status", "ok"}, {"item", std::move(exam)}};
  {
    // One read-only transaction serves all the line and value lists. The block closes it before
    // the ICD hook is given the database itself.
    db::Tx tx = w.db()->begin(ctx, db::TxOptions::read_only());
    addChildren(ctx, tx, id, out);
    tx.commit();
  }
  try {
    for (const ExamIcdCode& code : hospitalHooksOf(ctx).loadExamIcd(ctx, w.db(), id))
      out["icdCodes"].push_back({{"id", code.id}, {"code", code.code}, {"txt", code.txt}});
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("exam {}: its ICD codes were not read, it answers none: {}", id, e.what());
    // Drops entries pushed before the failure, so the list is either whole or empty.
    out["icdCodes"] = ordered_json::array();
  }
  // The item gets its own copy of the codes only when there are some; without codes it has no
  // "icdCodes" key.
  if (!out["icdCodes"].empty()) out["item"]["icdCodes"] = out["icdCodes"];
  return out;
}

void GetClinicalExamByBooking(http::Ctx& c) {
  const auto booking = core::text::parse_int64(c.param("bookingId"));
  // Text that is no number is refused like 0 or a negative id, before any database work starts.
  if (!booking || *booking < 1) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c);
  w.ensure(ensureClinicalExamSchema);
  w.ensure(ensureClinicalExamExtSchema);
  auto exam = w.read([&](db::Tx& tx) { return loadClinicalExamByBooking(w.ctx(), tx, *booking); });
  // A booking without an exam is a normal answer: status 200 with a null item and none of the list
  // keys.
  if (!exam) {
    c.json(200, ordered_json{{"status", "ok"}, {"item", nullptr}});
    return;
  }
  c.json(200, clinicalExamReply(w, std::move(*exam)));
}

}  // namespace qorvan::clinic
