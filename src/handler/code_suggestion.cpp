/*
 * Proposes the next free code of a prefixed table, tests codes before a write and inserts rows
 * under a suggested code. One PrefixedCodeSpec drives all of it: the highest number among the live
 * codes is read first, then candidates above it are tested one by one against the live rows. The
 * computed index and the read that uses it take their SQL from the same function, because the
 * database matches such an index by its expression. The route handler runs the schema step before
 * it opens a read, and the insert takes the table's write turn before it asks for a suggestion.
 */
#include "handler/code_suggestion.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/refused_insert.hpp"
#include "db/schema.hpp"
#include "handler/work.hpp"
#include "http/app.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {

// For "bed" and "BED" the columns are bedId, bedCode and bedIsDeleted. NextCodeIndexed keeps its
// default of false, so suggestions scan the live codes unless the owner sets it.
PrefixedCodeSpec codeSpec(std::string_view table, std::string_view prefix) {
  std::string t(table);
  return PrefixedCodeSpec{t, t + "Id", t + "Code", t + "IsDeleted", std::string(prefix)};
}

namespace {

// Each candidate costs one COUNT query, so this also bounds the queries of a single suggestion.
constexpr int64_t kMaxCandidates = 5000;

// Changes the bytes a to z alone; multi-byte UTF-8 letters keep their bytes and length.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// The printed prefix of a complete entry; "invalidType" otherwise.
std::string checkedPrefix(const PrefixedCodeSpec& entry) {
  std::string prefix(core::trim_space(upperASCII(entry.Prefix)));
  if (prefix.empty() || entry.Table.empty() || entry.CodeColumn.empty() || entry.IDColumn.empty() ||
      entry.DeletedColumn.empty()) {
    throw core::Error::coded(codes::kInvalidType);
  }
  return prefix;
}

// Three digits is a minimum, not a limit: 7 gives BED-007 and 1234 gives BED-1234.
std::string formatCode(std::string_view prefix, int64_t n) { return fmt::format("{}-{:03d}", prefix, n); }

// A NULL code is read as empty text, which numberAfter then rejects because it lacks the prefix.
std::string liveCodesSQL(const PrefixedCodeSpec& s) {
  return fmt::format("SELECT COALESCE({}, '') AS \"code\" FROM {} WHERE {} IS DISTINCT FROM TRUE",
                     db::quote_ident(s.CodeColumn), db::quote_ident(s.Table), db::quote_ident(s.DeletedColumn));
}

// The greatest 64-bit value serves as a marker: a number of up to 18 digits stays below it, so the
// two kinds of row cannot be confused.
constexpr std::string_view kOddCode = "9223372036854775807";

// A code's number for the greatest, as one expression over the row that a
// descending index carries: a live "<prefix>-<up to 18 digits>" as written
// gives its number; every other live code holding the prefix and hyphen in
// any letter case gives kOddCode, and the rule of numberAfter decides for
// those few in code; the rest NULL.
std::string nextCodeValueSQL(const PrefixedCodeSpec& s, const std::string& head) {
  // The prefix is written into the SQL as a literal because an index definition takes no
  // parameters; doubling each apostrophe keeps it inside the quotes.
  std::string literal;
  for (char ch : head) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
  const std::string c = db::quote_ident(s.CodeColumn);
  const std::string live = db::quote_ident(s.DeletedColumn) + " IS DISTINCT FROM TRUE";
  // SUBSTRING counts characters from 1, hence rune_count rather than the byte size: "BED-" has 4,
  // so the digits start at 5.
  const std::string digits = fmt::format("SUBSTRING({} FROM {})", c, core::text::rune_count(head) + 1);
  // BED-012 gives 12, while bed-7 gives kOddCode. CONTAINING also matches the text further inside
  // a code, as in XBED-7, which numberAfter later discards. The first branch limits the tail to 18
  // digits, so its cast cannot overflow.
  return fmt::format(
      "CASE WHEN {0} AND {1} STARTING WITH '{2}' AND {3} SIMILAR TO '[0-9]{{1,18}}' THEN CAST({3} AS BIGINT) "
      "WHEN {0} AND {1} CONTAINING '{2}' THEN {4} END",
      live, c, literal, digits, kOddCode);
}

std::string nextCodeIndexName(const PrefixedCodeSpec& s) { return "IX_" + s.Table + "_nextCode"; }

// VARCHAR(8191) is the longest UTF8 text a parameter can carry.
std::string takenCountSQL(const PrefixedCodeSpec& s) {
  // The parameters are the code, then the excluded id. The SQL trims the column but not the
  // parameter, so callers pass the code trimmed.
  return fmt::format(
      "SELECT COUNT(*) AS \"n\" FROM {} WHERE {} IS DISTINCT FROM TRUE AND LOWER(TRIM({})) = "
      "LOWER(CAST(? AS VARCHAR(8191))) AND {} <> ?",
      db::quote_ident(s.Table), db::quote_ident(s.DeletedColumn), db::quote_ident(s.CodeColumn),
      db::quote_ident(s.IDColumn));
}

bool codeTaken(const core::Context& ctx, db::Tx& q, const std::string& sql, std::string_view trimmedCode,
               int64_t excludeID) {
  auto row = q.query_row(ctx, sql, {std::string(trimmedCode), excludeID});
  return row && row->get_int64("n") > 0;
}

// The number after head in an upper-cased trimmed code, when the rest is a
// signed decimal integer within 64 bits.
std::optional<int64_t> numberAfter(std::string_view code, std::string_view head) {
  // Both arguments must already be upper case. With the head "BED-", BED-012 gives 12 and BED-12A
  // gives nothing.
  if (code.substr(0, head.size()) != head) return std::nullopt;
  return core::text::parse_int64(code.substr(head.size()));
}

}  // namespace

