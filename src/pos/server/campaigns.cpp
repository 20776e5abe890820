/*
 * Keeps the till's promotion campaigns: creates the table, checks and stores writes, and reads
 * campaigns back for the list, the single reply and other callers. A write goes from the JSON body
 * to CampaignWriteRequest, through the rules into CampaignWrite, and then as bound values into the
 * insert or update. Reads share one column list and one row scanner, so column order ties the SQL,
 * the scanner and the bound values together. The schema has to be ensured before a table access,
 * and the rule for unique codes before a create or update. Deleting only marks the row, and the
 * reads and updates here skip marked rows.
 */
#include "pos/server/campaigns.hpp"

#include <cmath>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/core_module.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"
#include "core/codes.hpp"
#include "handler/codes.hpp"
#include "pos/server/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"

namespace qorvan::pos {

// Campaign codes live once; a clash is the code check's 400.
const handler::LiveUnique& posCampaignCodeRule() {
  // Built on the first call and kept for the life of the program, so the pointers handed to
  // refusingLiveDuplicates stay valid. The spec pointer is dereferenced unchecked, so
  // "posCampaign" has to be a registered code spec.
  static const handler::LiveUnique r = handler::liveCodeRule(*handler::codeSpecOf("posCampaign"), 400);
  return r;
}

namespace {

// The table comes first because the unique rule is applied to it. Create and update need both
// steps; listing and deleting write no code and ensure the table alone.
void ensureCampaignWrites(const handler::Work& w) {
  w.ensure(ensurePosCampaignSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, posCampaignCodeRule());
  });
}

namespace text = core::text;
using nlohmann::json;
using nlohmann::ordered_json;

// The spellings that are stored. normalizePosCampaignKind maps input onto them, and later
// comparisons such as kind == "BXGY" rely on that exact form.
constexpr std::string_view kKinds[] = {"HappyHour", "MixMatch", "BXGY", "Promo", "Loyalty"};

const handler::PrefixedCodeSpec& posCampaignCodeSpec() {
  static const handler::PrefixedCodeSpec& codes = *handler::codeSpecOf("posCampaign");
  return codes;
}

// The seventeen columns of every read, NULLs as the reply shows them; the
// all-catalogue flag's NULL differs between the active read and the others.
std::string campaignColumns(bool nullCatalogMeansAll) {
  // With true, a NULL all-catalogue flag reads as covering everything, which the active list uses;
  // the paged list and the single read pass false. scanCampaign reads these columns by position,
  // so a column added or moved here has to change there too.
  return std::string(
             "SELECT \"posCampaignId\", COALESCE(\"posCampaignCode\", ''), COALESCE(\"posCampaignKind\", ''), "
             "COALESCE(\"posCampaignPercent\", 0), COALESCE(\"posCampaignAmount\", 0), "
             "COALESCE(\"posCampaignExclusive\", FALSE), COALESCE(\"posCampaignStartHour\", 0), "
             "COALESCE(\"posCampaignEndHour\", 0), \"posCampaignStartDate\", \"posCampaignEndDate\", "
             "COALESCE(\"posCampaignBuyQty\", 0), COALESCE(\"posCampaignGetQty\", 0), "
             "COALESCE(\"posCampaignIsActive\", TRUE), COALESCE(\"posCampaignAppliesToAllCatalog\", ") +
         (nullCatalogMeansAll ? "TRUE" : "FALSE") +
         "), COALESCE(\"posCampaignItemIds\", ''), COALESCE(\"posCampaignGroupIds\", ''), \"posCampaignBranchId\" "
         "FROM \"posCampaign\"";
}

// IS DISTINCT FROM TRUE also keeps rows whose flag is NULL, which a plain "= FALSE" would drop.
// The text opens the WHERE clause, so further filters are appended with AND.
constexpr std::string_view kLive = " WHERE \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE";

// The column holds local civil time, as dateValue writes it; here it is turned back into an
// instant before formatting. NULL gives an empty text.
std::string dateText(const db::Row& r, int col) {
  auto t = r.opt_time(col);
  return t ? core::formatDBTimeRFC3339(core::TimeFromLocal(*t)) : std::string();
}

