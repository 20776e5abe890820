/*
 * Builds and runs one EXECUTE BLOCK that walks the settled rows in key order and adds up the
 * current key's values. It writes a sum row when the key changes and once more after the last row,
 * and deletes each row as it is added in. The loops over keys and sums fill the fragments side by
 * side, so columns match the INTO variables and names match values by position.
 */
#include "db/kept_rows_fold.hpp"

#include <fmt/format.h>

#include <string>

#include "core/error.hpp"
#include "db/names.hpp"

namespace qorvan::db {

int64_t foldKeptRowsTx(const core::Context& ctx, Tx& tx, const KeptRowsFold& f, int64_t upTo) {
  // Without sums the default keep condition would be empty, so such a fold must bring its own.
  if (f.keys.empty() || (f.sums.empty() && f.keep.empty())) throw core::Error("a fold needs keys and sums");
  const std::string table = quote_ident(f.table);
  // k: a row's key, p: the key being summed, v: a row's values, a: the sums.
  std::string declare, columns, into, changed, keep, reset, add, names, values;
  const auto typed = [&](std::string_view column) {
    return fmt::format("TYPE OF COLUMN {}.{}", table, quote_ident(column));
  };
  const auto list = [](std::string& s, const std::string& item, std::string_view sep = ", ") {
    if (!s.empty()) s += sep;
    s += item;
  };
  for (size_t i = 0; i < f.keys.size(); ++i) {
    declare += fmt::format("DECLARE k{0} {1}; DECLARE p{0} {1}; ", i, typed(f.keys[i]));
    list(columns, quote_ident(f.keys[i]));
    list(into, fmt::format(":k{}", i));
    // IS DISTINCT FROM treats two NULLs as equal, so rows with a NULL key column form one group;
    // with <> the comparison would be NULL and miss the change.
    list(changed, fmt::format("k{0} IS DISTINCT FROM p{0}", i), " OR ");
    list(reset, fmt::format("p{0} = k{0};", i), " ");
    list(names, quote_ident(f.keys[i]));
    list(values, fmt::format(":p{}", i));
  }
  for (size_t i = 0; i < f.sums.size(); ++i) {
    declare += fmt::format("DECLARE v{0} {1}; DECLARE a{0} {1}; ", i, typed(f.sums[i]));
    // One NULL added in would turn the whole running sum NULL.
    list(columns, fmt::format("COALESCE({}, 0) AS v{}", quote_ident(f.sums[i]), i));
    list(into, fmt::format(":v{}", i));
    list(keep, fmt::format("a{} <> 0", i), " OR ");
    list(reset, fmt::format("a{} = 0;", i), " ");
    list(add, fmt::format("a{0} = a{0} + v{0};", i), " ");
    list(names, quote_ident(f.sums[i]));
    list(values, fmt::format(":a{}", i));
  }
  std::string order;
  for (std::string_view k : f.keys) list(order, quote_ident(k));
  // started holds back the write before the first row and for an empty walk. Columns outside keys
  // and sums are not named here, so they take the table's defaults.
  const std::string write = fmt::format("IF (started AND ({})) THEN INSERT INTO {} ({}) VALUES ({}); ",
                                        f.keep.empty() ? keep : f.keep, table, names, values);
  std::vector<Value> params{upTo};
  std::string where = fmt::format("{} <= :upTo", quote_ident(f.id));
  if (!f.only.empty()) {
    where += fmt::format(" AND {} = :oneOf", quote_ident(f.only));
    params.emplace_back(f.onlyValue);
  }
  // Rows (A,2), (A,3), (B,4): the third row writes A with 5 and resets, the write after the loop
  // adds B with 4, and folded is 3, the rows read rather than written.
  const std::string sql = fmt::format(
      "EXECUTE BLOCK (upTo BIGINT = ?{0}) RETURNS (folded BIGINT) AS {1}DECLARE started BOOLEAN = FALSE; BEGIN "
      "folded = 0; FOR SELECT {2} FROM {3} WHERE {4} ORDER BY {5} INTO {6} AS CURSOR c DO BEGIN "
      "IF (NOT started OR {7}) THEN BEGIN {8}{9} started = TRUE; END {10} "
      "DELETE FROM {3} WHERE CURRENT OF c; folded = folded + 1; END {8}SUSPEND; END",
      f.only.empty() ? "" : ", oneOf BIGINT = ?", declare, columns, table, where, order, into, changed, write, reset,
      add);
  const auto row = tx.query_row(ctx, sql, params);
  return row ? row->get_int64(0) : 0;
}

}  // namespace qorvan::db
