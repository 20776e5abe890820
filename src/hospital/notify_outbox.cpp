#include "hospital/notify_outbox.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/hospital_clock.hpp"
#include "hospital/notify_gateway.hpp"
#include "vouchers/hospital_tables/hospital_tables.hpp"
#include "platform/http_post.hpp"
#include "security/crypto.hpp"
#include "installation/json_text.hpp"
#include "handler/codes.hpp"

namespace qorvan::hospital {
namespace {

namespace chr = std::chrono;

constexpr int kBatchRows = 40;
constexpr auto kCallTimeout = chr::seconds(30);
// A call starts only while the call and its mark still fit the deadline.
constexpr auto kCallRoom = chr::seconds(35);
constexpr auto kMarkTimeout = chr::seconds(5);
constexpr auto kStaleClaim = chr::minutes(5);
constexpr size_t kReplyBytes = 2048;

constexpr const char* kQueued = "UPPER(TRIM(COALESCE(\"notifyOutboxStatus\", ''))) = 'QUEUED'";

std::mutex hookMu;
std::function<void(int64_t)>& afterCall() {
  static std::function<void(int64_t)> f;
  return f;
}

struct Row {
  int64_t id = 0;
  std::string channel, to, body;
};

struct Claim {
  std::string key;
};

std::string newDeliveryKey() {
  const security::Bytes b = security::random_bytes(16);
  return security::hex_encode(std::span<const uint8_t>(b.data(), b.size()));
}

// {"body":…,"channel":…,"to":…}, compact, with <, > and & escaped.
std::string wireBody(const Row& r) {
  std::string out = "{\"body\":";
  setup::jsonrec::append_string(out, r.body);
  out += ",\"channel\":";
  setup::jsonrec::append_string(out, r.channel);
  out += ",\"to\":";
  setup::jsonrec::append_string(out, r.to);
  out += "}";
  return out;
}

std::optional<Claim> claim(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id,
                           const core::CivilTime& now, const core::CivilTime& staleBefore) {
  try {
    db::Tx tx = db->begin(ctx);
    const std::optional<db::Row> r =
        tx.query_row(ctx,
                     std::string(
                         "UPDATE \"notifyOutbox\" SET \"notifyOutboxClaimedAt\" = ?, \"notifyOutboxAttemptCount\" = "
                         "COALESCE(\"notifyOutboxAttemptCount\", 0) + 1, \"notifyOutboxDeliveryKey\" = "
                         "COALESCE(\"notifyOutboxDeliveryKey\", ?) WHERE \"notifyOutboxId\" = ? AND "
                         "\"notifyOutboxIsDeleted\" IS DISTINCT FROM TRUE AND ") +
                         kQueued +
                         " AND (\"notifyOutboxClaimedAt\" IS NULL OR \"notifyOutboxClaimedAt\" <= ?) RETURNING "
                         "\"notifyOutboxDeliveryKey\", \"notifyOutboxAttemptCount\"",
                     {now, newDeliveryKey(), id, staleBefore});
    tx.commit();
    if (!r || r->is_null(0)) return std::nullopt;
    return Claim{r->get_string(0)};
  } catch (const std::exception&) {
    // Taken by another batch at the same moment: it sends the row.
    if (!ctx.err().empty()) throw;
    return std::nullopt;
  }
}

// The row's new state under a deadline of its own, so a batch at its end
// still records a call it made. A failed mark leaves the claim, and the row
// goes again with the same key once the claim is stale.
void mark(const std::shared_ptr<db::Database>& db, int64_t id, const std::string& key, const std::string& sql,
          std::vector<db::Value> params) {
  const core::Context ctx = core::Context::with_timeout(core::Context::background(), kMarkTimeout);
  params.push_back(id);
  params.push_back(key);
  try {
    db->exec(ctx,
             "UPDATE \"notifyOutbox\" SET " + sql + " WHERE \"notifyOutboxId\" = ? AND \"notifyOutboxDeliveryKey\" = ?",
             params);
  } catch (const std::exception& e) {
    core::log_warn("notifyOutbox: row {} not marked, sent again later: {}", id, e.what());
  }
}

void markSent(const std::shared_ptr<db::Database>& db, int64_t id, const std::string& key, const core::CivilTime& now) {
  mark(db, id, key,
       "\"notifyOutboxStatus\" = 'Sent', \"notifyOutboxErrorTxt\" = '', \"notifyOutboxSentAt\" = ?, "
       "\"notifyOutboxDateTime\" = ?, \"notifyOutboxClaimedAt\" = NULL",
       {now, now});
}

void markFailed(const std::shared_ptr<db::Database>& db, int64_t id, const std::string& key, const core::CivilTime& now,
                const std::string& error) {
  mark(db, id, key,
       "\"notifyOutboxStatus\" = 'Failed', \"notifyOutboxErrorTxt\" = ?, \"notifyOutboxDateTime\" = ?, "
       "\"notifyOutboxClaimedAt\" = NULL",
       {core::text::trimToVarchar222(error), now});
}

bool roomForCall(const core::Context& ctx) {
  const auto dl = ctx.deadline();
  return !ctx.done() && (!dl || *dl - core::Context::Clock::now() >= kCallRoom);
}

}  // namespace

int64_t ProcessNotifyOutboxBatch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                 const core::Clock& clock) {
  ensureHospitalWaveHSchema(ctx, db);
  ensureNotifyGatewaySchema(ctx, db);
  const NotifyGatewayConfig cfg = loadNotifyGatewayConfig(ctx, db);
  const core::CivilTime now = localReading(clock);
  const core::CivilTime staleBefore = shifted(now, -kStaleClaim);

  std::vector<Row> rows;
  {
    db::Rows r = db->query(
        ctx,
        fmt::format("SELECT FIRST {} \"notifyOutboxId\", COALESCE(\"notifyOutboxChannel\", ''), "
                    "COALESCE(\"notifyOutboxToAddress\", ''), \"notifyOutboxBodyTxt\" FROM \"notifyOutbox\" WHERE "
                    "\"notifyOutboxIsDeleted\" IS DISTINCT FROM TRUE AND {} AND (\"notifyOutboxNextAttemptAt\" IS "
                    "NULL OR \"notifyOutboxNextAttemptAt\" <= ?) AND (\"notifyOutboxClaimedAt\" IS NULL OR "
                    "\"notifyOutboxClaimedAt\" <= ?) ORDER BY \"notifyOutboxId\"",
                    kBatchRows, kQueued),
        {now, staleBefore});
    while (r.next()) {
      try {
        rows.push_back({r.get_int64(0), r.get_string(1), r.get_string(2), r.is_null(3) ? "" : r.get_string(3)});
      } catch (const std::exception&) {
        // an unreadable row is skipped
      }
    }
  }

  const std::string url(core::text::trim_space(cfg.URL));
  const std::string token(core::text::trim_space(cfg.Token));
  int64_t claimed = 0;
  for (const Row& row : rows) {
    if (!url.empty() && !roomForCall(ctx)) break;
    ctx.check();
    const std::optional<Claim> cl = claim(ctx, db, row.id, now, staleBefore);
    if (!cl) continue;
    ++claimed;
    if (url.empty()) {
      markFailed(db, row.id, cl->key, now, "gatewayUrlMissing");
      continue;
    }
    const std::string body = wireBody(row);
    const platform::HttpPostOutcome out =
        platform::httpPostExchange(ctx,
                                   {.url = url,
                                    .headers = {"Content-Type: application/json", "Idempotency-Key: " + cl->key},
                                    .secretHeader = token.empty() ? std::string() : "Authorization: Bearer " + token,
                                    .body = body,
                                    .timeout = kCallTimeout,
                                    .maxBodyBytes = kReplyBytes,
                                    .maxRedirects = 5});
    {
      std::function<void(int64_t)> hook;
      {
        std::lock_guard<std::mutex> g(hookMu);
        hook = afterCall();
      }
      if (hook) hook(row.id);
    }
    // Any answer but a 2xx, and a call that never got one, is final: a
    // failed message is not sent again.
    if (out.kind == platform::HttpPostOutcome::Kind::Reply && out.status >= 200 && out.status <= 299) {
      markSent(db, row.id, cl->key, now);
    } else if (out.kind == platform::HttpPostOutcome::Kind::Reply) {
      markFailed(db, row.id, cl->key, now, fmt::format("HTTP {} {}", out.status, out.body));
    } else {
      markFailed(db, row.id, cl->key, now, out.error);
    }
  }
  return claimed;
}