// The indexes follow the select list of campaignColumns, from 0 for the id to 16 for the branch.
// Only the two dates and the branch can arrive as NULL, as the other nullable columns are
// coalesced in the SQL.
PosCampaignRow scanCampaign(const db::Row& r) {
  PosCampaignRow c;
  c.id = r.get_int64(0);
  c.code = r.get_string(1);
  c.kind = r.get_string(2);
  c.percent = r.get_decimal(3);
  c.amount = r.get_decimal(4);
  c.exclusive = r.get_bool(5);
  c.startHour = r.get_int64(6);
  c.endHour = r.get_int64(7);
  c.startDate = dateText(r, 8);
  c.endDate = dateText(r, 9);
  c.buyQty = r.get_int64(10);
  c.getQty = r.get_int64(11);
  c.isActive = r.get_bool(12);
  c.appliesToAllCatalog = r.get_bool(13);
  c.itemIds = r.get_string(14);
  c.groupIds = r.get_string(15);
  c.branchId = r.opt_int64(16);
  return c;
}

std::vector<PosCampaignRow> scanAll(db::Rows rows) {
  std::vector<PosCampaignRow> out;
  while (rows.next()) out.push_back(scanCampaign(rows));
  return out;
}

std::optional<PosCampaignRow> loadPosCampaignRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                 int64_t id) {
  // An id too large for the INTEGER column cannot belong to a row, so it counts as not found
  // without being sent to the database.
  if (!handler::fitsIntegerColumn(id)) return std::nullopt;
  auto r = db->query_row(ctx, campaignColumns(false) + std::string(kLive) + " AND \"posCampaignId\" = ?", {id});
  if (!r) return std::nullopt;
  return scanCampaign(*r);
}

// The write as the body gives it; absent keys stay absent.
struct CampaignWriteRequest {
  // Texts have no absent state of their own: an empty one stands for a missing key.
  std::string code, kind, startDate, endDate, itemIds, groupIds;
  std::optional<core::Decimal> percent, amount;
  std::optional<bool> exclusive, isActive, appliesToAllCatalog;
  std::optional<int64_t> startHour, endHour, buyQty, getQty, branchId;

  // Gives nothing when the body is no object or when a reader turns down its field; campaignBody
  // answers both with the same code. Ranges and required fields are left to
  // normalizePosCampaignWrite.
  static std::optional<CampaignWriteRequest> fromJSON(const json& j) {
    if (!j.is_object()) return std::nullopt;
    CampaignWriteRequest r;
    using handler::readBool, handler::readDecimal, handler::readInteger, handler::readText;
    if (!readText(j, "code", r.code) || !readText(j, "kind", r.kind) || !readDecimal(j, "percent", r.percent) ||
        !readDecimal(j, "amount", r.amount) || !readBool(j, "exclusive", r.exclusive) ||
        !readInteger(j, "startHour", r.startHour) || !readInteger(j, "endHour", r.endHour) ||
        !readText(j, "startDate", r.startDate) || !readText(j, "endDate", r.endDate) ||
        !readInteger(j, "buyQty", r.buyQty) || !readInteger(j, "getQty", r.getQty) ||
        !readBool(j, "isActive", r.isActive) || !readBool(j, "appliesToAllCatalog", r.appliesToAllCatalog) ||
        !readText(j, "itemIds", r.itemIds) || !readText(j, "groupIds", r.groupIds) ||
        !readInteger(j, "branchId", r.branchId)) {
      return std::nullopt;
    }
    return r;
  }
};

// A write that has passed the rules, with defaults filled in. An update stores all of it, so a key
// left out of the body does not keep its stored value: without "percent" the row gets 0, without
// "isActive" it becomes active.
struct CampaignWrite {
  std::string code, kind;
  core::Decimal percent, amount;
  bool exclusive = false;
  int64_t startHour = 0, endHour = 0;
  std::optional<core::Time> startDate, endDate;
  int64_t buyQty = 0, getQty = 0;
  bool isActive = true, appliesToAllCatalog = false;
  std::string itemIds, groupIds;
  std::optional<int64_t> branchId;
};

// Marked noreturn so that functions such as normalizePosCampaignKind may end in a refusal without
// a return after it.
[[noreturn]] void refuse(std::string_view code) { throw core::Error::refusal(400, std::string(code)); }

