#pragma once
// Exam report templates: named HTML texts with placeholders ({{patientName}})
// that the web client fills and prints; the server stores and returns the
// HTML unchanged. Three Arabic reports are seeded whenever no live template
// is left. The routes answer in their own style: records without "status",
// input errors as {"message": phrase}, 503 when the database cannot be opened.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The table (once per database), then the three seeds when no live
// template is left, under the database's one templates lock so that
// concurrent first requests seed once. A failed count skips the seeding; a
// failed seed is logged and the next one still tried.
void ensureExamReportTemplateSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// GET /exam-report-templates
void ListExamReportTemplates(http::Ctx& c);
// GET /exam-report-templates/:id
void GetExamReportTemplate(http::Ctx& c);
// POST /exam-report-templates
void CreateExamReportTemplate(http::Ctx& c);
// PUT /exam-report-templates/:id
void UpdateExamReportTemplate(http::Ctx& c);
// DELETE /exam-report-templates/:id
void DeleteExamReportTemplate(http::Ctx& c);

}  // namespace qorvan::hospital