void runNotifyOutbox(const core::Context& ctx, const std::shared_ptr<db::Database>& db, const core::Clock& clock) {
  try {
    const int64_t n = ProcessNotifyOutboxBatch(ctx, db, clock);
    if (n > 0) core::log_info("notifyOutbox: processed {}", n);
  } catch (const std::exception& e) {
    core::log_error("notifyOutbox: {}", e.what());
  }
}

void ListNotifyOutbox(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensureHospitalWaveHSchema);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  w.read([&](db::Tx& tx) {
    db::Rows r = tx.query(w.ctx(),
                          "SELECT \"notifyOutboxId\", COALESCE(\"notifyOutboxChannel\", ''), "
                          "COALESCE(\"notifyOutboxToAddress\", ''), COALESCE(\"notifyOutboxStatus\", ''), "
                          "\"notifyOutboxBodyTxt\" FROM \"notifyOutbox\" WHERE \"notifyOutboxIsDeleted\" IS DISTINCT "
                          "FROM TRUE ORDER BY \"notifyOutboxId\" DESC");
    while (r.next()) {
      items.push_back({{"id", r.get_int64(0)},
                       {"channel", r.get_string(1)},
                       {"toAddress", r.get_string(2)},
                       {"status", r.get_string(3)},
                       {"bodyTxt", r.is_null(4) ? "" : r.get_string(4)}});
    }
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"items", items}}.dump());
}

