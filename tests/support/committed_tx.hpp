#pragma once
// Runs a core the way a handler does: fn(tx) in a write transaction that is
// committed when fn returns and rolled back when it throws.
#include <memory>
#include <type_traits>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::testsupport {

template <typename F>
decltype(auto) inCommittedTx(const core::Context& ctx, const std::shared_ptr<db::Database>& db, F&& fn) {
  db::Tx tx = db->begin(ctx);
  if constexpr (std::is_void_v<std::invoke_result_t<F&, db::Tx&>>) {
    fn(tx);
    tx.commit();
  } else {
    auto out = fn(tx);
    tx.commit();
    return out;
  }
}

}  // namespace qorvan::testsupport
