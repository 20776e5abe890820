#pragma once
// A database handle or an open transaction behind the same three
// operations, so one routine serves inside and outside a transaction.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

// Empty when default-built. Statements run on whichever it holds: on the
// handle each in a transaction of its own, in the transaction as part of the
// caller's work.
class Querier {
 public:
  Querier() = default;
  Querier(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  Querier(Tx& tx) : tx_(&tx) {}

  explicit operator bool() const noexcept { return db_ || tx_; }
  bool in_tx() const noexcept { return tx_ != nullptr; }
  // The handle, or null inside a transaction.
  const std::shared_ptr<Database>& database() const noexcept { return db_; }

  int64_t exec(const core::Context& ctx, std::string_view sql, Params params = {}) const;
  Rows query(const core::Context& ctx, std::string_view sql, Params params = {}) const;
  std::optional<Row> query_row(const core::Context& ctx, std::string_view sql, Params params = {}) const;
  // The transaction it reads in, or nullptr when it reads on the handle.
  Tx* tx() const noexcept { return tx_; }
  const std::shared_ptr<Database>& db() const noexcept { return db_; }

 private:
  std::shared_ptr<Database> db_;
  Tx* tx_ = nullptr;
};

namespace testing {
// Sees the text of every statement sent through a Querier, and of the DDL
// that callers report with noteStatement, while set.
using StatementHook = std::function<void(std::string_view sql)>;
void setStatementHook(StatementHook hook);
void noteStatement(std::string_view sql);
}  // namespace testing

}  // namespace qorvan::db
