/*
 * Packs the cards' labels, their two orders and the log rows into one byte string and keeps it in
 * a single table row with id 1. Storing packs and then upserts that row; reading selects it by
 * epoch and unpacks it, so the two directions have to handle the same fields in the same order.
 * The state query reads only the two number columns and leaves the packed value alone. The table
 * has to be made before a store, while both reads take its absence as no copy.
 */
#include "ledger/trial_label_copy.hpp"

#include <algorithm>
#include <string_view>

#include "core/error.hpp"
#include "db/error.hpp"
#include "handler/kept_counts.hpp"

namespace qorvan::ledger {
namespace {

constexpr const char* kCopyDDL =
    "CREATE TABLE \"trialCardLabelCopy\" (\"trialCardLabelCopyId\" INTEGER NOT NULL PRIMARY KEY, "
    "\"trialCardLabelCopyEpoch\" BIGINT, \"trialCardLabelCopyLogged\" INTEGER, "
    "\"trialCardLabelCopyData\" BLOB SUB_TYPE BINARY)";

// The form's first byte: a copy packed otherwise (or ordered by another rule
// of lowering) is not read, and the next whole read stores it anew.
constexpr char kForm = 1;

// Writes seven bits a byte, lowest first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void putVar(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(char(v | 0x80));
    v >>= 7;
  }
  out.push_back(char(v));
}
// Folds the sign into the lowest bit so that small negative steps stay short: -1 becomes 1, 1
// becomes 2, -3 becomes 5.
void putSigned(std::string& out, int64_t v) { putVar(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63)); }
void putText(std::string& out, const std::string& s) {
  putVar(out, s.size());
  out.append(s);
}

// A failed read sets bad, which stays set, and yields 0 or an empty text, so callers may read on
// and test bad later. The position never passes the end of the input.
struct Reader {
  std::string_view in;
  size_t at = 0;
  bool bad = false;
  uint64_t var() {
    uint64_t v = 0;
    // Ten bytes at most, the last at shift 63; a longer run, or input that ends midway, is bad.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= in.size()) break;
      const auto b = static_cast<unsigned char>(in[at++]);
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    bad = true;
    return 0;
  }
  int64_t signedVar() {
    const uint64_t u = var();
    return int64_t(u >> 1) ^ -int64_t(u & 1);
  }
  // A count of items of at least one byte each, bounded by the bytes left.
  size_t count() {
    // Without this bound a damaged count would reach reserve as a huge size, or carry text past
    // the end.
    const uint64_t n = var();
    if (n > in.size() - at) bad = true;
    return bad ? 0 : size_t(n);
  }
  std::string text() {
    const size_t n = count();
    std::string s(in.substr(at, n));
    at += n;
    return s;
  }
};

}  // namespace

std::string packTrialLabelCopy(const TrialLabelCopy& c) {
  std::string out;
  // Only an estimate for the reserve; a wrong one costs a reallocation.
  size_t size = 16 + 8 * c.ids.size() + 6 * c.logged.size();
  for (const auto& [code, txt] : c.labels) size += code.size() + txt.size() + 2;
  out.reserve(size);
  out.push_back(kForm);
  putVar(out, c.ids.size());
  int64_t last = 0;
  for (size_t i = 0; i < c.ids.size(); ++i) {
    // Ids go out as steps from the one before: 100, 103, 110 are stored as 100, 3, 7.
    putSigned(out, c.ids[i] - last);
    last = c.ids[i];
    putText(out, c.labels[i].first);
    putText(out, c.labels[i].second);
  }
  // Each order as positions among ids.
  for (const auto& ordered : c.ordered) {
    // The search needs ids ascending and holding each card. With ids 10, 20, 30 the order 30, 10
    // is stored as 2, 0.
    putVar(out, ordered.size());
    for (const int64_t card : ordered)
      putVar(out, uint64_t(std::lower_bound(c.ids.begin(), c.ids.end(), card) - c.ids.begin()));
  }
  putVar(out, c.logged.size());
  last = 0;
  for (const auto& [id, card] : c.logged) {
    putSigned(out, id - last);
    last = id;
    putSigned(out, card);
  }
  return out;
}