// An absent hour counts as 0, and 23 is the highest accepted, so 24 is refused. Start and end are
// checked one by one and not against each other: 22 to 2 passes.
int64_t campaignHour(const std::optional<int64_t>& h) {
  if (!h) return 0;
  if (*h < 0 || *h > 23) refuse(codes::kInvalidHour);
  return *h;
}

// Turns the parser's own error into this module's date code, so a bad date is answered with 400
// like the other rules.
std::optional<core::Time> campaignDate(std::string_view raw) {
  try {
    return core::parseOptionalTimestamp(raw);
  } catch (const core::Error&) {
    refuse(codes::kInvalidDate);
  }
}

// The rules in their order: the first that fails answers its code.
CampaignWrite normalizePosCampaignWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                        int64_t ownID, const CampaignWriteRequest& req) {
  // ownID is the row being updated, or 0 for a create; it is handed to the code check so that a
  // campaign can be saved again under its own code.
  CampaignWrite w;
  w.kind = normalizePosCampaignKind(req.kind);
  w.code = core::text::trimmed(req.code);
  if (w.code.empty()) refuse(codes::kCodeRequired);
  {
    // This read-only transaction ends with the block, before the caller opens its write. A code
    // taken in between is left to the unique rule around the insert or update.
    db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
    try {
      handler::rejectIfCodeExists(ctx, tx, posCampaignCodeSpec(), w.code, ownID);
    } catch (const core::Error& e) {
      // Only the clash is translated into this module's code; other errors, such as a failed
      // query, go on unchanged.
      if (e.code() == handler::ErrCodeExists) refuse(codes::kCodeExists);
      throw;
    }
  }
  const core::Decimal percent = req.percent.value_or(core::Decimal());
  // Both ends are allowed: 0 and 100 pass, 100.5 is refused.
  if (percent < core::Decimal() || percent > core::Decimal::from_int(100)) refuse(codes::kInvalidPercent);
  const core::Decimal amount = req.amount.value_or(core::Decimal());
  if (amount < core::Decimal()) refuse(codes::kInvalidAmount);
  w.startHour = campaignHour(req.startHour);
  w.endHour = campaignHour(req.endHour);
  w.buyQty = req.buyQty.value_or(0);
  w.getQty = req.getQty.value_or(0);
  if (w.buyQty < 0 || w.getQty < 0) refuse(codes::kInvalidQty);
  w.startDate = campaignDate(req.startDate);
  w.endDate = campaignDate(req.endDate);
  // Compared only when both dates are given; equal dates pass, so a campaign may start and end at
  // the same moment.
  if (w.startDate && w.endDate && w.endDate->compare(*w.startDate) < 0) refuse(codes::kInvalidDateRange);
  // Absent quantities are already 0 here, so a BXGY campaign has to name both: buy 2 with no get
  // quantity is refused.
  if (w.kind == "BXGY" && (w.buyQty < 1 || w.getQty < 1)) refuse(codes::kBxgyQtyRequired);
  // Negative quantities were refused above, so only 0 or an absent value becomes 2; a given 1
  // stays 1. The schema backfill uses the same 2 for older rows.
  if (w.kind == "MixMatch" && w.buyQty < 1) w.buyQty = 2;
  w.exclusive = req.exclusive.value_or(false);
  w.isActive = req.isActive.value_or(true);
  w.appliesToAllCatalog = req.appliesToAllCatalog.value_or(false);
  // Trimmed before the cut, so leading blanks take no room in the column, and a text of blanks
  // counts as no scope below.
  w.itemIds = text::first_runes(core::text::trimmed(req.itemIds), handler::kTextColumnChars);
  w.groupIds = text::first_runes(core::text::trimmed(req.groupIds), handler::kTextColumnChars);
  // A branch of 0 or less is stored as none, and so does not count as a scope either.
  if (req.branchId && *req.branchId >= 1) w.branchId = req.branchId;
  // Has to come after the trimming and the branch check above. With itemIds "  ", no groups and
  // branchId 0 nothing is left to cover, and the write is refused.
  if (!w.appliesToAllCatalog && w.itemIds.empty() && w.groupIds.empty() && !w.branchId) {
    refuse(codes::kCampaignScopeRequired);
  }
  w.percent = percent;
  w.amount = amount;
  return w;
}

