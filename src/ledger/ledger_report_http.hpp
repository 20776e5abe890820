#pragma once
// The route handlers of the ledger reports.
#include <memory>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::ledger {

void ListAccountStatement(http::Ctx& c);
void ListTrialBalance(http::Ctx& c);
void ListForeignCurrencyBalances(http::Ctx& c);
void ListAPAging(http::Ctx& c);
void ListARAging(http::Ctx& c);
// A start's read ahead of the payable aging: its plain reply kept for the
// first request, which then reads only the marks.
void readPayableAgingAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::ledger