std::string suggestPrefixedCode(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, int64_t excludeID) {
  const std::string prefix = checkedPrefix(entry);
  const std::string head = prefix + "-";

  // Starting at 0 makes an empty table yield number 1 and keeps negative numbers from counting.
  int64_t highest = 0;
  auto take = [&](db::Rows rows) {
    while (rows.next()) {
      std::string code(core::trim_space(upperASCII(rows.get_string("code"))));
      if (auto n = numberAfter(code, head); n && *n > highest) highest = *n;
    }
  };
  // Two reads replace the scan. The first fetches the codes marked kOddCode and parses them here;
  // the second takes the top ordinary value from the descending index. With BED-012 and bed-040
  // live they find 40 and 12, so the highest is 40.
  if (entry.NextCodeIndexed) {
    const std::string value = nextCodeValueSQL(entry, head);
    const std::string table = db::quote_ident(entry.Table);
    take(tx.query(ctx, fmt::format("SELECT COALESCE({}, '') AS \"code\" FROM {} WHERE {} = {}",
                                   db::quote_ident(entry.CodeColumn), table, value, kOddCode)));
    auto top = tx.query_row(ctx, fmt::format("SELECT FIRST 1 {0} FROM {1} WHERE {0} < {2} ORDER BY {0} DESC", value,
                                             table, kOddCode));
    if (top && !top->is_null(0) && top->get_int64(0) > highest) highest = top->get_int64(0);
  } else {
    take(tx.query(ctx, liveCodesSQL(entry)));
  }

  // Stop at the top of the 64-bit range rather than wrap into negatives.
  const int64_t last = highest > std::numeric_limits<int64_t>::max() - kMaxCandidates
                           ? std::numeric_limits<int64_t>::max()
                           : highest + kMaxCandidates;
  const std::string sql = takenCountSQL(entry);
  // The bound is tested before the increment, so n cannot overflow; a highest number already at
  // the maximum skips the loop and throws. A candidate can be taken although it lies above the
  // highest, since LOWER in the database may fold letters that upperASCII leaves alone. The
  // excluded row still counts towards the highest: when it holds BED-012 as the top code, the
  // proposal is BED-013.
  for (int64_t n = highest; n < last;) {
    ++n;
    std::string candidate = formatCode(prefix, n);
    if (!codeTaken(ctx, tx, sql, candidate, excludeID)) return candidate;
  }
  throw core::Error::coded(codes::kCodeExists);
}

// The index name and SQL are built inside the try as well, since an incomplete entry or a failed
// allocation would otherwise leave a noexcept function and end the process.
void ensureNextCodeIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                         const PrefixedCodeSpec& entry) noexcept {
  try {
    const std::string index = nextCodeIndexName(entry);
    db::ensureIndexOncePerDatabase(ctx, db, index, entry.Table,
                                   "CREATE DESCENDING INDEX " + db::quote_ident(index) + " ON " +
                                       db::quote_ident(entry.Table) + " COMPUTED BY (" +
                                       nextCodeValueSQL(entry, checkedPrefix(entry) + "-") + ")");
  } catch (const std::exception&) {
    // not made: the suggestion reads without it
  }
}