// The epoch is not in the bytes; the caller names the one the value was stored under.
std::optional<TrialLabelCopy> unpackTrialLabelCopy(const std::string& packed, int64_t epoch) {
  if (packed.empty() || packed[0] != kForm) return std::nullopt;
  Reader r{packed, 1};
  TrialLabelCopy c;
  c.epoch = epoch;
  const size_t n = r.count();
  c.ids.reserve(n);
  c.labels.reserve(n);
  int64_t last = 0;
  for (size_t i = 0; i < n && !r.bad; ++i) {
    last += r.signedVar();
    // Ids that do not rise strictly are refused, because packing again searches them by halves.
    if (!c.ids.empty() && last <= c.ids.back()) return std::nullopt;
    c.ids.push_back(last);
    // Read into a local first: C++ leaves the order of evaluating arguments open, and the code
    // lies before the name.
    std::string code = r.text();
    c.labels.emplace_back(std::move(code), r.text());
  }
  for (auto& ordered : c.ordered) {
    const size_t m = r.count();
    if (m > n) return std::nullopt;
    ordered.reserve(m);
    for (size_t i = 0; i < m && !r.bad; ++i) {
      const uint64_t at = r.var();
      if (at >= n) return std::nullopt;
      ordered.push_back(c.ids[size_t(at)]);
    }
  }
  const size_t logged = r.count();
  c.logged.reserve(logged);
  last = 0;
  for (size_t i = 0; i < logged && !r.bad; ++i) {
    last += r.signedVar();
    c.logged.emplace_back(last, r.signedVar());
  }
  // Leftover bytes count as damage too, so a value is taken whole or not at all.
  if (r.bad || r.at != packed.size()) return std::nullopt;
  return c;
}

void ensureTrialLabelCopyTable(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::createCountTable(ctx, db, "trialCardLabelCopy", kCopyDDL);
}

std::optional<TrialLabelCopy> readTrialLabelCopy(const core::Context& ctx, db::Tx& tx, int64_t epoch) {
  std::optional<db::Row> row;
  try {
    row = tx.query_row(ctx,
                       "SELECT \"trialCardLabelCopyData\" FROM \"trialCardLabelCopy\" WHERE "
                       "\"trialCardLabelCopyId\" = 1 AND \"trialCardLabelCopyEpoch\" = ?",
                       {epoch});
  } catch (const core::Error& e) {
    // Only an unknown table means no copy; when ctx itself reports an error, or for other
    // failures, the exception goes on.
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return std::nullopt;
  }
  if (!row || row->is_null(0)) return std::nullopt;
  return unpackTrialLabelCopy(std::move(*row).take_string(0), epoch);
}

std::optional<std::pair<int64_t, size_t>> storedTrialLabelCopyState(const core::Context& ctx,
                                                                    const std::shared_ptr<db::Database>& db) {
  auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
  std::optional<db::Row> row;
  try {
    row = tx.query_row(ctx,
                       "SELECT \"trialCardLabelCopyEpoch\", \"trialCardLabelCopyLogged\" FROM "
                       "\"trialCardLabelCopy\" WHERE \"trialCardLabelCopyId\" = 1");
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
  }
  tx.commit();
  if (!row) return std::nullopt;
  return std::pair{row->opt_int64(0).value_or(0), size_t(row->opt_int64(1).value_or(0))};
}

bool storeTrialLabelCopy(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const TrialLabelCopy& c) {
  const std::string packed = packTrialLabelCopy(c);
  auto tx = db->begin(ctx, db::TxOptions::read_write());
  try {
    // Matching on the fixed id replaces the row instead of adding a second one.
    tx.exec(ctx,
            "UPDATE OR INSERT INTO \"trialCardLabelCopy\" (\"trialCardLabelCopyId\", \"trialCardLabelCopyEpoch\", "
            "\"trialCardLabelCopyLogged\", \"trialCardLabelCopyData\") VALUES (1, ?, ?, ?) MATCHING "
            "(\"trialCardLabelCopyId\")",
            {c.epoch, int64_t(c.logged.size()), packed});
    tx.commit();
  } catch (const core::Error& e) {
    // Two first writers can both try to insert id 1, so a unique violation counts as a lost race
    // just like a lock conflict.
    if (!ctx.err().empty() || !(db::is_lock_conflict(e) || db::is_unique_violation(e))) throw;
    return false;
  }
  return true;
}

}  // namespace qorvan::ledger
