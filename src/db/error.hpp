#pragma once
// Database errors. A DbError keeps what Firebird reported: the gds codes of the
// status vector, its text arguments (the names of an index, constraint or
// table it refers to), the SQLCODE and the formatted message lines joined by
// "\n". Texts never hold a password.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fault.hpp"

namespace qorvan::db {

class DbError : public core::Error, public core::StoreFault {
 public:
  DbError(std::string text, std::vector<int64_t> codes, int sqlcode, std::vector<std::string> args = {})
      : core::Error(std::move(text)), codes_(std::move(codes)), args_(std::move(args)), sqlcode_(sqlcode) {
    classify();
  }
  QORVAN_ERROR_CLONE(DbError)
  Kind fault_kind() const noexcept override { return kind_; }
  std::string fault_detail() const override;

  // The isc codes of the status vector, primary first.
  const std::vector<int64_t>& codes() const noexcept { return codes_; }
  // The text arguments of the status vector, in order.
  const std::vector<std::string>& args() const noexcept { return args_; }
  int sqlcode() const noexcept { return sqlcode_; }
  bool has_code(int64_t code) const noexcept;

 private:
  // Sets the fault its codes mean.
  void classify() noexcept;
  Kind kind_ = Kind::Failure;
  std::vector<int64_t> codes_;
  std::vector<std::string> args_;
  int sqlcode_ = 0;
};

// The DbError inside e (e itself or a wrapped cause), or nullptr.
const DbError* find_db_error(const std::exception& e) noexcept;

// Each looks at the codes of the DbError in the chain when there is one, and
// at the lower-cased text otherwise, so wrapped errors answer too.
bool is_unique_violation(const std::exception& e) noexcept;  // unique or primary key
// Whether e is a unique violation of the named index (full or short name,
// any letter case), read from the status vector's arguments.
bool is_unique_violation_of(const std::exception& e, std::string_view index) noexcept;
bool is_lock_conflict(const std::exception& e) noexcept;  // lock, deadlock, update conflict
// Only the codes of a DbError in the chain: a wait for a row lock that ended
// because its holder committed a change of the row.
bool is_update_conflict(const std::exception& e) noexcept;
bool is_already_exists(const std::exception& e) noexcept;  // CREATE of an existing object
bool is_table_unknown(const std::exception& e) noexcept;
bool is_object_in_use(const std::exception& e) noexcept;      // DDL blocked by a prepared statement
bool is_connection_broken(const std::exception& e) noexcept;  // network loss, shutdown, killed
bool is_cancelled(const std::exception& e) noexcept;          // operation was cancelled
// "no current record for fetch operation": Firebird 3 gives it now and then
// to a NO WAIT update of a row that concurrent updates are changing, where a
// lock conflict is meant.
bool is_no_current_record(const std::exception& e) noexcept;

// Whether one of these isc codes means the attachment can no longer be used.
bool is_broken_code(int64_t code) noexcept;

}  // namespace qorvan::db
