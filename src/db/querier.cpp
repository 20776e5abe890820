/*
 * Sends each statement to the open transaction when the Querier holds one and to the database
 * handle otherwise, after showing its text to the test hook.
 */
#include "db/querier.hpp"

#include <atomic>
#include <mutex>

namespace qorvan::db {

namespace testing {
namespace {
std::mutex hookMu;
StatementHook hookFn;
// Lets a statement sent with no hook set pass without taking the mutex.
std::atomic<bool> hookSet{false};
}  // namespace

void setStatementHook(StatementHook hook) {
  std::lock_guard lk(hookMu);
  hookFn = std::move(hook);
  hookSet.store(static_cast<bool>(hookFn), std::memory_order_release);
}

void noteStatement(std::string_view sql) {
  if (!hookSet.load(std::memory_order_acquire)) return;
  std::lock_guard lk(hookMu);
  // Asked again under the lock, since the hook may have been cleared after the flag was read. It
  // runs with hookMu held, so a hook must not itself send statements through a Querier.
  if (hookFn) hookFn(sql);
}
}  // namespace testing

int64_t Querier::exec(const core::Context& ctx, std::string_view sql, Params params) const {
  testing::noteStatement(sql);
  return tx_ ? tx_->exec(ctx, sql, params) : db_->exec(ctx, sql, params);
}

Rows Querier::query(const core::Context& ctx, std::string_view sql, Params params) const {
  testing::noteStatement(sql);
  return tx_ ? tx_->query(ctx, sql, params) : db_->query(ctx, sql, params);
}

std::optional<Row> Querier::query_row(const core::Context& ctx, std::string_view sql, Params params) const {
  testing::noteStatement(sql);
  return tx_ ? tx_->query_row(ctx, sql, params) : db_->query_row(ctx, sql, params);
}

}  // namespace qorvan::db
