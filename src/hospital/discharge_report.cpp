/*
 * Gathers one admission's discharge summary into a single JSON answer: the stay itself, diagnoses,
 * procedures, drugs and charges. It first finds out which optional tables exist, then reads
 * everything in one read transaction. The admission row is required and gives the patient and
 * episode ids that the other queries are keyed by. Every other section starts empty and is filled
 * through part, so a failed read costs that section alone.
 */
#include "hospital/discharge_report.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/request_parts.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "masters/codes.hpp"

namespace qorvan::hospital {
namespace {

// A part of the summary whose read fails stays empty; the rest is answered.
template <typename F>
void part(const core::Context& ctx, std::string_view what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("discharge report: the {} left empty: {}", what, e.what());
  }
}

}  // namespace

void GetAdmissionDischargeReport(http::Ctx& c) {
  const int64_t id = clinic::pathIDOf(c);
  handler::Work w(c);
  w.ensure(clinic::ensureAdmissionORSchema);
  const core::Context& ctx = w.ctx();
  // Sections that need several tables ask for all of them, because a join fails if one is absent.
  // A section whose tables are not there is skipped without a warning in the log.
  const bool hasIcd = db::tableExists(ctx, w.db(), "clinicalExamIcd") && db::tableExists(ctx, w.db(), "icdCode");
  const bool hasExams = db::tableExists(ctx, w.db(), "clinicalExam") && db::tableExists(ctx, w.db(), "receptionBooking");
  const bool hasCases = db::tableExists(ctx, w.db(), "surgicalCase");
  const bool hasPharmacy =
      db::tableExists(ctx, w.db(), "pharmacyOrder") && db::tableExists(ctx, w.db(), "pharmacyOrderLine");
  const bool hasCharges = db::tableExists(ctx, w.db(), "visitChargeLine");
  nlohmann::json report;
  w.read([&](db::Tx& tx) {
    std::optional<db::Row> r;
    // An id outside the column's range is never bound to the query; r stays empty and the answer
    // is the same not found as for a deleted admission.
    if (handler::fitsIntegerColumn(id)) {
      r = tx.query_row(ctx,
                       "SELECT a.\"admissionId\", COALESCE(a.\"admissionStatus\", ''), "
                       "COALESCE(a.\"admissionPatientAccountId\", 0), COALESCE(p.\"accountTxt\", ''), "
                       "COALESCE(a.\"admissionAttendingDoctorId\", 0), COALESCE(d.\"accountTxt\", ''), "
                       "COALESCE(a.\"admissionRoomId\", 0), COALESCE(r.\"roomTxt\", ''), "
                       "COALESCE(a.\"admissionDailyRate\", 0), COALESCE(CAST(a.\"admissionAdmitAt\" AS VARCHAR(30)), ''), "
                       "COALESCE(CAST(a.\"admissionDischargeAt\" AS VARCHAR(30)), ''), "
                       "COALESCE(a.\"admissionVisitEpisodeId\", 0) FROM \"admission\" a "
                       "LEFT JOIN \"account\" p ON p.\"accountId\" = a.\"admissionPatientAccountId\" "
                       "LEFT JOIN \"account\" d ON d.\"accountId\" = a.\"admissionAttendingDoctorId\" "
                       "LEFT JOIN \"room\" r ON r.\"roomId\" = a.\"admissionRoomId\" "
                       "WHERE a.\"admissionId\" = ? AND a.\"admissionIsDeleted\" IS DISTINCT FROM TRUE",
                       {id});
    }
    // Thrown outside part on purpose of the answer: without the admission the whole request is
    // refused, not just one section.
    if (!r) throw core::Error::refusal(codes::kNotFound);
    const int64_t patient = r->get_int64(2), episode = r->get_int64(11);
    // Every key is set up front with an empty value, so the answer has the same shape whichever
    // sections are skipped or fail.
    report = {{"admissionId", r->get_int64(0)},
              {"status", r->get_string(1)},
              {"patientId", patient},
              {"patientTxt", r->get_string(3)},
              {"doctorId", r->get_int64(4)},
              {"doctorTxt", r->get_string(5)},
              {"roomId", r->get_int64(6)},
              {"roomTxt", r->get_string(7)},
              {"dailyRate", r->get_decimal(8).to_double()},
              {"admitAt", r->get_string(9)},
              {"dischargeAt", r->get_string(10)},
              {"notes", ""},
              {"diagnosisTxt", ""},
              {"icdCodes", nlohmann::json::array()},
              {"procedures", nlohmann::json::array()},
              {"drugs", nlohmann::json::array()},
              {"episodeId", episode},
              {"charges", nlohmann::json::array()},
              {"chargesTotal", 0.0}};
    if (episode > 0 && hasExams) {
      part(ctx, "diagnosis", [&] {
        // The exam is found by the patient through its booking, not by the episode, so this is the
        // diagnosis of the patient's latest exam, the one with the highest id. Without any exam
        // the text stays empty.
        auto d =
            tx.query_row(ctx,
                         "SELECT FIRST 1 COALESCE(e.\"clinicalExamDiagnosisTxt\", '') FROM \"clinicalExam\" e "
                         "JOIN \"receptionBooking\" b ON b.\"receptionBookingId\" = e.\"clinicalExamReceptionBookingId\" "
                         "WHERE b.\"receptionBookingPatientAccountId\" = ? AND e.\"clinicalExamIsDeleted\" IS DISTINCT "
                         "FROM TRUE ORDER BY e.\"clinicalExamId\" DESC",
                         {patient});
        if (d) report["diagnosisTxt"] = d->get_string(0);
      });
    }
    // No episode is asked for here: the codes hang on the patient's exams, so an admission without
    // an episode can still list them. They are the 20 newest across all of the patient's exams,
    // and a code recorded twice appears twice.
    if (hasIcd && hasExams) {
      part(ctx, "coded diagnoses", [&] {
        auto rows =
            tx.query(ctx,
                     "SELECT FIRST 20 COALESCE(c.\"icdCodeCode\", ''), COALESCE(c.\"icdCodeTxt\", '') "
                     "FROM \"clinicalExamIcd\" x JOIN \"icdCode\" c ON c.\"icdCodeId\" = x.\"clinicalExamIcdCodeId\" "
                     "WHERE x.\"clinicalExamIcdIsDeleted\" IS DISTINCT FROM TRUE AND x.\"clinicalExamIcdExamId\" IN "
                     "(SELECT e.\"clinicalExamId\" FROM \"clinicalExam\" e JOIN \"receptionBooking\" b ON "
                     "b.\"receptionBookingId\" = e.\"clinicalExamReceptionBookingId\" WHERE "
                     "b.\"receptionBookingPatientAccountId\" = ? AND e.\"clinicalExamIsDeleted\" IS DISTINCT FROM TRUE) "
                     "ORDER BY x.\"clinicalExamIcdId\" DESC",
                     {patient});
        // Collected in a local list and moved into the report only when complete. A read that
        // breaks off half way leaves the empty default, not a partial list; the sections below do
        // the same.
        nlohmann::json codes = nlohmann::json::array();
        while (rows.next()) codes.push_back({{"code", rows.get_string(0)}, {"txt", rows.get_string(1)}});
        report["icdCodes"] = std::move(codes);
      });
    }
    if (episode > 0 && hasCases) {
      part(ctx, "procedures", [&] {
        auto rows = tx.query(ctx,
                             "SELECT COALESCE(o.\"medicalOperationTxt\", ''), COALESCE(s.\"surgicalCaseStatus\", '') "
                             "FROM \"surgicalCase\" s LEFT JOIN \"medicalOperation\" o ON o.\"medicalOperationId\" = "
                             "s.\"surgicalCaseMedicalOperationId\" WHERE COALESCE(s.\"surgicalCaseEpisodeId\", 0) = ? "
                             "AND s.\"surgicalCaseIsDeleted\" IS DISTINCT FROM TRUE ORDER BY s.\"surgicalCaseId\"",
                             {episode});
        nlohmann::json list = nlohmann::json::array();
        // The name and status are joined and then trimmed: an operation "X" with status "Planned"
        // gives "X (Planned)", and a case without an operation name gives "(Planned)" with no
        // leading blank.
        while (rows.next())
          list.push_back(std::string(core::text::trim_space(rows.get_string(0) + " (" + rows.get_string(1) + ")")));
        report["procedures"] = std::move(list);
      });
    }
    if (episode > 0 && hasPharmacy) {
      part(ctx, "drugs", [&] {
        auto rows = tx.query(ctx,
                             "SELECT FIRST 50 COALESCE(l.\"pharmacyOrderLineItemTxt\", '') FROM \"pharmacyOrderLine\" l "
                             "JOIN \"pharmacyOrder\" o ON o.\"pharmacyOrderId\" = l.\"pharmacyOrderLineOrderId\" "
                             "WHERE COALESCE(o.\"pharmacyOrderEpisodeId\", 0) = ? AND o.\"pharmacyOrderIsDeleted\" IS "
                             "DISTINCT FROM TRUE AND l.\"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE "
                             "ORDER BY l.\"pharmacyOrderLineId\"",
                             {episode});
        nlohmann::json list = nlohmann::json::array();
        // Blank item texts are dropped after the query's limit of 50 lines, so fewer than 50 may
        // be listed even when the episode has more. The same drug on two lines is listed twice.
        while (rows.next()) {
          std::string drug(core::text::trim_space(rows.get_string(0)));
          if (!drug.empty()) list.push_back(std::move(drug));
        }
        report["drugs"] = std::move(list);
      });
    }
    if (episode > 0 && hasCharges) {
      part(ctx, "charges", [&] {
        auto rows = tx.query(ctx,
                             "SELECT COALESCE(\"visitChargeLineLineKind\", ''), COALESCE(\"visitChargeLineNotes\", ''), "
                             "COALESCE(\"visitChargeLineAmount\", 0), COALESCE(\"visitChargeLineStatus\", '') "
                             "FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? "
                             "AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"visitChargeLineId\"",
                             {episode});
        nlohmann::json list = nlohmann::json::array();
        core::Decimal total;
        while (rows.next()) {
          // Kept as a Decimal for the sum; only the value put into the JSON becomes a double, so
          // the total gathers no binary rounding errors.
          const core::Decimal amount = rows.get_decimal(2);
          const std::string status = rows.get_string(3);
          // The discharge invoices the episode first: its invoiced lines
          // are billed as much as the approved ones still waiting.
          const std::string_view s = core::text::trim_space(status);
          // Every line is listed, but not every line is summed: with 100 Approved, 50 Invoiced and
          // 30 in another status, three lines are shown and the total is 150. A negative amount
          // lowers the total.
          if (core::text::equal_fold(s, "Approved") || core::text::equal_fold(s, "Invoiced")) total += amount;
          list.push_back({{"lineKind", rows.get_string(0)},
                          {"notes", rows.get_string(1)},
                          {"amount", amount.to_double()},
                          {"status", status}});
        }
        report["charges"] = std::move(list);
        // Rounded once, after the whole sum. The list and the total are set together after the
        // loop, so a failed read leaves both at their defaults and they cannot disagree.
        report["chargesTotal"] = reception::roundCents(total).to_double();
      });
    }
  });
  // Sent after the read transaction has ended, with status ok even when some sections were left
  // empty; only the log tells of those.
  c.json(200, {{"status", "ok"}, {"report", report}});
}

}  // namespace qorvan::hospital
