/*
 * Answers the service catalogue's HTTP calls: list, code suggestion, read, create, update and soft
 * delete. A path id or a JSON body is checked before the Work is built; the handlers then ensure
 * the schema and only after that read or write. Create and update share one path inside the write:
 * normalizeServiceWrite checks the request, the header statement runs, and the child lists follow
 * because they need the header's id. Their reply comes from a separate read after the write.
 * Statements here treat a row as live unless its deleted flag is TRUE, so a NULL flag counts as
 * live.
 */
#include <nlohmann/json.hpp>

#include "catalog/item_schema.hpp"
#include "catalog/lookup_masters.hpp"
#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "handler/code_suggestion.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "masters/txt_master.hpp"
#include "reception/server/module.hpp"
#include "reception/server/service_read.hpp"
#include "reception/server/service_schema.hpp"
#include "reception/server/service_sync.hpp"
#include "reception/server/service_write.hpp"
#include "http/lists/list_skip.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "reception/server/codes.hpp"

namespace qorvan::reception {
namespace {

constexpr int kLockWaitSeconds = 10;
constexpr int kLockAttempts = 4;

// An ordered object keeps the keys as written, so "status" precedes "item" in the text. Read,
// create and update all answer through here, which keeps their replies the same shape.
std::string okItem(const ServiceRow& row) {
  return nlohmann::ordered_json{{"status", "ok"}, {"item", row.toJSON()}}.dump();
}

// The catalogue and every table its checks and joins read, before any
// transaction.
void ensureCatalogue(const handler::Work& w) {
  // The service tables come first because the unique rule ensured at the end is declared on
  // "service", which has to exist by then.
  w.ensure(ensureServiceSchema);
  w.ensureReferences({"department", "account", "item"});
  w.ensure(catalog::ensureIUnitSchema);
  w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    org::ensureTxtMasterSchema(ctx, db, org::TxtMaster{.Table = "serviceClientType"});
    handler::ensureLiveUnique(ctx, db, serviceCodeRule());
  });
}

// The path id above 0, else 400 "invalidId" (before the database is opened).
int64_t serviceID(const http::Ctx& c) {
  const auto v = core::text::parse_int64(c.param("id"));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

// Two failures end in the same refusal: text that is not JSON leaves j empty, and JSON of the
// wrong shape leaves r empty. Whether the values are acceptable is decided later by
// normalizeServiceWrite, which needs the database.
ServiceWriteRequest writeBody(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<ServiceWriteRequest> r;
  if (j) r = ServiceWriteRequest::fromJSON(*j);
  if (!r) throw core::Error::refusal(codes::kInvalidRequestBody);
  return std::move(*r);
}

// Names the table, its id, code and deleted columns, and the prefix for suggestPrefixedCode. The
// static is built on the first call and the same object is handed out afterwards.
const handler::PrefixedCodeSpec& codeSpec() {
  static const handler::PrefixedCodeSpec codes{"service", "serviceId", "serviceCode", "serviceIsDeleted", "SVC"};
  return codes;
}

}  // namespace

// Service codes live once, compared exactly as the code check compares.
const handler::LiveUnique& serviceCodeRule() {
  // Blank codes and deleted services stand outside the rule, so the code of a deleted service can
  // be given to a new one. The last text is the error code a clash is reported with;
  // serviceWriteStatus turns it into 409.
  static const handler::LiveUnique r{"IX_service_liveCode", "service",
                                     handler::liveValueSQL("serviceIsDeleted", "\"serviceCode\"",
                                                           "TRIM(\"serviceCode\") <> ''"),
                                     "codeExists"};
  return r;
}

