#pragma once
// Branch transfers: a patient's move to another branch, requested, then
// confirmed, which makes the destination the party's branch and that of its
// admissions still "Admitted".
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

// The admission's branch column that only a confirmation writes; a failure
// to add it is logged and leaves the admissions' branch unwritten.
void ensureAdmissionBranchColumn(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// GET /branch-transfers
void ListBranchTransfers(http::Ctx& c);
// POST /branch-transfers
void CreateBranchTransfer(http::Ctx& c);
// POST /branch-transfers/:id/confirm
void ConfirmBranchTransfer(http::Ctx& c);

}  // namespace qorvan::hospital
