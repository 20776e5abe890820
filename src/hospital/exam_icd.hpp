#pragma once
// An exam's ICD codes: the live links of clinicalExamIcd, replaced whole
// by each exam save in its transaction and listed with the codes' texts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clinic/hooks.hpp"
#include "core/civil_time.hpp"
#include "core/context.hpp"
#include "db/querier.hpp"

namespace qorvan::hospital {

// Soft-deletes the exam's live links (stamping user and time), then links
// each distinct code id above 0 once, in the order given. The table must exist (it is made before
// the caller's transaction).
void replaceClinicalExamIcdExec(const core::Context& ctx, const db::Querier& q, int64_t examID, int64_t userID,
                                const core::CivilTime& at, const std::vector<int64_t>& codeIDs);

// Makes the hospital's tables first, then the exam's live links in link
// order with their code and text (empty when the code row is missing).
std::vector<clinic::ExamIcdCode> loadClinicalExamIcd(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                     int64_t examID);

}  // namespace qorvan::hospital
