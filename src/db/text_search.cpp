#include "db/text_search.hpp"
#include "db/text_search_owners.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/handle_identity.hpp"
#include "db/names.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "db/settled_ids.hpp"

namespace qorvan::db {
namespace {

constexpr int kMarkerKind = -1;

std::string col(const TextSearchIndex& x, std::string_view suffix) {
  return quote_ident(x.table + std::string(suffix));
}

std::string triggerName(const TextSearchIndex& x, size_t kind) { return fmt::format("{}_{}", x.table, kind); }

// The sources as a text, hashed into the marker: another set of sources or
// another key length indexes again.
int64_t sourcesVersion(const TextSearchIndex& x) {
  std::string s = fmt::format("{}|{}", x.table, kTextSearchKeyChars);
  for (const auto& src : x.sources) {
    s += fmt::format("|{}.{}.{}", src.table, src.idColumn, src.ownerColumn);
    for (const auto& c : src.columns) s += "." + c;
  }
  return static_cast<int64_t>(fnv1a32(s) & 0x7fffffffu);
}

// PSQL that keeps one row per position of each text (NEW."col" or a
// variable's name), under source id `id` and owner `owner`.
std::string insertPositions(const TextSearchIndex& x, size_t kind, const std::vector<std::string>& texts,
                            std::string_view id, std::string_view owner) {
  // Inside a DML statement a variable takes its colon.
  auto inDML = [](std::string_view v) { return v.starts_with("NEW.") ? std::string(v) : ":" + std::string(v); };
  std::string out;
  for (const auto& t : texts) {
    out += fmt::format(
        "n = CHAR_LENGTH({0}); i = 1; "
        "WHILE (i <= n) DO BEGIN "
        "INSERT INTO {1} ({2}, {3}, {4}, {5}) VALUES ({6}, {7}, {8}, UPPER(SUBSTRING({10} FROM :i FOR {9}))); "
        "i = i + 1; END ",
        t, quote_ident(x.table), col(x, "Kind"), col(x, "SourceId"), col(x, "OwnerId"), col(x, "Text"), kind, inDML(id),
        inDML(owner), kTextSearchKeyChars, inDML(t));
  }
  return out;
}

std::string triggerDDL(const TextSearchIndex& x, size_t kind) {
  const TextSearchSource& s = x.sources[kind];
  const std::string id = quote_ident(s.idColumn), owner = quote_ident(s.ownerColumn);
  // An update that leaves the key, the owner and every text as they were
  // (byte for byte: "=" ignores trailing blanks) keeps its rows.
  std::string same = fmt::format("NEW.{0} = OLD.{0} AND NEW.{1} IS NOT DISTINCT FROM OLD.{1}", id, owner);
  std::vector<std::string> texts;
  for (const auto& c : s.columns) {
    const std::string q = quote_ident(c);
    same += fmt::format(
        " AND NEW.{0} IS NOT DISTINCT FROM OLD.{0} AND OCTET_LENGTH(NEW.{0}) IS NOT DISTINCT FROM "
        "OCTET_LENGTH(OLD.{0})",
        q);
    texts.push_back("NEW." + q);
  }
  return fmt::format(
      "CREATE OR ALTER TRIGGER {0} FOR {1} ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0 AS "
      "DECLARE i INTEGER; DECLARE n INTEGER; "
      "BEGIN "
      "IF (UPDATING) THEN BEGIN IF ({2}) THEN EXIT; END "
      "IF (NOT INSERTING) THEN DELETE FROM {3} WHERE {4} = {5} AND {6} = OLD.{7}; "
      "IF (NOT DELETING AND NEW.{8} IS NOT NULL) THEN BEGIN {9}END "
      "END",
      quote_ident(triggerName(x, kind)), quote_ident(s.table), same, quote_ident(x.table), col(x, "Kind"), kind,
      col(x, "SourceId"), id, owner, insertPositions(x, kind, texts, "NEW." + id, "NEW." + owner));
}

std::string backfillBlock(const TextSearchIndex& x, size_t kind) {
  const TextSearchSource& s = x.sources[kind];
  const std::string table = quote_ident(s.table);
  std::string decl = "DECLARE i INTEGER; DECLARE n INTEGER; DECLARE v_id BIGINT; DECLARE v_owner BIGINT; ";
  std::string select = fmt::format("{}, {}", quote_ident(s.idColumn), quote_ident(s.ownerColumn));
  std::string into = ":v_id, :v_owner";
  std::vector<std::string> texts;
  for (size_t c = 0; c < s.columns.size(); ++c) {
    decl += fmt::format("DECLARE v_{} TYPE OF COLUMN {}.{}; ", c, table, quote_ident(s.columns[c]));
    select += ", " + quote_ident(s.columns[c]);
    into += fmt::format(", :v_{}", c);
    texts.push_back(fmt::format("v_{}", c));
  }
  return fmt::format("EXECUTE BLOCK AS {} BEGIN FOR SELECT {} FROM {} WHERE {} IS NOT NULL INTO {} DO BEGIN {}END END",
                     decl, select, table, quote_ident(s.ownerColumn), into,
                     insertPositions(x, kind, texts, "v_id", "v_owner"));
}

// The marker of this set of sources and every trigger, in one read.
bool indexInPlace(const core::Context& ctx, const std::shared_ptr<Database>& db, const TextSearchIndex& x,
                  int64_t version) {
  std::string names;
  std::vector<Value> params{int64_t{kMarkerKind}, version};
  for (size_t k = 0; k < x.sources.size(); ++k) {
    names += k ? ", ?" : "?";
    params.emplace_back(shortName(triggerName(x, k)));
  }
  auto r = db->query_row(
      ctx,
      fmt::format("SELECT (SELECT COUNT(*) FROM {} WHERE {} = ? AND {} = ?), (SELECT COUNT(*) FROM RDB$TRIGGERS "
                  "WHERE TRIM(RDB$TRIGGER_NAME) IN ({}) AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) FROM RDB$DATABASE",
                  quote_ident(x.table), col(x, "Kind"), col(x, "SourceId"), names),
      params);
  return r && r->get_int64(0) > 0 && r->get_int64(1) == static_cast<int64_t>(x.sources.size());
}

constexpr std::string_view kEnsureKey = "ensureTextSearchIndex";

std::string textIndexDDL(const TextSearchIndex& x) {
  return fmt::format("CREATE INDEX {} ON {} ({})", quote_ident("IX_" + x.table + "_text"), quote_ident(x.table),
                     col(x, "Text"));
}
std::string sourceIndexDDL(const TextSearchIndex& x) {
  return fmt::format("CREATE INDEX {} ON {} ({}, {})", quote_ident("IX_" + x.table + "_source"), quote_ident(x.table),
                     col(x, "Kind"), col(x, "SourceId"));
}

// The indexes being filled in this process (database and table), whose
// triggers stand already.
std::mutex fillingMu;
std::set<std::string>& fillingNow() {
  static std::set<std::string> s;
  return s;
}

}  // namespace

void ensureTextSearchIndex(const core::Context& ctx, const std::shared_ptr<Database>& db, const TextSearchIndex& x) {
  const int64_t version = sourcesVersion(x);
  const std::string fillKey = handleIdentity(ctx, db) + "\n" + x.table;
  // Set while this call's triggers stand and its filling is to come.
  struct Filler {
    const std::string& key;
    bool mine = false;
    ~Filler() {
      if (!mine) return;
      std::lock_guard g(fillingMu);
      fillingNow().erase(key);
    }
  } filler{fillKey};
  bool indexesStand = false;
  {
    EnsureOnce once(ctx, db, kEnsureKey, x.table);
    if (once.done()) return;
    bool filling;
    {
      std::lock_guard g(fillingMu);
      filling = fillingNow().contains(fillKey);
    }
    if (filling) {
      // Another made the triggers and fills: this one waits for its end.
      once.leaveUnremembered();
    } else {
      if (!tableExists(ctx, db, x.table)) {
        try {
          db->exec_ddl(ctx, fmt::format("CREATE TABLE {} ({} SMALLINT NOT NULL, {} BIGINT NOT NULL, {} BIGINT, "
                                        "{} VARCHAR({}))",
                                        quote_ident(x.table), col(x, "Kind"), col(x, "SourceId"), col(x, "OwnerId"),
                                        col(x, "Text"), kTextSearchKeyChars));
        } catch (const std::exception& e) {
          if (!is_already_exists(e)) throw;
        }
      }
      // A table without its indexes yet (made now, or a first filling cut
      // short) is filled first and indexed after: building an index over
      // the filled rows takes a fraction of keeping it row by row.
      indexesStand = indexExists(ctx, db, "IX_" + x.table + "_text");
      if (indexesStand) {
        ensureCreateIndexFromDDL(ctx, db, textIndexDDL(x));
        ensureCreateIndexFromDDL(ctx, db, sourceIndexDDL(x));
        if (indexInPlace(ctx, db, x, version)) return;
      }
      // The triggers first, so that a row written while the rows already
      // there are read is indexed by one or the other (at worst by both:
      // the search reads distinct owners).
      for (size_t k = 0; k < x.sources.size(); ++k) db->exec_ddl(ctx, triggerDDL(x, k));
      {
        std::lock_guard g(fillingMu);
        fillingNow().insert(fillKey);
      }
      filler.mine = true;
      // The filling runs after the database's schema turn is given up: the
      // other schema steps of the requests meanwhile do not wait for it.
      once.leaveUnremembered();
    }
  }

  // One filling at a time in this process; whoever waited finds it done,
  // and a request whose time runs out while it waits fails as usual.
  static std::timed_mutex filling;
  std::unique_lock lk(filling, std::defer_lock);
  while (!lk.try_lock_for(std::chrono::milliseconds(50))) ctx.check();
  // This call's own filling was decided under the turn (the triggers it
  // made may have put a marker in place again); one that waited for
  // another's fills when that did not complete.
  if (filler.mine || !indexInPlace(ctx, db, x, version)) {
    if (!filler.mine) {
      // Another's filling did not complete: this one fills, under the
      // triggers it made.
      indexesStand = indexExists(ctx, db, "IX_" + x.table + "_text");
      std::lock_guard g(fillingMu);
      filler.mine = fillingNow().insert(fillKey).second;
    }
    // The filling runs to its end whatever the request's deadline: a large
    // table takes longer than a request may wait, and a filling cut short
    // would only start again with the next one.
    const core::Context bg = core::Context::background();
    const auto started = std::chrono::steady_clock::now();
    // A writer whose row went in before the triggers stood, and that commits
    // after the filling's snapshot is taken, would be indexed by neither:
    // the filling waits for every writer of the sources older than the
    // triggers.
    std::vector<std::string> sources;
    for (const auto& s : x.sources) sources.push_back(s.table);
    if (!waitForOlderWritersOf(bg, db, sources, std::chrono::seconds(60)))
      core::log_warn("text index {}: writers older than its triggers still run; filled without waiting longer", x.table);
    Tx tx = db->begin(bg);
    tx.exec(bg, "DELETE FROM " + quote_ident(x.table));
    for (size_t k = 0; k < x.sources.size(); ++k) tx.exec(bg, backfillBlock(x, k));
    const std::string marker =
        fmt::format("INSERT INTO {} ({}, {}) VALUES (?, ?)", quote_ident(x.table), col(x, "Kind"), col(x, "SourceId"));
    // The marker comes once the indexes stand: a reader that finds it
    // reads the rows through them.
    if (indexesStand) tx.exec(bg, marker, {int64_t{kMarkerKind}, version});
    tx.commit();
    if (!indexesStand) {
      ensureCreateIndexFromDDL(bg, db, textIndexDDL(x));
      ensureCreateIndexFromDDL(bg, db, sourceIndexDDL(x));
      Tx mark = db->begin(bg);
      mark.exec(bg, marker, {int64_t{kMarkerKind}, version});
      mark.commit();
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (ms >= 1000) core::log_info("text index {}: the rows already there indexed in {} ms", x.table, ms);
  }
  rememberEnsure(ctx, db, kEnsureKey, x.table);
}

bool textSearchIndexReady(const core::Context& ctx, const std::shared_ptr<Database>& db, const TextSearchIndex& x) {
  return ensureRemembered(ctx, db, kEnsureKey, x.table);
}

bool textSearchIndexStands(const core::Context& ctx, Tx& tx, const TextSearchIndex& x) {
  // Without its indexes (a first filling cut short) the probe would read
  // every row. Probed in the caller's transaction: a request keeps one
  // connection.
  if (!tableExistsQuick(ctx, tx, x.table)) return false;
  const std::string index = "IX_" + x.table + "_source";
  const bool indexed =
      rememberedTxAnswer(ctx, tx, "textSearchIndexStands\x1f" + index, [&]() -> std::optional<int64_t> {
        try {
          const auto row = tx.query_row(ctx, "SELECT COUNT(*) FROM RDB$INDICES WHERE TRIM(BOTH FROM RDB$INDEX_NAME) = ?",
                                        {shortName(index)});
          return row && !row->is_null(0) && row->get_int64(0) > 0 ? 1 : 0;
        } catch (const std::exception&) {
          return std::nullopt;
        }
      }) != 0;
  if (!indexed) return false;
  // Its owner, who knows the sources, asks for the marker of this set.
  std::string sql = fmt::format("SELECT FIRST 1 1 FROM {} WHERE {} = ?", quote_ident(x.table), col(x, "Kind"));
  std::vector<Value> params{int64_t{kMarkerKind}};
  if (!x.sources.empty()) {
    sql += fmt::format(" AND {} = ?", col(x, "SourceId"));
    params.emplace_back(sourcesVersion(x));
  }
  return tx.query_row(ctx, sql, params).has_value();
}

std::string textSearchFrom(const TextSearchIndex& x, std::string_view table, std::string_view alias,
                           std::string_view idColumn) {
  return fmt::format(
      " FROM (SELECT DISTINCT s.{0} AS \"id\" FROM {1} s WHERE s.{2} STARTING WITH "
      "UPPER(CAST(? AS VARCHAR({3})))) sx JOIN {4} {5} ON {5}.{6} = sx.\"id\"",
      col(x, "OwnerId"), quote_ident(x.table), col(x, "Text"), kTextSearchKeyChars, quote_ident(std::string(table)),
      alias, quote_ident(std::string(idColumn)));
}

bool textSearchNamesFewer(const core::Context& ctx, Tx& tx, const TextSearchIndex& x, std::string_view search,
                          int64_t limit) {
  auto r = tx.query_row(ctx,
                        fmt::format("SELECT COUNT(*) FROM (SELECT FIRST ? 1 AS \"x\" FROM {} s WHERE s.{} STARTING WITH "
                                    "UPPER(CAST(? AS VARCHAR({}))))",
                                    quote_ident(x.table), col(x, "Text"), kTextSearchKeyChars),
                        {limit, textSearchKey(search)});
  return r && r->get_int64(0) < limit;
}

std::optional<int64_t> textSearchOwnersNamed(const core::Context& ctx, Tx& tx, const TextSearchIndex& x,
                                             std::string_view search, int64_t limit) {
  auto r = tx.query_row(ctx,
                        fmt::format("SELECT COUNT(*), COUNT(DISTINCT x.\"owner\") FROM (SELECT FIRST ? s.{} AS "
                                    "\"owner\" FROM {} s WHERE s.{} STARTING WITH UPPER(CAST(? AS VARCHAR({})))) x",
                                    col(x, "OwnerId"), quote_ident(x.table), col(x, "Text"), kTextSearchKeyChars),
                        {limit, textSearchKey(search)});
  if (!r || r->get_int64(0) >= limit) return std::nullopt;
  return r->get_int64(1);
}

std::vector<int64_t> textSearchOwnerIds(const core::Context& ctx, Tx& tx, const TextSearchIndex& x,
                                        std::string_view search, bool desc) {
  std::vector<int64_t> ids;
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT DISTINCT s.{} FROM {} s WHERE s.{} STARTING WITH "
                                     "UPPER(CAST(? AS VARCHAR({}))) ORDER BY 1{}",
                                     col(x, "OwnerId"), quote_ident(x.table), col(x, "Text"), kTextSearchKeyChars,
                                     desc ? " DESC" : ""),
                         {textSearchKey(search)});
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

bool textSearchNarrows(std::string_view search) { return core::text::rune_count(search) >= 2; }

Value textSearchKey(std::string_view search) {
  return Value(core::text::first_runes(search, static_cast<size_t>(kTextSearchKeyChars)));
}

bool textSearchKeyIsExact(std::string_view search) {
  if (!textSearchNarrows(search) || search.size() > static_cast<size_t>(kTextSearchKeyChars)) return false;
  return std::all_of(search.begin(), search.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '/' || c == '_';
  });
}

}  // namespace qorvan::db
