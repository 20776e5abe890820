/*
 * Keeps an exam's diagnosis links as one live set over soft-deleted earlier ones. Replacing runs
 * on the caller's querier, so the retiring and the new links stand or fall with the caller's
 * transaction. Loading takes the database itself and prepares the tables before it queries. Both
 * sides treat a NULL deleted flag as live, so they agree on which links count.
 */
#include "hospital/exam_icd.hpp"

#include <unordered_set>

#include "handler/request_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"

namespace qorvan::hospital {

void replaceClinicalExamIcdExec(const core::Context& ctx, const db::Querier& q, int64_t examID, int64_t userID,
                                const core::CivilTime& at, const std::vector<int64_t>& codeIDs) {
  // Must run before the inserts: it matches every live link of the exam and would retire the new
  // ones too.
  q.exec(ctx,
         "UPDATE \"clinicalExamIcd\" SET \"clinicalExamIcdIsDeleted\" = TRUE, \"clinicalExamIcdUserId\" = ?, "
         "\"clinicalExamIcdDateTime\" = ? WHERE \"clinicalExamIcdExamId\" = ? "
         "AND \"clinicalExamIcdIsDeleted\" IS DISTINCT FROM TRUE",
         {userID, at, examID});
  // Codes {5, 0, 5, 9} link 5 and 9; an empty list leaves the exam without live links.
  std::unordered_set<int64_t> seen;
  for (int64_t code : codeIDs) {
    // A code id no INTEGER holds names no code.
    if (code < 1 || !handler::fitsIntegerColumn(code) || !seen.insert(code).second) continue;
    q.exec(ctx,
           "INSERT INTO \"clinicalExamIcd\" (\"clinicalExamIcdExamId\", \"clinicalExamIcdCodeId\", "
           "\"clinicalExamIcdIsDeleted\", \"clinicalExamIcdUserId\", \"clinicalExamIcdDateTime\") VALUES (?, ?, FALSE, "
           "?, ?)",
           {examID, code, userID, at});
  }
}

std::vector<clinic::ExamIcdCode> loadClinicalExamIcd(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     int64_t examID) {
  ensureHospitalExtSchema(ctx, db);
  // The codes' own table comes with the inpatient tables.
  ensureHospitalWaveHSchema(ctx, db);
  std::vector<clinic::ExamIcdCode> out;
  // The join does not look at the code's own deleted flag, so a code retired from the catalogue
  // still shows on its exams.
  for (auto r = db->query(ctx,
                          "SELECT l.\"clinicalExamIcdCodeId\", COALESCE(c.\"icdCodeCode\", ''), "
                          "COALESCE(c.\"icdCodeTxt\", '') FROM \"clinicalExamIcd\" l LEFT JOIN \"icdCode\" c ON "
                          "c.\"icdCodeId\" = l.\"clinicalExamIcdCodeId\" WHERE l.\"clinicalExamIcdExamId\" = ? AND "
                          "l.\"clinicalExamIcdIsDeleted\" IS DISTINCT FROM TRUE ORDER BY l.\"clinicalExamIcdId\"",
                          {examID});
       r.next();)
    out.push_back({r.opt_int64(0).value_or(0), r.get_string(1), r.get_string(2)});
  return out;
}

}  // namespace qorvan::hospital
