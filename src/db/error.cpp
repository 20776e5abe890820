/*
 * Sorts database failures into yes-or-no questions and fault kinds that callers can act on. The
 * predicates first look for a DbError in the exception they are given, through find_db_error, and
 * most then go through check, which compares isc codes or searches the lower-cased message.
 * classify runs from the DbError constructor, so the fault kind is fixed before a predicate sees
 * the error. Nothing here keeps state between calls.
 */
#include "db/error.hpp"

#include "db/names.hpp"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

namespace qorvan::db {
namespace {

// The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
// char holding a non-ASCII byte can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Needles must be written in lower case, since the message is lowered before the search.
bool check(const std::exception& e, std::span<const int64_t> codes, std::span<const std::string_view> needles) noexcept {
  // Firebird's codes decide for its own errors; texts only for the rest.
  if (const DbError* d = find_db_error(e); d && !codes.empty() && !d->codes().empty()) {
    for (int64_t c : codes)
      if (d->has_code(c)) return true;
    // No fall back to the text here: a coded error that merely quotes the word "deadlock" is not
    // taken for one.
    return false;
  }
  std::string t = lower(e.what());
  for (std::string_view n : needles)
    if (contains(t, n)) return true;
  return false;
}

}  // namespace

// The first code found in either list decides, in status vector order; with none found the kind
// stays Failure. For example, {isc_arith_except, isc_string_truncation} gives Data at the first
// code.
void DbError::classify() noexcept {
  // A value the column or its type cannot hold: the request's data, never
  // the server's failure.
  static constexpr int64_t data[] = {isc_arith_except,         isc_string_truncation, isc_trunc_limits,
                                     isc_numeric_out_of_range, isc_malformed_string,  isc_transliteration_failed,
                                     isc_convert_error};
  // The same codes as in is_lock_conflict, which however searches the whole vector: an error with
  // a data code ahead of a lock code is Data here and still a lock conflict there.
  static constexpr int64_t locked[] = {isc_lock_conflict, isc_deadlock, isc_update_conflict, isc_lock_timeout};
  for (int64_t c : codes_) {
    if (std::find(std::begin(locked), std::end(locked), c) != std::end(locked)) {
      kind_ = Kind::Locked;
      return;
    }
    if (std::find(std::begin(data), std::end(data), c) != std::end(data)) {
      kind_ = Kind::Data;
      return;
    }
  }
}

// Gives the primary code alone and leaves out the message text: codes {335544345, 335544878} give
// "database error 335544345".
std::string DbError::fault_detail() const {
  return codes_.empty() ? std::string("database error") : "database error " + std::to_string(codes_.front());
}

bool DbError::has_code(int64_t code) const noexcept {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

const DbError* find_db_error(const std::exception& e) noexcept {
  if (auto* d = dynamic_cast<const DbError*>(&e)) return d;
  if (auto* c = dynamic_cast<const core::Error*>(&e)) return c->find<DbError>();
  return nullptr;
}

bool is_unique_violation(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_unique_key_violation, isc_no_dup};
  static constexpr std::string_view needles[] = {"violation of primary or unique key",
                                                 "attempt to store duplicate value"};
  return check(e, codes, needles);
}

// Needs a DbError, as the name is compared with whole arguments and not searched in the message.
// An empty index is refused, or it would match an empty argument.
bool is_unique_violation_of(const std::exception& e, std::string_view index) noexcept {
  const DbError* d = find_db_error(e);
  if (!d || index.empty() || !is_unique_violation(e)) return false;
  // The lowered copies allocate and may throw; in a noexcept function that would end the process,
  // so a failure answers false.
  try {
    const std::string full = lower(index), brief = lower(shortName(index));
    for (const std::string& a : d->args()) {
      const std::string l = lower(a);
      if (l == full || l == brief) return true;
    }
  } catch (...) {
  }
  return false;
}

bool is_lock_conflict(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_lock_conflict, isc_deadlock, isc_update_conflict, isc_lock_timeout};
  static constexpr std::string_view needles[] = {"lock conflict", "deadlock", "update conflicts with concurrent update",
                                                 "lock time-out"};
  return check(e, codes, needles);
}

bool is_no_current_record(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_no_cur_rec};
  static constexpr std::string_view needles[] = {"no current record for fetch operation"};
  return check(e, codes, needles);
}

// Searches every code, because Firebird usually reports an update conflict behind a primary
// isc_deadlock.
bool is_update_conflict(const std::exception& e) noexcept {
  const DbError* d = find_db_error(e);
  return d && d->has_code(isc_update_conflict);
}

bool is_already_exists(const std::exception& e) noexcept {
  // Firebird words every "exists" refusal of a CREATE this way.
  static constexpr std::string_view needles[] = {"already exists"};
  // The empty code list makes check read the text even when the DbError carries codes.
  return check(e, {}, needles);
}

bool is_table_unknown(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_dsql_relation_err};
  static constexpr std::string_view needles[] = {"table unknown"};
  return check(e, codes, needles);
}

bool is_object_in_use(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_obj_in_use};
  static constexpr std::string_view needles[] = {"is in use"};
  return check(e, codes, needles);
}

bool is_cancelled(const std::exception& e) noexcept {
  static constexpr int64_t codes[] = {isc_cancelled};
  static constexpr std::string_view needles[] = {"operation was cancelled"};
  return check(e, codes, needles);
}

bool is_broken_code(int64_t code) noexcept {
  switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_shutinprog:
    case isc_bad_db_handle:
      return true;
    default:
      return false;
  }
}

// One broken code anywhere in the vector is enough; an error without a DbError answers false
// whatever its text says.
bool is_connection_broken(const std::exception& e) noexcept {
  if (const DbError* d = find_db_error(e)) {
    for (int64_t c : d->codes())
      if (is_broken_code(c)) return true;
    return false;
  }
  return false;
}

}  // namespace qorvan::db