// An empty Value binds NULL, which the date filters read as an open end. Given dates are stored as
// local civil time, the form dateText expects.
db::Value dateValue(const std::optional<core::Time>& t) { return t ? db::Value(core::LocalCivil(*t)) : db::Value(); }
// Empty lists are stored as NULL and come back as empty texts through the COALESCE in
// campaignColumns.
db::Value textOrNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// The values of an insert or update, in the column order both name.
std::vector<db::Value> writeValues(const CampaignWrite& w, int64_t userID) {
  // Seventeen values, matching the seventeen placeholders of the insert and those in the SET part
  // of the update. A new column needs its place here and in both statements, at the same position.
  return {w.code,
          w.kind,
          w.percent,
          w.amount,
          w.exclusive,
          w.startHour,
          w.endHour,
          dateValue(w.startDate),
          dateValue(w.endDate),
          w.buyQty,
          w.getQty,
          w.isActive,
          w.appliesToAllCatalog,
          textOrNull(w.itemIds),
          textOrNull(w.groupIds),
          w.branchId ? db::Value(*w.branchId) : db::Value(),
          handler::writerID(userID)};
}

// Text that is not JSON and JSON of the wrong shape get the same answer, so callers go on with a
// readable request.
CampaignWriteRequest campaignBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  std::optional<CampaignWriteRequest> r;
  if (j) r = CampaignWriteRequest::fromJSON(*j);
  if (!r) refuse(codes::kInvalidBody);
  return std::move(*r);
}

// Refuses "abc", "0" and "-3" as invalid. A number too large for the column passes here, and the
// callers answer it as not found.
int64_t campaignPathID(const http::Ctx& c) {
  auto n = text::parse_int64(text::trim_space(c.param("id")));
  if (!n || *n < 1) refuse(codes::kInvalidId);
  return *n;
}

void replyItem(http::Ctx& c, int status, const PosCampaignRow& row) {
  c.json_text(status, ordered_json{{"status", "ok"}, {"item", row.toJSON()}}.dump());
}

// A missing parameter and a blank one look the same to the callers.
std::string queryText(const http::Ctx& c, const char* name) {
  auto v = c.req().query_param(name);
  return v ? core::text::trimmed(*v) : std::string();
}

// Decides between the two lists. Text in page, pageSize or search, or a flag of exactly "1" or
// "true", selects the paged list, which also shows inactive campaigns; a request with only a kind
// stays with the campaigns active today.
bool pagedMode(const http::Ctx& c) {
  auto flag = [&](const char* name) {
    auto v = c.req().query_param(name);
    return v && (*v == "1" || *v == "true");
  };
  return !queryText(c, "page").empty() || !queryText(c, "pageSize").empty() || !queryText(c, "search").empty() ||
         flag("all") || flag("includeInactive");
}

// An unknown kind is refused with its code and does not give an empty list.
std::string optionalKind(const http::Ctx& c) {
  const std::string k = queryText(c, "kind");
  return k.empty() ? k : normalizePosCampaignKind(k);
}

