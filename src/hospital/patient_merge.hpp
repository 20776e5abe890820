#pragma once
// Patient merge: every live record of a duplicate party (the source) moves
// to the party that stays (the target), the source is soft-deleted and the
// merge logged, all in one transaction; a preview counts what would move.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// Each counted table's key and its live rows naming the source; a table
// that does not exist or cannot be counted is left out.
std::vector<std::pair<std::string, int64_t>> countPatientMergeAffects(const core::Context& ctx,
                                                                      const std::shared_ptr<db::Database>& db,
                                                                      int64_t sourceID);

struct PatientMergeResult {
  int64_t id = 0;
  int64_t affectedCount = 0;
};
// Both parties must be live (locked first, lower id first), else
// 400 "invalidBody" before anything is written. The caller has ensured the
// tables.
PatientMergeResult executeAtomicPatientMerge(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                             int64_t sourceID, int64_t targetID, int64_t userID,
                                             const std::string& notes);

// GET /patient-merges/preview
void PreviewPatientMerge(http::Ctx& c);
// GET /patient-merges
void ListPatientMerges(http::Ctx& c);
// POST /patient-merges
void CreatePatientMerge(http::Ctx& c);

namespace testing {
// Called with each table's name just before its rows are moved, inside the
// merge's transaction; a throw fails the merge there. Unset by nullptr.
void setMergeStepFault(std::function<void(std::string_view table)> fault);
}  // namespace testing

}  // namespace qorvan::hospital
