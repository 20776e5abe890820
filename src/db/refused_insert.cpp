/*
 * Deletes, inside the caller's transaction, the rows that this same transaction wrote under a
 * refused key value.
 */
#include "db/refused_insert.hpp"

#include <string>

#include "db/names.hpp"

namespace qorvan::db {

void dropRefusedInsert(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column,
                       const Value& value) {
  // RDB$RECORD_VERSION is the number of the transaction that wrote the row version, so another
  // writer's committed row with the same value stays. Finding no row is no error.
  tx.exec(ctx,
          "DELETE FROM " + quote_ident(table) + " WHERE " + quote_ident(column) +
              " = ? AND RDB$RECORD_VERSION = CURRENT_TRANSACTION",
          {value});
}

void dropRefusedInsert(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view column,
                       const Value& value, std::string_view column2, const Value& value2) {
  tx.exec(ctx,
          "DELETE FROM " + quote_ident(table) + " WHERE " + quote_ident(column) + " = ? AND " + quote_ident(column2) +
              " = ? AND RDB$RECORD_VERSION = CURRENT_TRANSACTION",
          {value, value2});
}

}  // namespace qorvan::db