namespace {

// Values are bound by position: seventeen from n in the order of the column list, then a literal
// FALSE for the deleted flag, then user. A new column has to be added at the same place in the
// columns, the marks and the values.
void insertHeader(const core::Context& ctx, db::Tx& tx, const ServiceNormalized& n, const db::Value& user,
                  int64_t* newID) {
  // normalizeServiceWrite has already looked for the code, but another transaction may store the
  // same one between that look and this insert. The unique rule decides such a race, and the
  // wrapper reports it under the rule's own code.
  auto r = handler::refusingLiveDuplicates(tx, {&serviceCodeRule()}, [&] {
    return tx.query_row(
        ctx,
        "INSERT INTO \"service\" (\"serviceCode\", \"serviceTxt\", \"serviceTxt2\", \"serviceIsAllDepartments\", "
        "\"serviceDepartmentId\", \"serviceIsActive\", \"serviceShowInReception\", \"serviceShowInExam\", "
        "\"serviceDisplayOrder\", \"serviceColor\", \"serviceImageId\", \"serviceIsAcceptDiscount\", "
        "\"serviceMaxDiscountValue\", \"serviceMaxDiscountPercent\", \"serviceDirectSalePrice\", \"serviceDirectCost\", "
        "\"serviceDefaultOrderKind\", \"serviceIsDeleted\", \"serviceUserId\", \"serviceDateTime\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"serviceId\"",
        {n.code, n.txt, n.txt2, n.allDepartments, n.departmentID, n.isActive, n.showInReception, n.showInExam,
         n.displayOrder, n.color, n.imageID, n.isAcceptDiscount, n.maxDiscountValue, n.maxDiscountPercent,
         n.directSalePrice, n.directCost, n.defaultOrderKind, user});
  });
  // Without the returned row there is no id to attach the children to, so the create cannot go on.
  if (!r) handler::failNoRows();
  *newID = r->get_int64(0);
}

// Returns the number of rows changed: 1 for a live service, 0 when the id is unknown or already
// deleted. The id is bound last because WHERE follows the SET list.
int64_t updateHeader(const core::Context& ctx, db::Tx& tx, int64_t id, const ServiceNormalized& n,
                     const db::Value& user) {
  return handler::refusingLiveDuplicates(tx, {&serviceCodeRule()}, [&] {
    return tx.exec(
        ctx,
        "UPDATE \"service\" SET \"serviceCode\" = ?, \"serviceTxt\" = ?, \"serviceTxt2\" = ?, "
        "\"serviceIsAllDepartments\" = ?, \"serviceDepartmentId\" = ?, \"serviceIsActive\" = ?, "
        "\"serviceShowInReception\" = ?, \"serviceShowInExam\" = ?, \"serviceDisplayOrder\" = ?, \"serviceColor\" = ?, "
        "\"serviceImageId\" = ?, \"serviceIsAcceptDiscount\" = ?, \"serviceMaxDiscountValue\" = ?, "
        "\"serviceMaxDiscountPercent\" = ?, \"serviceDirectSalePrice\" = ?, \"serviceDirectCost\" = ?, "
        "\"serviceDefaultOrderKind\" = ?, \"serviceUserId\" = ?, \"serviceDateTime\" = CURRENT_TIMESTAMP "
        "WHERE \"serviceId\" = ? AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
        {n.code, n.txt, n.txt2, n.allDepartments, n.departmentID, n.isActive, n.showInReception, n.showInExam,
         n.displayOrder, n.color, n.imageID, n.isAcceptDiscount, n.maxDiscountValue, n.maxDiscountPercent,
         n.directSalePrice, n.directCost, n.defaultOrderKind, user, id});
  });
}

// The two fields grow together: the first mark in where belongs to the first entry of params, and
// so on. Both the count and the page query use the pair.
struct ListFilter {
  std::string where;
  std::vector<db::Value> params;
};

// Joins the conditions with AND, starting from the live rows. A filter value that cannot be used
// adds no condition instead of failing the request.
ListFilter listFilter(const http::Ctx& c, const http::ListQuery& q) {
  const auto param = [&](const char* key) { return core::text::trimmed(c.req().query_param(key).value_or("")); };
  ListFilter f;
  f.where = "s.\"serviceIsDeleted\" IS DISTINCT FROM TRUE";
  if (!q.Search.empty()) {
    static constexpr std::string_view exprs[] = {"s.\"serviceCode\"", "s.\"serviceTxt\"", "s.\"serviceTxt2\""};
    // containingSQL receives f.params along with the search text, so it has to run before the
    // later filters add theirs. The brackets keep its alternatives together under the surrounding
    // ANDs.
    f.where += " AND (" + handler::containingSQL(exprs, q.Search, f.params) + ")";
  }
  // With departmentId=7 the list holds the services of department 7 and those open to all
  // departments. A missing or unreadable value, or one below 1, leaves the list unfiltered.
  if (const auto dep = core::text::parse_int64(param("departmentId")); dep && *dep >= 1) {
    // A department no column can hold names no service: only the shared ones.
    f.where += " AND (s.\"serviceIsAllDepartments\" IS TRUE OR s.\"serviceDepartmentId\" = ?)";
    f.params.emplace_back(handler::fitsIntegerColumn(*dep) ? *dep : int64_t{0});
  }
  if (const std::string kind = param("orderKind"); !kind.empty()) {
    // A service stored without a kind passes whatever kind is asked for, and the comparison
    // ignores case.
    f.where +=
        " AND (s.\"serviceDefaultOrderKind\" IS NULL OR s.\"serviceDefaultOrderKind\" = '' "
        "OR UPPER(s.\"serviceDefaultOrderKind\") = UPPER(CAST(? AS VARCHAR(222))))";
    f.params.emplace_back(kind.size() > handler::kTextColumnChars ? std::string() : kind);
  }
  // Only "true", in any case, switches this filter on. "false" adds nothing, so it does not select
  // the services that are hidden from reception.
  if (core::text::ascii_lower(param("showInReception")) == "true")
    f.where += " AND s.\"serviceShowInReception\" IS TRUE";
  if (core::text::ascii_lower(param("showInExam")) == "true") f.where += " AND s.\"serviceShowInExam\" IS TRUE";
  return f;
}

// The sort key used and its ORDER BY expression.
std::pair<std::string, std::string> sortKey(const std::string& sortBy) {
  // A sort column cannot be bound as a parameter, so the request only picks among these fixed
  // expressions and its own text never enters the SQL. An unknown key falls back to the id.
  // COALESCE sorts a missing value together with a blank or zero one.
  const std::string k = core::text::ascii_lower(sortBy);
  if (k == "txt") return {"txt", "s.\"serviceTxt\""};
  if (k == "code") return {"code", "COALESCE(s.\"serviceCode\", '')"};
  if (k == "department") return {"department", "COALESCE(d.\"departmentTxt\", '')"};
  if (k == "displayorder") return {"displayOrder", "COALESCE(s.\"serviceDisplayOrder\", 0)"};
  return {"id", "s.\"serviceId\""};
}

}  // namespace