void listPaged(http::Ctx& c, handler::Work& w) {
  http::ListQuery q = http::parseListQuery(c);
  // The sort column is chosen from fixed expressions, and an unknown key falls back to the id.
  // SortBy is rewritten to the key really used, because the reply reports it: "name" and "txt"
  // both come back as "kind".
  const std::string sortKey = text::ascii_lower(q.SortBy);
  std::string orderBy = "\"posCampaignId\"";
  if (sortKey == "code") {
    orderBy = "COALESCE(\"posCampaignCode\", '')";
    q.SortBy = "code";
  } else if (sortKey == "kind" || sortKey == "name" || sortKey == "txt") {
    orderBy = "COALESCE(\"posCampaignKind\", '')";
    q.SortBy = "kind";
  } else {
    q.SortBy = "id";
  }
  q.SortDir = q.SortDir == "desc" ? "desc" : "asc";

  std::string where(kLive);
  // Values are added in the order of their question marks in the clause. The count and the page
  // query share both, so each filter has to extend the two together.
  std::vector<db::Value> params;
  if (const std::string kind = optionalKind(c); !kind.empty()) {
    where += " AND \"posCampaignKind\" = ?";
    params.emplace_back(kind);
  }
  if (!q.Search.empty()) {
    constexpr std::string_view cols[] = {"\"posCampaignCode\"", "\"posCampaignKind\""};
    where += " AND (" + handler::containingSQL(cols, q.Search, params) + ")";
  }
  const std::string active = text::ascii_lower(queryText(c, "isActive"));
  // A NULL flag counts as active, as in campaignColumns. Any other text in isActive adds no
  // filter.
  if (active == "1" || active == "true") where += " AND COALESCE(\"posCampaignIsActive\", TRUE) = TRUE";
  if (active == "0" || active == "false") where += " AND COALESCE(\"posCampaignIsActive\", TRUE) = FALSE";
  if (auto b = text::parse_int64(queryText(c, "branchId")); b && *b > 0) {
    where += " AND \"posCampaignBranchId\" = ?";
    // A branch id too large for the column is bound as 0. Writes never store a branch below 1, so
    // the list comes out empty and the query does not fail.
    params.emplace_back(handler::fitsIntegerColumn(*b) ? *b : int64_t{0});
  }
  // A date that cannot be read is ignored as a filter here, while the same text in a write is
  // refused.
  auto timeFilter = [&](const char* name) -> std::optional<core::Time> {
    try {
      return core::parseOptionalTimestamp(queryText(c, name));
    } catch (const core::Error&) {
      return std::nullopt;
    }
  };
  // Together the two filters keep campaigns whose period overlaps the asked one. For days 10 to
  // 20, one running from 5 to 12 stays and one that ended on day 9 drops out; a missing start or
  // end counts as open.
  if (auto to = timeFilter("dateTo")) {
    where += " AND (\"posCampaignStartDate\" IS NULL OR \"posCampaignStartDate\" <= ?)";
    params.emplace_back(core::LocalCivil(*to));
  }
  if (auto from = timeFilter("dateFrom")) {
    where += " AND (\"posCampaignEndDate\" IS NULL OR \"posCampaignEndDate\" >= ?)";
    params.emplace_back(core::LocalCivil(*from));
  }
  // An aggregate without GROUP BY returns one row even for an empty table, so the result is used
  // unchecked. The count runs first because applyListAll needs the total before the page is built.
  const int64_t total = w.db()->query_row(w.ctx(), "SELECT COUNT(*) FROM \"posCampaign\"" + where, params)->get_int64(0);
  http::applyListAll(q, total);
  // The select list of listPageSQL starts after its SELECT.
  const std::string columns = campaignColumns(false).substr(std::string_view("SELECT ").size());
  ordered_json items = ordered_json::array();
  for (const auto& row :
       scanAll(w.db()->query(w.ctx(), org::listPageSQL(q, columns, where, orderBy), org::listPageParams(q, params)))) {
    items.push_back(row.toJSON());
  }
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"items", std::move(items)},
                                {"page", q.Page},
                                {"pageSize", q.PageSize},
                                {"totalCount", total},
                                {"sortBy", q.SortBy},
                                {"sortDir", q.SortDir}}
                       .dump());
}

}  // namespace

// Both decimals leave as JSON numbers through double. A missing branch is written as null, while a
// missing date is an empty text.
ordered_json PosCampaignRow::toJSON() const {
  return {{"id", id},
          {"code", code},
          {"kind", kind},
          {"percent", percent.to_double()},
          {"amount", amount.to_double()},
          {"exclusive", exclusive},
          {"startHour", startHour},
          {"endHour", endHour},
          {"startDate", startDate},
          {"endDate", endDate},
          {"buyQty", buyQty},
          {"getQty", getQty},
          {"isActive", isActive},
          {"appliesToAllCatalog", appliesToAllCatalog},
          {"itemIds", itemIds},
          {"groupIds", groupIds},
          {"branchId", branchId ? ordered_json(*branchId) : ordered_json()}};
}