bool entityCodeExists(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, std::string_view code,
                      int64_t excludeID) {
  std::string_view trimmed = core::trim_space(code);
  if (trimmed.empty()) return false;
  return codeTaken(ctx, tx, takenCountSQL(entry), trimmed, excludeID);
}

void rejectIfCodeExists(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry, std::string_view code,
                        int64_t excludeID) {
  if (entityCodeExists(ctx, tx, entry, code, excludeID)) throw core::Error::coded(codes::kCodeExists);
}

LiveUnique liveCodeRule(const PrefixedCodeSpec& entry, int status) {
  // This calls the overload taking column names, not itself. "LOWER" matches the letter-case rule
  // of takenCountSQL.
  LiveUnique rule = liveCodeRule(entry.Table, entry.CodeColumn, entry.DeletedColumn, "LOWER");
  rule.Status = status;
  return rule;
}

int64_t insertUnderSuggestedCode(const core::Context& ctx, db::Tx& tx, const PrefixedCodeSpec& entry,
                                 const LiveUnique& rule, const std::function<int64_t(const std::string&)>& insert) {
  // The turn comes before the first read, so that writers which also take it cannot slip between
  // the suggestion and the insert.
  takeLiveWriteTurn(tx, {&rule});
  const std::string prefix = checkedPrefix(entry);
  const std::string head = prefix + "-";
  int64_t last = 0;
  for (int attempt = 1;; ++attempt) {
    std::string code = suggestPrefixedCode(ctx, tx, entry, 0);
    int64_t n = numberAfter(code, head).value_or(0);
    // The transaction may not see the row that caused the clash and can suggest the same number
    // again. If 13 was refused and 13 comes back, 14 is tried; if 20 comes back, it is used as it
    // is.
    if (attempt > 1 && n <= last) {
      n = last + 1;
      code = formatCode(prefix, n);
    }
    last = n;
    try {
      return insert(code);
    } catch (const std::exception& e) {
      // Only a clash on the rule's own index is retried. Any other failure, or a clash on the
      // eighth attempt, goes to the caller.
      if (attempt < kSuggestedCodeAttempts && db::is_unique_violation_of(e, rule.Index)) {
        db::dropRefusedInsert(ctx, tx, entry.Table, entry.CodeColumn, code);
        continue;
      }
      // When this call returns without throwing, the bare throw passes on the original exception.
      rethrowLiveDuplicate(e, {&rule});
      throw;
    }
  }
}

int64_t parseSuggestExcludeID(const http::Request& req) {
  std::string raw = req.query_param("excludeId").value_or("");
  // The fault tells a number that is too large from text that is no number, which get different
  // answers below.
  core::text::IntFault fault{};
  if (auto id = core::text::parse_int64(core::trim_space(raw), &fault)) return *id < 0 ? 0 : *id;
  // Too large: the top of the range when positive, none when negative.
  if (fault == core::text::IntFault::Range && !core::trim_space(raw).starts_with('-')) {
    return std::numeric_limits<int64_t>::max();
  }
  return 0;
}

void respondSuggestedCode(http::Ctx& c, const std::string& code, const std::exception* err) {
  if (!err) return c.json(200, {{"status", "ok"}, {"code", code}});
  // A core::Error keeps its own code; any other exception is wrapped by its message first.
  const auto* e = dynamic_cast<const core::Error*>(err);
  http::replyError(c, core::Error::brief(e ? *e : core::Error(err->what())));
}

http::Handler makeSuggestCodeHandler(EnsureFn ensure, PrefixedCodeSpec entry) {
  // The closure owns the routine and the entry, so it does not depend on the caller's objects.
  // Each request gets its own Work.
  return [ensure = std::move(ensure), entry = std::move(entry)](http::Ctx& c) {
    Work w(c);
    if (ensure) w.ensure(ensure);
    const int64_t excludeID = parseSuggestExcludeID(c.req());
    std::string code = withoutDetail([&] {
      if (!ensure) {
        // Without the owner's schema routine a table nobody created holds
        // no code, and it is not ours to create.
        std::string prefix = checkedPrefix(entry);
        // The entry is checked first, so an incomplete one fails even when its table is absent. A
        // missing "bed" table answers BED-001.
        if (!db::tableExists(w.ctx(), w.db(), entry.Table)) return formatCode(prefix, 1);
      }
      return w.read([&](db::Tx& tx) { return suggestPrefixedCode(w.ctx(), tx, entry, excludeID); });
    });
    respondSuggestedCode(c, code, nullptr);
  };
}

}  // namespace qorvan::handler