void ListServices(http::Ctx& c) {
  handler::Work w(c);
  ensureCatalogue(w);
  http::ListQuery q = http::parseListQuery(c);
  const auto [key, orderBy] = sortKey(q.SortBy);
  // The key really used replaces the requested one, so the reply built from q names the actual
  // order.
  q.SortBy = key;
  const ListFilter f = listFilter(c, q);
  int64_t total = 0;
  std::vector<ServiceRow> page = w.read([&](db::Tx& tx) {
    total =
        tx.query_row(w.ctx(), std::string("SELECT COUNT(*) FROM ") + kServiceHeaderFrom + " WHERE " + f.where, f.params)
            ->get_int64(0);
    std::vector<ServiceRow> out;
    // When all rows are asked for and there are too many, the page query is skipped. The lambda
    // can only return rows, so the same test is repeated after the read to send the refusal.
    if (q.All && total > http::kListMaxRows) return out;
    http::applyListAll(q, total);
    // The page query needs two more values than the count, the offset and then the page size, so
    // they go into a copy. applyListAll runs before this because it may change the paging in q.
    std::vector<db::Value> params = f.params;
    params.emplace_back(http::listSkip(q));
    params.emplace_back(q.PageSize);
    auto rows = tx.query(w.ctx(),
                         std::string("SELECT ") + kServiceHeaderColumns + " FROM " + kServiceHeaderFrom + " WHERE " +
                             f.where + " ORDER BY " + orderBy + (q.SortDir == "desc" ? " DESC" : " ASC") +
                             " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
                         params);
    while (rows.next()) scanServiceHeaderRow(rows, out.emplace_back());
    applyServiceComputedCostsToPage(w.ctx(), tx, out);
    return out;
  });
  if (q.All && total > http::kListMaxRows) {
    const http::ListReply r = http::allTooLargeReply();
    c.json_text(r.status, r.body);
    return;
  }
  http::ListReplyText out(page.size());
  for (const auto& row : page) out.add(row.toJSON());
  c.json_text(200, out.finish(q.Page, q.PageSize, total, q));
}

void SuggestServiceCode(http::Ctx& c) {
  // A missing or unreadable excludeId becomes 0, an id the service routes refuse, so the
  // suggestion still works without it.
  const int64_t exclude =
      core::text::parse_int64(core::text::trimmed(c.req().query_param("excludeId").value_or(""))).value_or(0);
  handler::Work w(c);
  w.ensure(ensureServiceSchema);
  std::string code;
  try {
    code = w.read([&](db::Tx& tx) { return handler::suggestPrefixedCode(w.ctx(), tx, codeSpec(), exclude); });
  } catch (const std::exception& e) {
    throw core::Error::refusal(500, core::apierr::ClientMessage(&e));
  }
  c.json(200, {{"status", "ok"}, {"code", code}});
}