// The order matters: the table, then the added columns, then the backfills, which name columns
// that the CREATE statement lacks.
void ensurePosCampaignSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  org::createTableIfMissing(ctx, db, "posCampaign",
                            "CREATE TABLE \"posCampaign\" ("
                            "\"posCampaignId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
                            "\"posCampaignCode\" VARCHAR(222) NOT NULL, "
                            "\"posCampaignKind\" VARCHAR(222) NOT NULL, "
                            "\"posCampaignPercent\" DECIMAL(18,6) DEFAULT 0, "
                            "\"posCampaignAmount\" DECIMAL(18,6) DEFAULT 0, "
                            "\"posCampaignExclusive\" BOOLEAN DEFAULT FALSE, "
                            "\"posCampaignStartHour\" INTEGER DEFAULT 0, "
                            "\"posCampaignEndHour\" INTEGER DEFAULT 0, "
                            "\"posCampaignBuyQty\" INTEGER DEFAULT 0, "
                            "\"posCampaignGetQty\" INTEGER DEFAULT 0, "
                            "\"posCampaignIsActive\" BOOLEAN DEFAULT TRUE, "
                            "\"posCampaignIsDeleted\" BOOLEAN DEFAULT FALSE, "
                            "\"posCampaignUserId\" INTEGER, "
                            "\"posCampaignDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                            "CONSTRAINT \"PK_posCampaign\" PRIMARY KEY (\"posCampaignId\"))");
  // A newly created table gets the scope and date columns from this list as well. The two
  // quantities are also in the CREATE statement; they stand here for tables made without them.
  constexpr std::pair<const char*, const char*> later[] = {
      {"posCampaignBuyQty", "INTEGER DEFAULT 0"},
      {"posCampaignGetQty", "INTEGER DEFAULT 0"},
      {"posCampaignAppliesToAllCatalog", "BOOLEAN DEFAULT FALSE"},
      {"posCampaignItemIds", "VARCHAR(222)"},
      {"posCampaignGroupIds", "VARCHAR(222)"},
      {"posCampaignBranchId", "INTEGER"},
      {"posCampaignStartDate", "TIMESTAMP"},
      {"posCampaignEndDate", "TIMESTAMP"},
  };
  for (const auto& [column, ddl] : later) db::ensureColumn(ctx, db, "posCampaign", column, ddl);
  // Rows of older versions: no scope meant the whole catalogue, and the
  // group kinds had no quantities yet.
  constexpr const char* backfills[] = {
      "UPDATE \"posCampaign\" SET \"posCampaignAppliesToAllCatalog\" = TRUE "
      "WHERE \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"posCampaignAppliesToAllCatalog\" IS DISTINCT FROM TRUE "
      "AND COALESCE(\"posCampaignItemIds\", '') = '' AND COALESCE(\"posCampaignGroupIds\", '') = '' "
      "AND \"posCampaignBranchId\" IS NULL",
      "UPDATE \"posCampaign\" SET \"posCampaignBuyQty\" = 2 WHERE \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"posCampaignKind\" = 'MixMatch' AND COALESCE(\"posCampaignBuyQty\", 0) <= 0",
      "UPDATE \"posCampaign\" SET \"posCampaignBuyQty\" = 1, \"posCampaignGetQty\" = 1 "
      "WHERE \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE "
      "AND \"posCampaignKind\" = 'BXGY' AND COALESCE(\"posCampaignBuyQty\", 0) <= 0",
  };
  // Each statement only matches rows that still lack the value, so running it again changes
  // nothing. Writes without a scope are refused, so campaigns saved through these handlers are not
  // widened to the whole catalogue.
  for (const char* sql : backfills) {
    try {
      db->exec(ctx, sql);
    } catch (const std::exception& e) {
      // Once the context has ended the error goes to the caller. Otherwise a failed backfill is
      // logged and the next one still runs, so it does not block the campaign pages.
      if (!ctx.err().empty()) throw;
      core::log_warn("posCampaign backfill passed over: {}", e.what());
    }
  }
}

std::string normalizePosCampaignKind(std::string_view raw) {
  // Returns the listed spelling and not the caller's: " happyhour " becomes "HappyHour". An empty
  // text matches nothing and is refused.
  const std::string_view t = text::trim_space(raw);
  for (std::string_view k : kKinds) {
    if (text::equal_fold(t, k)) return std::string(k);
  }
  refuse(codes::kInvalidCampaignKind);
}

