#include "hospital/icd_codes.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clinic/request_parts.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "installation/json_text.hpp"
#include "handler/background_once.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/list_skip.hpp"
#include "hospital/register_input.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "http/lists/codes.hpp"

namespace qorvan::hospital {
namespace {

const db::TextSearchIndex& icdSearchIndex() {
  static const db::TextSearchIndex x{.table = "icdCodeSearchText",
                                     .sources = {{.table = "icdCode",
                                                  .idColumn = "icdCodeId",
                                                  .ownerColumn = "icdCodeId",
                                                  .columns = {"icdCodeCode", "icdCodeTxt"}}}};
  return x;
}

// Kept texts past which a search reads down the newest-first index instead:
// so many codes match that a page is met soon, where reading them all
// through the text index and sorting them would cost more.
constexpr int64_t kIndexedSearchRows = 2000;

}  // namespace

void ensureIcdCodeNewestIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "", "icdCode",
                                 R"(CREATE DESCENDING INDEX "IX_icdCode_newest" ON "icdCode" ("icdCodeId"))");
}

void ensureIcdCodeIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureIcdCodeNewestIndex(ctx, db);
  // The picker's searches: a code or a word that few codes contain would
  // otherwise read the whole catalogue for its page.
  db::ensureTextSearchIndex(ctx, db, icdSearchIndex());
}

namespace {

// Whether the text index can be read now. The first filling over a large
// catalogue takes longer than a request may wait: it runs in the
// background, and the lists meanwhile read without the index (their
// CONTAINING conditions decide alone, the same rows in the same order).
bool icdSearchIndexReady(const handler::Work& w) {
  if (db::textSearchIndexReady(w.ctx(), w.db(), icdSearchIndex())) return true;
  handler::startOncePerDatabase(w.ctx(), w.app().background, w.db(), "icd code search index", std::chrono::hours(1),
                                [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                                  try {
                                    ensureIcdCodeIndexes(ctx, db);
                                  } catch (const std::exception& e) {
                                    core::log_warn("icd codes: the search index is not filled yet: {}", e.what());
                                  }
                                });
  return false;
}

}  // namespace

void ListIcdCodes(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  // Tens of thousands of codes: a page, newest first, read down a descending
  // key index so a page never sorts or counts the catalogue; one row more
  // than the page tells whether another follows.
  w.ensure(ensureIcdCodeNewestIndex);
  const bool indexed = icdSearchIndexReady(w);
  std::string where = "WHERE i.\"icdCodeIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"i.\"icdCodeCode\"", "i.\"icdCodeTxt\""};
    where += " AND (" + handler::containingSQL(exprs, q.Search, params) + ")";
  }
  const int64_t size = q.All ? http::kListMaxRows : q.PageSize;
  const int64_t skip = q.All ? 0 : http::listSkip(q);
  std::string out = "{\"status\":\"ok\",\"items\":[";
  int64_t n = 0;
  w.read([&](db::Tx& tx) {
    // A search few codes match reads them through the text index (its
    // CONTAINING conditions still decide); one many match reads down the
    // newest-first index and meets its page soon.
    std::string from = " FROM \"icdCode\" i ";
    std::vector<db::Value> args = params;
    if (indexed && !q.Search.empty() && db::textSearchNarrows(q.Search)) {
      const db::Value key = db::textSearchKey(q.Search);
      const int64_t kept =
          tx.query_row(w.ctx(),
                       fmt::format("SELECT COUNT(*) FROM (SELECT FIRST {} 1 AS \"one\" FROM \"icdCodeSearchText\" s "
                                   "WHERE s.\"icdCodeSearchTextText\" STARTING WITH UPPER(CAST(? AS VARCHAR({}))))",
                                   kIndexedSearchRows + 1, db::kTextSearchKeyChars),
                       {key})
              ->get_int64(0);
      if (kept <= kIndexedSearchRows) {
        from = db::textSearchFrom(icdSearchIndex(), "icdCode", "i", "icdCodeId") + " ";
        args.insert(args.begin(), key);
      }
    }
    // The paging is bound: every page shares one prepared statement.
    std::vector<db::Value> pageArgs{size + 1, skip};
    pageArgs.insert(pageArgs.end(), args.begin(), args.end());
    db::Rows r = tx.query(w.ctx(),
                          fmt::format("SELECT FIRST ? SKIP ? i.\"icdCodeId\", COALESCE(i.\"icdCodeCode\", ''), "
                                      "COALESCE(i.\"icdCodeTxt\", ''), COALESCE(i.\"icdCodeIsActive\", TRUE){}{} "
                                      "ORDER BY i.\"icdCodeId\" DESC",
                                      from, where),
                          pageArgs);
    while (r.next()) {
      if (++n > size) break;
      if (n > 1) out += ',';
      out += "{\"id\":";
      out += std::to_string(r.get_int64(0));
      out += ",\"code\":";
      setup::jsonrec::append_string(out, r.get_string(1));
      out += ",\"txt\":";
      setup::jsonrec::append_string(out, r.get_string(2));
      out += r.get_bool(3) ? ",\"isActive\":true}" : ",\"isActive\":false}";
    }
  });
  if (q.All && n > size) throw core::Error::refusal(codes::kAllTooLarge);
  out += fmt::format("],\"page\":{},\"pageSize\":{},\"hasMore\":{}}}", q.All ? 1 : q.Page, q.All ? n : size,
                     n > size ? "true" : "false");
  c.json_text(200, out);
}

void CreateIcdCode(http::Ctx& c) {
  const nlohmann::json b = clinic::objectBody(c);
  const std::string code = core::text::trimToVarchar222(clinic::textKey(b, "code"));
  const std::string txt = core::text::trimToVarchar222(clinic::textKey(b, "txt"));
  if (code.empty() || txt.empty()) clinic::badBody();
  createRegisterRow(c,
                    "INSERT INTO \"icdCode\" (\"icdCodeCode\", \"icdCodeTxt\", \"icdCodeIsActive\", "
                    "\"icdCodeIsDeleted\", \"icdCodeUserId\", \"icdCodeDateTime\") VALUES (?, ?, TRUE, FALSE, ?, ?) "
                    "RETURNING \"icdCodeId\"",
                    {code, txt});
}

}  // namespace qorvan::hospital
