#pragma once
// Doctors' print layouts of a clinical exam's printouts: per doctor and
// printout kind one live layout (paper size, background image, field
// placement as JSON), read and saved as a list. These routes, like the exam
// report templates, answer their own input errors as {"message": phrase} and
// 503 when the session database cannot be opened.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/work.hpp"
#include "http/request.hpp"

namespace qorvan::clinic {

void ensureDoctorExamPrintTemplateSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The session's work, or nothing when its database cannot be opened: then
// the reply is written, 503 with the opening's error reply.
std::unique_ptr<handler::Work> workOr503(http::Ctx& c);
// {"message": message} with the status.
void replyMessage(http::Ctx& c, int status, std::string_view message);

// GET /accounts/:id/doctor-exam-print-templates
void GetDoctorExamPrintTemplates(http::Ctx& c);
// PUT /accounts/:id/doctor-exam-print-templates
void PutDoctorExamPrintTemplates(http::Ctx& c);

}  // namespace qorvan::clinic