std::vector<PosCampaignRow> queryActivePosCampaigns(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                    std::string_view kind) {
  // Dates are compared as whole days, so a campaign ending today at 08:00 is still returned at
  // 20:00. Start and end hours are not applied here; they come back in the row for the caller to
  // judge.
  std::string sql = campaignColumns(true) + std::string(kLive) +
                    " AND COALESCE(\"posCampaignIsActive\", TRUE) = TRUE "
                    "AND (\"posCampaignStartDate\" IS NULL OR CAST(\"posCampaignStartDate\" AS DATE) <= CURRENT_DATE) "
                    "AND (\"posCampaignEndDate\" IS NULL OR CAST(\"posCampaignEndDate\" AS DATE) >= CURRENT_DATE)";
  std::vector<db::Value> params;
  // The kind is compared as stored, so callers pass the normalised spelling, as ListPosCampaigns
  // does through optionalKind.
  if (!kind.empty()) {
    sql += " AND \"posCampaignKind\" = ?";
    params.emplace_back(std::string(kind));
  }
  return scanAll(db->query(ctx, sql + " ORDER BY \"posCampaignId\"", params));
}

std::set<int64_t> parseIDCSV(std::string_view raw) {
  std::set<int64_t> out;
  size_t start = 0;
  // The bound includes the end, so the piece after the last comma is handled too. For "5," the
  // second round starts at 2, the text's length, finds an empty piece that is no number, and the
  // loop ends with {5}.
  while (start <= raw.size()) {
    size_t comma = raw.find(',', start);
    if (comma == std::string_view::npos) comma = raw.size();
    if (auto n = text::parse_int64(text::trim_space(raw.substr(start, comma - start))); n && *n > 0) out.insert(*n);
    start = comma + 1;
  }
  return out;
}

// Blank lists and a branch of 0 or less do not count. The flag comes from the row as read, so a
// NULL flag counts as a scope only when the row was loaded by queryActivePosCampaigns.
bool campaignHasExplicitScope(const PosCampaignRow& c) {
  return c.appliesToAllCatalog || !text::trim_space(c.itemIds).empty() || !text::trim_space(c.groupIds).empty() ||
         (c.branchId && *c.branchId > 0);
}

void ListPosCampaigns(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCampaignSchema);
  if (pagedMode(c)) return listPaged(c, w);
  ordered_json items = ordered_json::array();
  for (const auto& row : queryActivePosCampaigns(w.ctx(), w.db(), optionalKind(c))) items.push_back(row.toJSON());
  c.json_text(200, ordered_json{{"status", "ok"}, {"items", std::move(items)}}.dump());
}

void CreatePosCampaign(http::Ctx& c) {
  const CampaignWriteRequest req = campaignBody(c);
  handler::Work w(c);
  ensureCampaignWrites(w);
  // Runs before the write transaction, so a refused rule leaves nothing to roll back.
  const CampaignWrite n = normalizePosCampaignWrite(w.ctx(), w.db(), 0, req);
  const int64_t id = w.write([&](db::Tx& tx) {
    // The code was checked in an earlier transaction, and another till may have stored it since.
    // The unique rule covers that gap and turns the clash into the 400 it was built with.
    return handler::refusingLiveDuplicates(tx, {&posCampaignCodeRule()}, [&] {
      return tx
          .query_row(w.ctx(),
                     "INSERT INTO \"posCampaign\" (\"posCampaignCode\", \"posCampaignKind\", \"posCampaignPercent\", "
                     "\"posCampaignAmount\", \"posCampaignExclusive\", \"posCampaignStartHour\", \"posCampaignEndHour\", "
                     "\"posCampaignStartDate\", \"posCampaignEndDate\", \"posCampaignBuyQty\", \"posCampaignGetQty\", "
                     "\"posCampaignIsActive\", \"posCampaignAppliesToAllCatalog\", \"posCampaignItemIds\", "
                     "\"posCampaignGroupIds\", \"posCampaignBranchId\", \"posCampaignUserId\", \"posCampaignIsDeleted\", "
                     "\"posCampaignDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, "
                     "CURRENT_TIMESTAMP) RETURNING \"posCampaignId\"",
                     writeValues(n, w.user().ID))
          ->get_int64(0);
    });
  });
  std::optional<PosCampaignRow> row;
  // The insert is finished at this point. Reporting a failed read as an error would invite the
  // caller to send the campaign again and run into its own code, so the failure is only logged
  // unless the context has ended.
  try {
    row = loadPosCampaignRow(w.ctx(), w.db(), id);
  } catch (const std::exception& e) {
    if (!w.ctx().err().empty()) throw;
    core::log_warn("pos campaign {}: written, but not read back: {}", id, e.what());
  }
  if (!row) {
    // Stored all the same: the reply is built from the write.
    row.emplace();
    row->id = id;
    row->code = n.code;
    row->kind = n.kind;
    row->percent = n.percent;
    row->amount = n.amount;
    row->exclusive = n.exclusive;
    row->startHour = n.startHour;
    row->endHour = n.endHour;
    row->buyQty = n.buyQty;
    row->getQty = n.getQty;
    row->isActive = n.isActive;
  }
  replyItem(c, 201, *row);
}

