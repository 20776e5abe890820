/*
 * Lists the pending sales invoices and sends posted invoices, returns and debit notes to their
 * e-invoice provider again, in a batch or one at a time. Flush and retry are templates over a kind
 * struct, which supplies the table name, the schema step, the loaders, the stage and the remote
 * call. Both take the document's claim first, judge the status on a row read under it, stage in a
 * transaction, and call the remote half only afterwards. The remote half returns nothing, so the
 * outcome is learned by loading the document again. Flush records a failure per document and goes
 * on, while retry turns it into the request's error.
 */
#include "einvoice/server/pending_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/apierr.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "einvoice/server/credit_einvoice.hpp"
#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/remote_submit.hpp"
#include "handler/work.hpp"
#include "org/branches.hpp"
#include "sales/invoice_schema.hpp"
#include "sales/invoice_store.hpp"
#include "einvoice/server/codes.hpp"
#include "handler/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::einvoice {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::chrono::seconds kRemoteTimeout{50};
constexpr int64_t kDefaultBatch = 20, kMaxBatch = 100;

using core::text::trimmed;

// Compares exactly, so callers trim the stored status first. "Submitted" is in the set because its
// outcome is still open; "Valid" and "None" are not, which keeps finished documents from being
// sent again.
bool retryable(const std::string& eStatus) {
  return eStatus == "Pending" || eStatus == "Rejected" || eStatus == "Submitted";
}
// The designed pending set: live, exactly "Posted", and a retryable e-invoice
// status (NULL as "None").
bool pending(const std::string& status, const std::string& eStatus) {
  return status == states::document::kPosted && retryable(eStatus);
}
// The SQL twin of pending(); the two must change together, or a flush selects rows it then skips.
// t is the prefix of the column names, not an alias: "salesReturn" gives "salesReturnIsDeleted". A
// NULL deletion flag counts as live, while a NULL document status matches nothing.
std::string pendingWhere(std::string_view t) {
  auto c = [&](std::string_view s) { return db::quote_ident(std::string(t) + std::string(s)); };
  return c("IsDeleted") + " IS DISTINCT FROM TRUE AND " + c("Status") + " = 'Posted' AND COALESCE(" +
         c("EInvoiceStatus") + ", 'None') IN ('Pending', 'Submitted', 'Rejected')";
}

// The pending invoices' ids, NULL for every other: the newest-first list
// reads its page down this index instead of walking every invoice when few
// are pending.
const std::string& pendingInvoiceKey() {
  // The index and the list query share this one string, because Firebird uses an expression index
  // only where the query repeats its expression. Invoice 42 has the key 42 while it is posted and
  // rejected, and NULL once it is valid.
  static const std::string key =
      "CASE WHEN " + pendingWhere("salesInvoice") + " THEN " + db::quote_ident("salesInvoiceId") + " END";
  return key;
}

// A Firebird index is walked in one direction only, so the newest-first page needs a descending
// one.
void ensurePendingInvoiceIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_salesInvoice_eInvoicePending", "salesInvoice",
      "CREATE DESCENDING INDEX \"IX_salesInvoice_eInvoicePending\" ON \"salesInvoice\" COMPUTED BY (" +
          pendingInvoiceKey() + ")");
}

// For a schema step the request can do without: its failure is dropped. An ended context is still
// thrown, since the work after it could not run either.
void ensureQuietly(const handler::Work& w, const handler::EnsureFn& fn) {
  try {
    w.ensure(fn);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }
}

// The invoice as the pending routes handle it.
struct InvoiceKind {
  using Row = sales::SalesInvoiceRow;
  static constexpr std::string_view table = "salesInvoice";
  static constexpr std::string_view notPosted = "invoiceNotPosted";
  // The invoice schema has to succeed, while the payload column may fail. Flush and list ask for
  // the column; a retry does not.
  static void ensure(const handler::Work& w, bool payload) {
    w.ensure(sales::ensureSalesInvoiceSchema);
    if (payload) {
      ensureQuietly(w, [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
        db::ensureColumn(ctx, db, "salesInvoice", "salesInvoiceEInvoicePayload", "BLOB SUB_TYPE TEXT");
      });
    }
  }
  static Row loadTx(const core::Context& ctx, db::Tx& tx, int64_t id) { return sales::loadSalesInvoiceTx(ctx, tx, id); }
  static std::string status(const Row& r) { return r.status; }
  static std::string eStatus(const Row& r) { return r.eInvoiceStatus; }
  static void stage(const core::Context& ctx, db::Tx& tx, const std::shared_ptr<db::Database>&, const Row& r) {
    applySalesInvoiceEInvoiceOnPost(ctx, tx, r);
  }
  // Uses the variant that takes no claim, as flush and retry already hold the document's claim
  // here.
  static void remote(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
    remoteSubmitSalesInvoiceClaimed(ctx, db, id);
  }
  static Row load(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
    return sales::loadSalesInvoice(ctx, db, id);
  }
  static std::string eError(const Row& r) { return r.eInvoiceError; }
  static Json item(const Row& r) { return r.toJSON(); }
};

