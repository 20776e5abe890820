#pragma once
// What another server process does to take a database lock's key: the key's
// row inserted in a transaction of a second handle that waits up to a second
// for it, then rolled back. "taken", "held" while another transaction has
// the row, or the error.
#include <memory>
#include <string>

#include "db/database.hpp"
#include "db/error.hpp"

namespace qorvan::testsupport {

inline std::string takeLockFromOutside(const std::shared_ptr<db::Database>& other, const std::string& key) {
  const core::Context bg = core::Context::background();
  try {
    db::Tx tx = other->begin(bg, db::TxOptions::with_lock_timeout(1));
    tx.exec(bg, "INSERT INTO \"databaseLock\" (\"databaseLockKey\") VALUES (?)", {key});
    tx.rollback();
    return "taken";
  } catch (const std::exception& e) {
    return db::is_lock_conflict(e) || db::is_unique_violation(e) ? "held" : e.what();
  }
}

}  // namespace qorvan::testsupport
