#include "auth/user_id_pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>

#include "db/ensure_once.hpp"
#include "db/id_list.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"

namespace qorvan::auth {
namespace {

// A block holds the ids sharing all bits but the lowest: a page walks at
// most one block's users before its first row.
constexpr int kBlockBits = 10;
static_assert(int64_t{1} << kBlockBits == kUserIdBlockIds);
// Ids named in one walk: a search held by more rows reads as before.
constexpr size_t kNamedIdsAtMost = 32;

handler::KeptCount blockCount(std::string list, std::string idKey) {
  return {.list = std::move(list),
          .table = "user",
          .counted = "{0}.\"userIsDeleted\" IS DISTINCT FROM TRUE",
          .idKey = std::move(idKey),
          .textKey = "userIdBlock",
          // Zero-padded, so that the texts sort as the blocks do.
          .textKeySQL = fmt::format("LPAD(CAST(BIN_SHR({{0}}.\"userId\", {}) AS VARCHAR(19)), 19, '0')", kBlockBits),
          .textKeyColumns = {"userId"}};
}

const std::vector<std::pair<std::string, handler::KeptCount>>& columnCounts() {
  static const std::vector<std::pair<std::string, handler::KeptCount>> counts{
      {"userBranchId", blockCount("userIdBlockBranch", "userBranchId")},
      {"userRoleId", blockCount("userIdBlockRole", "userRoleId")},
      {"userDepartmentId", blockCount("userIdBlockDepartment", "userDepartmentId")}};
  return counts;
}

// The users per block, ascending; nullopt before the base.
std::optional<std::map<int64_t, int64_t>> blocksOf(const core::Context& ctx, db::Tx& tx, const handler::KeptCount& k,
                                                   std::optional<int64_t> id, bool* due) {
  const auto rows = handler::keptCountsByTextTx(ctx, db::Querier(tx), k, due, id);
  if (!rows) return std::nullopt;
  std::map<int64_t, int64_t> out;
  for (const auto& [text, n] : *rows) {
    int64_t block = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), block).ec != std::errc())
      return std::nullopt;
    out[block] += n;
  }
  return out;
}

// Where positions skip.. skip+take fall: the ids [lo, hi) of the blocks
// they span, and the page's first row's place among the block's own rows
// in the walk's order. None past the end.
struct Span {
  int64_t lo = 0, hi = 0, offset = 0;
};
std::optional<Span> spanOf(const std::map<int64_t, int64_t>& blocks, int64_t skip, int64_t take, bool desc) {
  std::optional<int64_t> first, last;
  int64_t before = 0, offset = 0;
  const int64_t end = skip + std::max<int64_t>(take, 1) - 1;
  const auto visit = [&](int64_t block, int64_t n) {
    if (n <= 0) return false;
    if (!first && before + n > skip) {
      first = block;
      offset = skip - before;
    }
    if (first && before + n > end) {
      last = block;
      return true;
    }
    before += n;
    last = block;
    return false;
  };
  if (desc) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
      if (visit(it->first, it->second)) break;
  } else {
    for (const auto& [block, n] : blocks)
      if (visit(block, n)) break;
  }
  if (!first) return std::nullopt;
  const int64_t a = std::min(*first, *last), b = std::max(*first, *last);
  return Span{.lo = a << kBlockBits, .hi = (b + 1) << kBlockBits, .offset = offset};
}

constexpr const char* kLive = "u.\"userIsDeleted\" IS DISTINCT FROM TRUE";

}  // namespace

const handler::KeptCount& userIdBlockCount() {
  static const handler::KeptCount k = blockCount("userIdBlock", "");
  return k;
}

const handler::KeptCount* userIdBlockCountOf(const std::string& userColumn) {
  for (const auto& [column, k] : columnCounts())
    if (column == userColumn) return &k;
  return nullptr;
}

void ensureUserIdBlocks(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // No wait for older writers: until a settle in the background writes
  // the bases, pages walk from the start as before. Each base reads every
  // user once (seconds over a hundred thousand): the server's start-up
  // makes them, before it listens.
  handler::ensureKeptCount(ctx, db, userIdBlockCount(), std::chrono::seconds(0));
  for (const auto& [column, k] : columnCounts()) handler::ensureKeptCount(ctx, db, k, std::chrono::seconds(0));
}

void settleUserIdBlocksLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                             const std::shared_ptr<db::Database>& db) {
  handler::settleKeptCountLater(ctx, tasks, db, userIdBlockCount());
  for (const auto& [column, k] : columnCounts()) handler::settleKeptCountLater(ctx, tasks, db, k);
}

std::optional<std::vector<int64_t>> userIdsAtTx(const core::Context& ctx, db::Tx& tx, int64_t skip, int64_t take,
                                                bool desc, bool* due) {
  const auto blocks = blocksOf(ctx, tx, userIdBlockCount(), std::nullopt, due);
  if (!blocks) return std::nullopt;
  std::vector<int64_t> ids;
  const auto span = spanOf(*blocks, skip, take, desc);
  if (!span || take <= 0) return ids;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? u.\"userId\" FROM \"user\" u WHERE u.\"userId\" >= ? AND "
                                     "u.\"userId\" < ? AND {} ORDER BY u.\"userId\" {}",
                                     kLive, desc ? "DESC" : "ASC"),
                         {take, span->offset, span->lo, span->hi});
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

std::optional<std::vector<int64_t>> userIdsAtAmongTx(const core::Context& ctx, db::Tx& tx,
                                                     const std::string& userColumn, const std::vector<int64_t>& ids,
                                                     const std::vector<int64_t>& others, int64_t skip, int64_t take,
                                                     bool desc, bool* due) {
  const handler::KeptCount* k = userIdBlockCountOf(userColumn);
  if (!k || ids.empty() || ids.size() > kNamedIdsAtMost) return std::nullopt;
  std::map<int64_t, int64_t> blocks;
  for (const int64_t id : ids) {
    const auto of = blocksOf(ctx, tx, *k, id, due);
    if (!of) return std::nullopt;
    for (const auto& [block, n] : *of) blocks[block] += n;
  }
  for (const int64_t id : others) ++blocks[id >> kBlockBits];
  std::vector<int64_t> page;
  const auto span = spanOf(blocks, skip, take, desc);
  if (!span || take <= 0) return page;
  // The named users of the span from its walk's start, merged with the
  // others there: the page is the merge's rows from the offset on. Within a
  // span of a block or two the walk goes down the ids (+ 0: not the
  // column's index, which would read every user of those rows); a wider
  // one, of users few among the others, reads them by the column's index.
  std::vector<db::Value> args{span->offset + take, span->lo, span->hi};
  args.insert(args.end(), ids.begin(), ids.end());
  std::vector<int64_t> named;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? u.\"userId\" FROM \"user\" u WHERE u.\"userId\" >= ? AND "
                                     "u.\"userId\" < ? AND {} AND u.{}{} IN ({}) ORDER BY u.\"userId\" {}",
                                     kLive, db::quote_ident(userColumn),
                                     span->hi - span->lo > 2 * kUserIdBlockIds ? "" : " + 0",
                                     db::placeholders(ids.size()), desc ? "DESC" : "ASC"),
                         args);
       r.next();)
    named.push_back(r.get_int64(0));
  std::vector<int64_t> near(std::lower_bound(others.begin(), others.end(), span->lo),
                            std::lower_bound(others.begin(), others.end(), span->hi));
  if (desc) std::reverse(near.begin(), near.end());
  std::vector<int64_t> merged;
  merged.reserve(named.size() + near.size());
  if (desc) {
    std::merge(named.begin(), named.end(), near.begin(), near.end(), std::back_inserter(merged), std::greater<>());
  } else {
    std::merge(named.begin(), named.end(), near.begin(), near.end(), std::back_inserter(merged));
  }
  const auto from = std::min<size_t>(static_cast<size_t>(span->offset), merged.size());
  const auto to = std::min<size_t>(from + static_cast<size_t>(take), merged.size());
  return std::vector<int64_t>(merged.begin() + static_cast<std::ptrdiff_t>(from),
                              merged.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace qorvan::auth
