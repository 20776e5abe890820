/*
 * Keeps one memo per table in the transaction, mapping ids to the live row read or to a known
 * absence. The bulk read and the single store fill it; the lookup answers from it when the id and
 * the columns are covered, and otherwise runs its own statement without storing the result.
 * Writers compare the column list as text, readers compare it name by name.
 */
#include "db/row_memo.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"

namespace qorvan::db {
namespace {

constexpr int64_t kMaxInteger = 2147483647;

struct TableMemo {
  std::string columns;
  std::set<std::string, std::less<>> names;
  std::map<int64_t, std::optional<Row>> rows;  // nullopt: no live row
};

std::string memoKey(std::string_view table) { return "liveRows\x1f" + std::string(table); }

// The names of a column list as code writes it: "\"a\", \"b\"".
std::set<std::string, std::less<>> columnNames(std::string_view columns) {
  std::set<std::string, std::less<>> out;
  size_t p = 0;
  // The bound lets a last pass see an empty rest, which is dropped as an empty name. For "a", "b"
  // (8 characters) the commas split at 3 and 8, and p = 9 ends the loop.
  while (p <= columns.size()) {
    size_t q = columns.find(',', p);
    if (q == std::string_view::npos) q = columns.size();
    std::string_view c = core::text::trim_space(columns.substr(p, q - p));
    if (c.size() >= 2 && c.front() == '"' && c.back() == '"') c = c.substr(1, c.size() - 2);
    if (!c.empty()) out.emplace(c);
    p = q + 1;
  }
  return out;
}

bool storable(int64_t id) { return id > 0 && id <= kMaxInteger; }

// The key comes first under the alias memoId, so callers read the other columns by name, not by
// position. IS DISTINCT FROM TRUE counts a row whose deleted flag is NULL as live.
std::string selectSQL(std::string_view table, std::string_view columns, std::string_view where) {
  const std::string t(table);
  return "SELECT " + quote_ident(t + "Id") + " AS \"memoId\", " + std::string(columns) + " FROM " + quote_ident(t) +
         " WHERE " + std::string(where) + " AND " + quote_ident(t + "IsDeleted") + " IS DISTINCT FROM TRUE";
}

}  // namespace

void memoLiveRows(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view columns,
                  std::span<const int64_t> ids) {
  std::vector<int64_t> wanted;
  std::set<int64_t> seen;
  auto memo = std::static_pointer_cast<TableMemo>(tx.memo(memoKey(table)));
  // The same columns in another order or spacing count as different here, and the memo is then
  // built anew.
  if (memo && memo->columns != columns) memo = nullptr;
  for (int64_t id : ids) {
    if (!storable(id) || !seen.insert(id).second) continue;
    if (memo && memo->rows.contains(id)) continue;
    wanted.push_back(id);
  }
  if (wanted.empty()) return;
  if (!memo) {
    memo = std::make_shared<TableMemo>();
    memo->columns = std::string(columns);
    memo->names = columnNames(columns);
  }
  const std::string sql = selectSQL(table, columns, quote_ident(std::string(table) + "Id") + " IN ({ids})");
  Rows rows = query_id_list(tx, ctx, sql, wanted);
  // Runs only after the query has succeeded, so a failed read leaves no false absences. Each
  // wanted id is first marked absent, then the rows that came back overwrite their marks.
  for (int64_t id : wanted) memo->rows[id] = std::nullopt;
  while (rows.next()) memo->rows[rows.get_int64("memoId")] = rows.row();
  tx.set_memo(memoKey(table), memo);
}

void memoLiveRow(Tx& tx, std::string_view table, std::string_view columns, int64_t id, std::optional<Row> row) {
  if (!storable(id)) return;
  auto memo = std::static_pointer_cast<TableMemo>(tx.memo(memoKey(table)));
  if (!memo || memo->columns != columns) {
    memo = std::make_shared<TableMemo>();
    memo->columns = std::string(columns);
    memo->names = columnNames(columns);
    tx.set_memo(memoKey(table), memo);
  }
  memo->rows[id] = std::move(row);
}

bool memoHolds(Tx& tx, std::string_view table, std::string_view columns, std::span<const int64_t> ids) {
  auto memo = std::static_pointer_cast<TableMemo>(tx.memo(memoKey(table)));
  if (!memo) return false;
  for (const auto& n : columnNames(columns)) {
    if (!memo->names.contains(n)) return false;
  }
  for (int64_t id : ids) {
    // An id out of range gives false, although liveRowOf would answer it without a statement.
    if (!storable(id) || !memo->rows.contains(id)) return false;
  }
  return true;
}

std::optional<Row> liveRowOf(const core::Context& ctx, Tx& tx, std::string_view table, std::string_view columns,
                             int64_t id) {
  if (!storable(id)) return std::nullopt;
  if (auto memo = std::static_pointer_cast<TableMemo>(tx.memo(memoKey(table)))) {
    auto it = memo->rows.find(id);
    if (it != memo->rows.end()) {
      bool covered = true;
      // A memo of "a", "b" also answers a request for "a" alone; the row handed back then carries
      // the extra columns too.
      for (const auto& n : columnNames(columns)) covered = covered && memo->names.contains(n);
      if (covered) return it->second;
    }
  }
  return tx.query_row(ctx, selectSQL(table, columns, quote_ident(std::string(table) + "Id") + " = ?"), {id});
}

}  // namespace qorvan::db
