// The files a doctor attaches to an exam: a name and the id the files
// database gave the upload, listed, added and removed per exam.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "clinic/exam_schema.hpp"
#include "clinic/module.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "installation/codes.hpp"

namespace qorvan::clinic {
namespace {

using ordered_json = nlohmann::ordered_json;

// Refuses with kInvalidId a path parameter that is not a number or is below 1. There is no upper
// bound here: a number too large for an INTEGER column passes, and the callers deal with it before
// it reaches a query.
int64_t pathIDOf(const http::Ctx& c, const char* name) {
  const auto id = core::text::parse_int64(c.param(name));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidId);
  return *id;
}

// A live exam of the id; an id no INTEGER holds names none.
bool clinicalExamExists(handler::Work& w, int64_t examID) {
  // Answering false without a query gives an oversized id the same kNotFound as an exam that does
  // not exist.
  if (!handler::fitsIntegerColumn(examID)) return false;
  return w.read([&](db::Tx& tx) {
    // IS DISTINCT FROM TRUE also counts a NULL flag as live, which a plain "= FALSE" would drop.
    return tx
        .query_row(w.ctx(),
                   "SELECT 1 FROM \"clinicalExam\" WHERE \"clinicalExamId\" = ? AND \"clinicalExamIsDeleted\" IS "
                   "DISTINCT FROM TRUE",
                   {examID})
        .has_value();
  });
}

// Shapes one attachment for both the list and the create reply, so the two stay alike. A file id
// that is NULL or below 1 becomes JSON null: 7 stays 7, 0 turns into null.
ordered_json rowOf(int64_t id, int64_t examID, const std::string& txt, std::optional<int64_t> fileID) {
  return {{"id", id},
          {"examId", examID},
          {"txt", txt},
          {"fileId", fileID && *fileID >= 1 ? ordered_json(*fileID) : ordered_json(nullptr)}};
}

}  // namespace

// Checks the exam before reading its files, so a missing or deleted exam answers kNotFound while a
// live exam without files answers an empty array.
void ListClinicalExamAttachments(http::Ctx& c) {
  const int64_t exam = pathIDOf(c, "examId");
  handler::Work w(c);
  w.ensure(ensureClinicalExamAttachmentSchema);
  if (!clinicalExamExists(w, exam)) throw core::Error::refusal(codes::kNotFound);
  ordered_json items = ordered_json::array();
  w.read([&](db::Tx& tx) {
    // The name is coalesced because it is read as a plain string; the file id stays nullable and
    // is read with opt_int64, leaving rowOf to turn it into null.
    for (auto r = tx.query(w.ctx(),
                           "SELECT \"clinicalExamAttachmentId\", COALESCE(\"clinicalExamAttachmentTxt\", ''), "
                           "\"clinicalExamAttachmentFileId\" FROM \"clinicalExamAttachment\" WHERE "
                           "\"clinicalExamAttachmentExamId\" = ? AND \"clinicalExamAttachmentIsDeleted\" IS DISTINCT "
                           "FROM TRUE ORDER BY \"clinicalExamAttachmentId\"",
                           {exam});
         r.next();)
      items.push_back(rowOf(r.get_int64(0), exam, r.get_string(1), r.opt_int64(2)));
  });
  c.json(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}});
}

// Checks the body, the name and the file id before any database work, and the exam last.
void CreateClinicalExamAttachment(http::Ctx& c) {
  const int64_t exam = pathIDOf(c, "examId");
  const std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::string txt;
  std::optional<int64_t> file;
  // The order of the tests matters: the body must have parsed and be an object before the readers
  // dereference it.
  if (!j || !j->is_object() || !handler::readText(*j, "txt", txt) || !handler::readInteger(*j, "fileId", file))
    throw core::Error::refusal(codes::kInvalidBody);
  // Trimming first makes a name of blanks count as empty and be refused.
  const std::string name(core::text::trim_space(txt));
  if (name.empty()) throw core::Error::refusal(codes::kNameRequired);
  // Folds an absent file id and one below 1 into the same refusal. From here on file holds a
  // value, so it is dereferenced without another test.
  if (file.value_or(0) < 1) throw core::Error::refusal(codes::kFileRequired);
  // A file id no INTEGER column holds cannot be stored.
  if (!handler::fitsIntegerColumn(*file)) throw core::Error::refusal(codes::kFileRequired);
  handler::Work w(c);
  w.ensure(ensureClinicalExamAttachmentSchema);
  if (!clinicalExamExists(w, exam)) throw core::Error::refusal(codes::kNotFound);
  const int64_t id = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"clinicalExamAttachment\" (\"clinicalExamAttachmentExamId\", "
                   "\"clinicalExamAttachmentTxt\", \"clinicalExamAttachmentFileId\", "
                   "\"clinicalExamAttachmentIsDeleted\", \"clinicalExamAttachmentUserId\", "
                   "\"clinicalExamAttachmentDateTime\") VALUES (?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING "
                   "\"clinicalExamAttachmentId\"",
                   {exam, core::text::trimToVarchar222(name), *file, w.user().ID})
        ->get_int64(0);
  });
  c.json(200, ordered_json{{"status", "ok"}, {"item", rowOf(id, exam, name, file)}});
}

// Soft-deletes one file of one exam. Both ids must match the row, so an attachment id under the
// wrong exam changes nothing.
void DeleteClinicalExamAttachment(http::Ctx& c) {
  const int64_t exam = pathIDOf(c, "examId");
  const int64_t id = pathIDOf(c, "id");
  handler::Work w(c);
  w.ensure(ensureClinicalExamAttachmentSchema);
  // Stays 0 when either id is too large for the column, which leads to the same refusal as an
  // update that matched no row.
  int64_t changed = 0;
  if (handler::fitsIntegerColumn(exam) && handler::fitsIntegerColumn(id))
    changed = w.write([&](db::Tx& tx) {
      // The test for a live row makes a second delete match nothing, so the user and time of the
      // first one are kept.
      return tx.exec(w.ctx(),
                     "UPDATE \"clinicalExamAttachment\" SET \"clinicalExamAttachmentIsDeleted\" = TRUE, "
                     "\"clinicalExamAttachmentUserId\" = ?, \"clinicalExamAttachmentDateTime\" = CURRENT_TIMESTAMP "
                     "WHERE \"clinicalExamAttachmentId\" = ? AND \"clinicalExamAttachmentExamId\" = ? AND "
                     "\"clinicalExamAttachmentIsDeleted\" IS DISTINCT FROM TRUE",
                     {w.user().ID, id, exam});
    });
  if (changed == 0) throw core::Error::refusal(codes::kNotFound);
  c.json(200, ordered_json{{"status", "ok"}});
}

}  // namespace qorvan::clinic
