#pragma once
// Inside the database layer: what the statement layer tells the schema
// cache about a statement that named a table or column that is not there.
#include <string_view>

namespace qorvan::db {

// text: the engine's message of a "Table unknown" / "Column unknown" error.
// When the object reads as present to this process (a handle's cache holds
// it), what it remembers of the schema is stale: it is all forgotten. An
// object never seen (an optional table read on purpose) changes nothing.
void noteUnknownObject(std::string_view text, bool column) noexcept;

// Reports a DDL statement the statement layer runs; removes is set (and
// stays set) when it may drop or rename objects.
void noteSchemaDDL(std::string_view sql, bool& removes) noexcept;

// Forgets which indexes were tried on every database (an index or its table
// may have been dropped).
void forgetIndexesTried() noexcept;

}  // namespace qorvan::db