// A return or a debit note as the pending routes handle it.
template <const CreditEInvoiceKind& (*Kind)()>
struct CreditKind {
  using Row = sales::CreditDocRow;
  // Set by calling Kind() at run time, hence not constexpr as for the invoice. Being a view, it
  // relies on the text behind doc.table staying alive.
  static inline const std::string_view table = Kind().doc.table;
  static constexpr std::string_view notPosted = "documentNotPosted";
  static void ensure(const handler::Work& w, bool) {
    w.ensure([](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
      sales::ensureCreditDocSchema(ctx, db, Kind().doc);
    });
  }
  static Row loadTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
    return sales::loadCreditDocTx(ctx, tx, Kind().doc, id);
  }
  static std::string status(const Row& r) { return r.status; }
  static std::string eStatus(const Row& r) { return r.eInvoiceStatus; }
  static void stage(const core::Context& ctx, db::Tx& tx, const std::shared_ptr<db::Database>&, const Row& r) {
    applyCreditDocEInvoiceOnPost(ctx, tx, Kind(), r);
  }
  static void remote(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
    remoteSubmitCreditDocClaimed(ctx, db, Kind(), id);
  }
  static Row load(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
    return sales::loadCreditDoc(ctx, db, Kind().doc, id);
  }
  static std::string eError(const Row& r) { return r.eInvoiceError; }
  static Json item(const Row& r) { return r.toJSON(); }
};
using ReturnKind = CreditKind<salesReturnEInvoiceKind>;
using DebitNoteKind = CreditKind<salesDebitNoteEInvoiceKind>;

