#pragma once
// Lists of ids. Firebird 3 takes at most 1500 values in one IN list, so a
// longer list runs the statement once per chunk of at most 1500 ids.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

inline constexpr std::size_t kMaxInList = 1500;

// "?, ?, ?" with n placeholders.
std::string placeholders(std::size_t n);

// "(<column> NOT IN (?, ...) AND <column> NOT IN (?, ...))" with n
// placeholders in chunks of at most 1500: a NOT IN cannot run per chunk, its
// parts must all hold in one statement. "" for no ids. column is a quoted
// name from code.
std::string not_in_clause(std::string_view column, std::size_t n);

// Runs sql once per chunk of ids. sql holds the marker "{ids}" once, where a
// chunk's placeholders go ("... WHERE \"id\" IN ({ids})"); the statement's
// other parameters are before (ahead of the ids) and after. The rows of the
// chunks are joined in chunk order, so an ORDER BY holds within a chunk only.
// No ids: no statement runs and the result is empty.
Rows query_id_list(Tx& tx, const core::Context& ctx, std::string_view sql, std::span<const int64_t> ids,
                   Params before = {}, Params after = {});
// The same for statements that change rows; returns the total row count.
int64_t exec_id_list(Tx& tx, const core::Context& ctx, std::string_view sql, std::span<const int64_t> ids,
                     Params before = {}, Params after = {});

}  // namespace qorvan::db