void CreateNotifyOutbox(http::Ctx& c) {
  const std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  std::string channel, to, body;
  if (!handler::readText(*j, "channel", channel) || !handler::readText(*j, "toAddress", to) ||
      !handler::readText(*j, "bodyTxt", body))
    throw core::Error::refusal(codes::kInvalidBody);
  to = core::text::trimToVarchar222(to);
  if (to.empty()) throw core::Error::refusal(codes::kInvalidBody);
  channel = core::text::trimToVarchar222(channel);
  if (channel.empty()) channel = "SMS";
  handler::Work w(c, handler::Timeout::Posting);
  w.ensure(ensureHospitalWaveHSchema);
  const int64_t user = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime now = localReading(hospitalClock(c));
  const int64_t id = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"notifyOutbox\" (\"notifyOutboxChannel\", \"notifyOutboxToAddress\", "
                   "\"notifyOutboxBodyTxt\", \"notifyOutboxStatus\", \"notifyOutboxIsDeleted\", \"notifyOutboxUserId\", "
                   "\"notifyOutboxDateTime\") VALUES (?, ?, ?, 'Queued', FALSE, ?, ?) RETURNING \"notifyOutboxId\"",
                   {channel, to, body, user, now})
        ->get_int64(0);
  });
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"id", id}}.dump());
}

void ProcessNotifyOutboxNow(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  const int64_t n = ProcessNotifyOutboxBatch(w.ctx(), w.db(), hospitalClock(c));
  c.json_text(200, nlohmann::ordered_json{{"status", "ok"}, {"processed", n}}.dump());
}

namespace testing {
void setAfterGatewayCall(std::function<void(int64_t id)> fn) {
  std::lock_guard<std::mutex> g(hookMu);
  afterCall() = std::move(fn);
}
}  // namespace testing

}  // namespace qorvan::hospital