void UpdatePosCampaign(http::Ctx& c) {
  const int64_t id = campaignPathID(c);
  const CampaignWriteRequest req = campaignBody(c);
  handler::Work w(c);
  ensureCampaignWrites(w);
  // Comes before the rules, so an impossible id is answered as not found even when the body would
  // be refused as well.
  if (!handler::fitsIntegerColumn(id)) handler::fail(handler::ErrNotFound);
  const CampaignWrite n = normalizePosCampaignWrite(w.ctx(), w.db(), id, req);
  std::vector<db::Value> params = writeValues(n, w.user().ID);
  // The id belongs to the WHERE clause, the last placeholder of the statement, and so follows the
  // seventeen column values.
  params.emplace_back(id);
  const int64_t changed = w.write([&](db::Tx& tx) {
    return handler::refusingLiveDuplicates(tx, {&posCampaignCodeRule()}, [&] {
      return tx.exec(w.ctx(),
                     "UPDATE \"posCampaign\" SET \"posCampaignCode\" = ?, \"posCampaignKind\" = ?, "
                     "\"posCampaignPercent\" = ?, \"posCampaignAmount\" = ?, \"posCampaignExclusive\" = ?, "
                     "\"posCampaignStartHour\" = ?, \"posCampaignEndHour\" = ?, \"posCampaignStartDate\" = ?, "
                     "\"posCampaignEndDate\" = ?, \"posCampaignBuyQty\" = ?, \"posCampaignGetQty\" = ?, "
                     "\"posCampaignIsActive\" = ?, \"posCampaignAppliesToAllCatalog\" = ?, \"posCampaignItemIds\" = ?, "
                     "\"posCampaignGroupIds\" = ?, \"posCampaignBranchId\" = ?, \"posCampaignUserId\" = ?, "
                     "\"posCampaignDateTime\" = CURRENT_TIMESTAMP "
                     "WHERE \"posCampaignId\" = ? AND \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE",
                     params);
    });
  });
  // No row changed means that the id is unknown or already marked deleted; both get the same
  // answer.
  if (changed == 0) handler::fail(handler::ErrNotFound);
  auto row = loadPosCampaignRow(w.ctx(), w.db(), id);
  // Unlike a create, an update has no reply built from the write: a row that cannot be read back
  // here ends in an error, though the change was written.
  if (!row) throw core::Error("pos campaign " + std::to_string(id) + " not read back");
  replyItem(c, 200, *row);
}

void SoftDeletePosCampaign(http::Ctx& c) {
  const int64_t id = campaignPathID(c);
  handler::Work w(c);
  w.ensure(ensurePosCampaignSchema);
  if (!handler::fitsIntegerColumn(id)) handler::fail(handler::ErrNotFound);
  // The row stays in the table with the user and time of the deletion. The WHERE clause skips rows
  // already marked, so a second delete of the same id is answered as not found and leaves the
  // first user and time in place.
  const int64_t changed = w.write([&](db::Tx& tx) {
    return tx.exec(w.ctx(),
                   "UPDATE \"posCampaign\" SET \"posCampaignIsDeleted\" = TRUE, \"posCampaignUserId\" = ?, "
                   "\"posCampaignDateTime\" = CURRENT_TIMESTAMP "
                   "WHERE \"posCampaignId\" = ? AND \"posCampaignIsDeleted\" IS DISTINCT FROM TRUE",
                   {handler::writerID(w.user().ID), id});
  });
  if (changed == 0) handler::fail(handler::ErrNotFound);
  c.json_text(200, ordered_json{{"status", "ok"}, {"id", id}}.dump());
}

}  // namespace qorvan::pos
