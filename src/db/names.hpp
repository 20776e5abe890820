#pragma once
// Identifiers. Firebird 3 takes names of at most 31 bytes; code always writes
// the full name and the layer maps every longer double-quoted name to its
// short form here, and nowhere else.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvan::db {

inline constexpr std::size_t kMaxNameBytes = 31;

// The 32-bit FNV-1a hash of the bytes.
uint32_t fnv1a32(std::string_view bytes) noexcept;

// The name itself when it has at most 31 bytes; otherwise its first 22 bytes,
// "_" and the 8 lower-case hex digits of fnv1a32(name): 31 bytes in all.
std::string shortName(std::string_view name);

// (short, full) for each long name rewritten.
using NameMapping = std::vector<std::pair<std::string, std::string>>;

// sql with every double-quoted identifier longer than 31 bytes replaced by
// its quoted short form. String literals ('...' with '' escapes and q'{...}'),
// comments (-- and /* */) and names of 31 bytes or fewer are left as they are.
// When mapped is given, each rewritten name is appended to it.
std::string rewrite_long_names(std::string_view sql, NameMapping* mapped = nullptr);

// sql with each listed placeholder (0-based, in text order, sorted) written
// as (CAST(? AS BIGINT)), so that a 64-bit value compares with an INTEGER or
// SMALLINT column instead of failing its conversion: an id no such column can
// hold then matches no row, while a write of it still fails. "" when none of
// them is found.
std::string widen_integer_params(std::string_view sql, const std::vector<std::size_t>& params);

// An identifier from code as a quoted SQL name: "name" with inner quotes doubled.
std::string quote_ident(std::string_view name);

// The statement that makes the next value of an identity column next_id.
// On Firebird 3 "RESTART WITH n" makes the next value n + 1.
std::string restart_identity_sql(std::string_view table, std::string_view column, int64_t next_id);

}  // namespace qorvan::db
