#pragma once
// The hospital's catalogue of ICD diagnosis codes: every live code, newest
// first, and a new active code (the same code may be stored twice).
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The list's newest-first index and the text index of its searches; the
// warm-up builds them, so that the first list over a large catalogue does
// not fill the text index while its user waits. Safe to run again.
void ensureIcdCodeIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// GET /icd-codes
void ListIcdCodes(http::Ctx& c);
// POST /icd-codes
void CreateIcdCode(http::Ctx& c);

}  // namespace qorvan::hospital
