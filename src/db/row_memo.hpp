#pragma once
// Live master rows read for all the lines of a document in one statement
// and kept for the transaction, so that ten lines naming ten items read the
// item table once, not once per line and per check.
//
// A table follows the naming of the schema: key "<table>Id", deleted flag
// "<table>IsDeleted". The rows stand as they were read: memoise only
// columns the transaction itself does not change.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::db {

// Reads columns (quoted names from code, "\"a\", \"b\"") of the live rows of
// ids in one statement per 1500 ids and keeps them, with the ids that have
// no live row, for later liveRowOf calls in this transaction. Ids not above
// 0 or beyond INTEGER are passed over. Memoising a table again adds to what
// it holds when the columns are the same, and replaces it when they differ.
void memoLiveRows(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view columns,
                  std::span<const int64_t> ids);

// Keeps the live row of id with columns, as a statement of the caller read
// it (with them among its own, by name), or its absence (nothing), for later
// memoLiveRows and liveRowOf calls in this transaction, as memoLiveRows
// would; a memo of other columns is replaced. An id not above 0 or beyond
// INTEGER is passed over.
void memoLiveRow(Tx& tx, std::string_view table, std::string_view columns, int64_t id, std::optional<Row> row);

// Whether this transaction's memo of table holds every id (live or not)
// with every column asked, so that liveRowOf answers them without a
// statement.
bool memoHolds(Tx& tx, std::string_view table, std::string_view columns, std::span<const int64_t> ids);

// The live row of id with columns: from the memo when it holds id with every
// column asked, else read on its own. Nothing when no live row has the id.
std::optional<Row> liveRowOf(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view columns,
                             int64_t id);

}  // namespace qorvan::db