struct FlushBody {
  std::optional<int64_t> branchId, limit;
};
// A missing or unreadable body, or a field that is no whole number, leaves
// the defaults.
FlushBody flushBody(const http::Ctx& c) {
  FlushBody b;
  auto j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) return b;
  auto whole = [&](const char* k) -> std::optional<int64_t> {
    auto it = j->find(k);
    // Each field is judged alone, so a bad limit does not discard a good branchId. Both "50" in
    // quotes and 50.0 count as absent, because neither is a JSON integer.
    if (it == j->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  b.branchId = whole("branchId");
  b.limit = whole("limit");
  return b;
}

// Every document gets a fresh 50 seconds, rooted in the background context and not in the
// request's. A request that ends midway therefore does not cut a submission off between the
// sending and the storing of its outcome.
core::Context remoteContext() { return core::Context::with_timeout(core::Context::background(), kRemoteTimeout); }

// Answers 200 even when documents fail; the results tell them apart. With five ids, of which one
// was sent meanwhile by another caller, one fails and three succeed, the answer holds four
// results, okCount 3 and failCount 1: a skipped document is not reported at all.
template <typename K>
void flushPending(http::Ctx& c) {
  const FlushBody body = flushBody(c);
  // No limit, zero or a negative one gives 20 documents; 500 is cut to 100.
  const int64_t batch = body.limit && *body.limit > 0 ? std::min(*body.limit, kMaxBatch) : kDefaultBatch;
  handler::Work w(c, handler::Timeout::Posting);
  K::ensure(w, true);
  w.ensure(org::ensureBranchSchema);
  const std::string t(K::table);
  // The batch's size is bound, so that every size runs one statement.
  std::string sql =
      "SELECT FIRST ? " + db::quote_ident(t + "Id") + " FROM " + db::quote_ident(t) + " WHERE " + pendingWhere(t);
  // FIRST ? comes before the branch condition in the text, so the batch size must be the first
  // parameter.
  std::vector<db::Value> params{batch};
  if (body.branchId && *body.branchId > 0) {
    sql += " AND " + db::quote_ident(t + "BranchId") + " = ?";
    params.push_back(*body.branchId);
  }
  sql += " ORDER BY " + db::quote_ident(t + "Id");
  // These ids are only candidates, read before any claim is held. That is why each status is
  // checked again inside the loop.
  std::vector<int64_t> ids = w.read([&](db::Tx& tx) {
    std::vector<int64_t> out;
    db::Rows rows = tx.query(w.ctx(), sql, params);
    while (rows.next()) out.push_back(rows.get_int64(0));
    return out;
  });

  Json results = Json::array();
  int64_t okCount = 0;
  for (const int64_t id : ids) {
    // Starts out as a failure, so that the early exits can push it as it stands; only the
    // read-back below can turn ok to true.
    Json r{{"id", id}, {"eInvoiceStatus", ""}, {"eInvoiceError", ""}, {"ok", false}};
    // Lives until the end of this pass, covering the stage, the commit, the remote call and the
    // read-back.
    std::optional<Claim> claim = claimEInvoiceDocument(w.ctx(), w.db(), K::table, id);
    if (!claim) {
      r["eInvoiceError"] = "txFailed";
      results.push_back(r);
      continue;
    }
    std::string err;
    bool skip = false;
    try {
      // The transaction is confined to this block, so it is over before the remote half loads the
      // committed row and waits for the provider.
      db::Tx tx = w.db()->begin(w.ctx());
      typename K::Row row;
      try {
        row = K::loadTx(w.ctx(), tx, id);
      } catch (const std::exception&) {
        err = "loadFailed";
      }
      // Another caller sent it while this one waited for the claim.
      if (err.empty() && !pending(K::status(row), trimmed(K::eStatus(row)))) skip = true;
      if (err.empty() && !skip) {
        try {
          K::stage(w.ctx(), tx, w.db(), row);
        } catch (const std::exception& e) {
          err = core::apierr::ClientMessage(&e);
        }
      }
      if (err.empty() && !skip) {
        try {
          tx.commit();
        } catch (const std::exception&) {
          err = "commitFailed";
        }
      }
    } catch (const std::exception&) {
      // Covers a failed begin and whatever the inner handlers let through; a more exact code set
      // by them is kept.
      if (err.empty()) err = "txFailed";
    }
    if (skip) continue;
    if (!err.empty()) {
      r["eInvoiceError"] = err;
      results.push_back(r);
      continue;
    }
    K::remote(remoteContext(), w.db(), id);
    try {
      auto after = K::load(w.ctx(), w.db(), id);
      const std::string s = K::eStatus(after), e = K::eError(after);
      r["eInvoiceStatus"] = s;
      r["eInvoiceError"] = e;
      // "Submitted" counts as ok only without an error text, whereas "Valid" counts regardless of
      // it. A document that is "Submitted" and ok here still belongs to the pending set, so a
      // later flush picks it up again.
      r["ok"] = s == "Valid" || (s == "Submitted" && trimmed(e).empty());
    } catch (const std::exception&) {
      // Not read back: the result shows what is known.
    }
    if (r["ok"].get<bool>()) ++okCount;
    results.push_back(r);
  }
  const int64_t failCount = int64_t(results.size()) - okCount;
  // The error texts may hold bytes that are not valid UTF-8. With the replace handler dump
  // substitutes them; by default it would throw, after the documents have already been sent.
  c.json_text(200, Json{{"status", "ok"}, {"okCount", okCount}, {"failCount", failCount}, {"results", results}}.dump(
                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The refusals are thrown ahead of the stage, so a document that is not posted, or whose e-invoice
// is final, is neither staged nor sent. A rejection by the provider is no error of the request:
// the answer is 200 and the item carries the status and error.
template <typename K>
void retryOne(http::Ctx& c) {
  auto id = core::text::parse_int64(c.param("id"));
  if (!id || *id <= 0) throw core::Error::refusal(codes::kInvalidId);
  handler::Work w(c, handler::Timeout::Posting);
  K::ensure(w, false);
  w.ensure(org::ensureBranchSchema);
  // The status is judged under the claim, after any other sender finished.
  std::optional<Claim> claim = claimEInvoiceDocument(w.ctx(), w.db(), K::table, *id);
  // The claim is empty only when the context ended first, so the context's error is the one to
  // report.
  if (!claim) throw core::Error(w.ctx().err());
  w.write([&](db::Tx& tx) {
    const typename K::Row row = K::loadTx(w.ctx(), tx, *id);
    // Looser than the flush, which compares exactly: a stored "posted" passes here but is skipped
    // there.
    if (!core::text::equal_fold(trimmed(K::status(row)), "Posted")) {
      throw core::Error::coded(std::string(K::notPosted));
    }
    if (!retryable(trimmed(K::eStatus(row)))) throw core::Error::coded(codes::kEInvoiceNotRetryable);
    try {
      K::stage(w.ctx(), tx, w.db(), row);
    } catch (const std::exception& e) {
      // A timeout or cancellation keeps its own error; other stage failures become a 500 with the
      // client message.
      if (!w.ctx().err().empty()) throw;
      throw core::Error::refusal(500, core::apierr::ClientMessage(&e));
    }
  });
  K::remote(remoteContext(), w.db(), *id);
  // The outcome is stored by now and the reload only feeds the answer, so waiting senders need not
  // be held up for it. The item may already show what the next one wrote.
  claim.reset();
  const auto after = K::load(w.ctx(), w.db(), *id);
  c.json_text(200, Json{{"status", "ok"}, {"item", K::item(after)}}.dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace));
}

}  // namespace

// A branchId that is unreadable, zero or negative is ignored, and the list then covers all
// branches.
void ListPendingSalesEInvoices(http::Ctx& c) {
  std::optional<int64_t> branch;
  if (auto q = c.req().query_param("branchId")) {
    if (auto v = core::text::parse_int64(core::text::trim_space(*q)); v && *v > 0) branch = *v;
  }
  handler::Work w(c);
  InvoiceKind::ensure(w, true);
  w.ensure(org::ensureBranchSchema);
  w.ensure(ensurePendingInvoiceIndex);
  // The branch's deletion test sits in the join condition; in the WHERE it would drop invoices
  // without a live branch, which now appear with a provider normalized from an empty text. Testing
  // the key for > 0 leaves out its NULLs and lets the index serve the page. The "si." qualifies
  // only the first column of pendingWhere; the others are told apart by their table prefix.
  std::string sql =
      "SELECT si.\"salesInvoiceId\", COALESCE(si.\"salesInvoiceDocumentNo\", '') AS \"documentNo\", "
      "COALESCE(CAST(si.\"salesInvoiceDate\" AS VARCHAR(64)), '') AS \"docDate\", si.\"salesInvoiceBranchId\", "
      "COALESCE(si.\"salesInvoiceEInvoiceStatus\", 'None') AS \"eStatus\", "
      "COALESCE(si.\"salesInvoiceEInvoiceUuid\", '') AS \"eUuid\", "
      "COALESCE(si.\"salesInvoiceEInvoiceError\", '') AS \"eError\", "
      "COALESCE(si.\"salesInvoiceNetTotal\", 0) AS \"netTotal\", b.\"branchEInvoiceProvider\" AS \"provider\" "
      "FROM \"salesInvoice\" si LEFT JOIN \"branch\" b ON b.\"branchId\" = si.\"salesInvoiceBranchId\" "
      "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE WHERE " +
      pendingInvoiceKey() + " > 0 AND si." + pendingWhere("salesInvoice");
  std::vector<db::Value> params;
  if (branch) {
    sql += " AND si.\"salesInvoiceBranchId\" = ?";
    params.push_back(*branch);
  }
  // The key is the id where it is set: the same order as by the id.
  sql += " ORDER BY " + pendingInvoiceKey() + " DESC ROWS 100";
  Json items = w.read([&](db::Tx& tx) {
    Json out = Json::array();
    db::Rows rows = tx.query(w.ctx(), sql, params);
    while (rows.next()) {
      // The id and the branch are read by position because they have no alias, so the order of the
      // select list matters. A missing or non-positive branch becomes a JSON null.
      const auto b = rows.opt_int64(3);
      out.push_back({{"id", rows.get_int64(0)},
                     {"documentNo", rows.get_string("documentNo")},
                     {"docDate", rows.get_string("docDate")},
                     {"branchId", b && *b > 0 ? Json(*b) : Json(nullptr)},
                     {"eInvoiceStatus", rows.get_string("eStatus")},
                     {"eInvoiceUuid", rows.get_string("eUuid")},
                     {"eInvoiceError", rows.get_string("eError")},
                     {"netTotal", rows.get_decimal("netTotal").to_double()},
                     {"provider", org::normalizeBranchEInvoiceProvider(rows.opt_string("provider").value_or(""))}});
    }
    return out;
  });
  // Counts the rows of this answer, which stops at 100: with 250 pending invoices it is 100.
  const size_t n = items.size();
  c.json_text(200, Json{{"status", "ok"}, {"items", items}, {"totalCount", n}}.dump(
                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void FlushPendingSalesEInvoices(http::Ctx& c) { flushPending<InvoiceKind>(c); }
void RetrySalesInvoiceEInvoice(http::Ctx& c) { retryOne<InvoiceKind>(c); }
void FlushPendingSalesReturnEInvoices(http::Ctx& c) { flushPending<ReturnKind>(c); }
void RetrySalesReturnEInvoice(http::Ctx& c) { retryOne<ReturnKind>(c); }
void FlushPendingSalesDebitNoteEInvoices(http::Ctx& c) { flushPending<DebitNoteKind>(c); }
void RetrySalesDebitNoteEInvoice(http::Ctx& c) { retryOne<DebitNoteKind>(c); }

}  // namespace qorvan::einvoice
