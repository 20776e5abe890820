#pragma once
// The clinical exam's tables (the exam of a booking with its drug, lab and
// procedure lines) and the field catalogues beside them (vital and dynamic
// field definitions with their values per exam). Each ensure runs once per
// database; a failure is not remembered.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::clinic {

// clinicalExam, clinicalExamDrugLine, clinicalExamLabLine,
// clinicalExamProcedureLine.
void ensureClinicalExamSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The exam tables, their later columns, the four catalogue and value tables,
// the stored definitions normalised and the default vital fields.
void ensureClinicalExamExtSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// clinicalExamAttachment after the exam tables.
void ensureClinicalExamAttachmentSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The canonical data kind of a raw kind ("text", "integer", "percent",
// "float", "decimal"); fallback (else "decimal") for an empty or unknown one.
std::string normalizeExamFieldDataKind(std::string_view raw, std::string_view fallback);

}  // namespace qorvan::clinic