void GetService(http::Ctx& c) {
  const int64_t id = serviceID(c);
  handler::Work w(c);
  ensureCatalogue(w);
  const ServiceRow row = w.read([&](db::Tx& tx) { return loadServiceAggregate(w.ctx(), tx, id); });
  c.json_text(200, okItem(row));
}

void CreateService(http::Ctx& c) {
  const ServiceWriteRequest req = writeBody(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureCatalogue(w);
  const db::Value user = handler::writerID(w.user().ID);
  // n and id live outside the lambda because the code after the write needs them, for reading the
  // new service and for the fallback reply.
  ServiceNormalized n;
  int64_t id = 0;
  serviceWriteError([&] {
    w.write([&](db::Tx& tx) {
      // The 0 excludes no service, so the code is compared with every live one. insertHeader must
      // come before the children, since it fills the id they are stored under.
      n = normalizeServiceWrite(w.ctx(), tx, 0, req);
      insertHeader(w.ctx(), tx, n, user, &id);
      insertServiceChildren(w.ctx(), tx, id, w.user().ID, n);
    });
  });
  ServiceRow row;
  // This read stands outside serviceWriteError on purpose of its result: the create is done, and
  // an error reply would invite a second attempt that ends in "codeExists".
  try {
    row = w.read([&](db::Tx& tx) { return loadServiceAggregate(w.ctx(), tx, id); });
  } catch (const std::exception& e) {
    // The service is stored; the reply names it even when it cannot be read.
    core::log_warn("services: reading service {} after its create failed: {}", id, e.what());
    row = ServiceRow{};
    row.id = id;
    row.code = n.code;
    row.txt = n.txt;
    row.isActive = false;
  }
  c.json_text(201, okItem(row));
}

void UpdateService(http::Ctx& c) {
  const int64_t id = serviceID(c);
  const ServiceWriteRequest req = writeBody(c);
  handler::Work w(c, handler::Timeout::Posting);
  ensureCatalogue(w);
  const db::Value user = handler::writerID(w.user().ID);
  serviceWriteError([&] {
    // The row lock first: a second update of the service waits for this one
    // and then runs again on what it committed, so the lists never mix.
    handler::writeRerunAfterHandover(
        w, kLockWaitSeconds, kLockAttempts, [](const std::exception& e) { return db::is_lock_conflict(e); },
        [&](db::Tx& tx) {
          // The range test comes first, so an id too large for the column is never bound. The
          // query also tests the deleted flag, so a service deleted before the lock was obtained
          // ends as not found.
          if (!handler::fitsIntegerColumn(id) ||
              !tx.query_row(w.ctx(),
                            "SELECT \"serviceId\" FROM \"service\" WHERE \"serviceId\" = ? "
                            "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                            {id}))
            handler::fail(handler::ErrNotFound);
          // Passing the id keeps the service from clashing with itself: saving service 12 again
          // with its own code is accepted, while another live service's code is refused.
          const ServiceNormalized n = normalizeServiceWrite(w.ctx(), tx, id, req);
          if (updateHeader(w.ctx(), tx, id, n, user) != 1) handler::fail(handler::ErrNotFound);
          syncServiceChildren(w.ctx(), tx, id, w.user().ID, n);
        });
  });
  const ServiceRow row = w.read([&](db::Tx& tx) { return loadServiceAggregate(w.ctx(), tx, id); });
  c.json_text(200, okItem(row));
}

void DeleteService(http::Ctx& c) {
  const int64_t id = serviceID(c);
  handler::Work w(c);
  w.ensure(ensureServiceSchema);
  const db::Value user = handler::writerID(w.user().ID);
  // Deleting the same service twice answers not found the second time, because the statement skips
  // rows already flagged. The children can be flagged after the header, since their statements
  // look at component and phase flags but never at the service's.
  w.write([&](db::Tx& tx) {
    const int64_t n = handler::fitsIntegerColumn(id)
                          ? tx.exec(w.ctx(),
                                    "UPDATE \"service\" SET \"serviceIsDeleted\" = TRUE, \"serviceUserId\" = ?, "
                                    "\"serviceDateTime\" = CURRENT_TIMESTAMP WHERE \"serviceId\" = ? "
                                    "AND \"serviceIsDeleted\" IS DISTINCT FROM TRUE",
                                    {user, id})
                          : 0;
    if (n == 0) throw core::Error::refusal(codes::kNotFound);
    softDeleteServiceChildren(w.ctx(), tx, id, w.user().ID);
  });
  c.json(200, {{"status", "ok"}});
}

}  // namespace qorvan::reception
