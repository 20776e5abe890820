/*
 * Serves the till's POST routes for gift cards, loyalty value, store credit and the supervisor
 * check, and adds them to the module with their menu rights and schema warm-ups. A wallet handler
 * opens a Work, ensures its schema, validates the body, and only then touches the database.
 * Changes to a wallet run inside a write transaction that may be run again on a conflict, so the
 * reply is sent after it has returned. The party wallets share one path for this, walletReply,
 * while the gift card handlers build their replies themselves.
 */
#include "pos/server/wallet_routes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/login.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/core_module.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "pos/server/module.hpp"
#include "sales/till/gift_cards.hpp"
#include "sales/till/party_balances.hpp"
#include "sales/till/supervisor.hpp"
#include "sales/commercial_writes.hpp"
#include "sales/invoice_schema.hpp"
#include "pos/server/codes.hpp"
#include "sales/till/codes.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;
using core::Decimal;

// Wallet refusals the till tells apart; every other failure keeps its own
// answer.
template <typename F>
decltype(auto) answeringWalletRefusals(F&& fn) {
  // The wrapper goes around the whole write, reruns included, so it translates only the failure
  // that finally ends it.
  try {
    return fn();
  } catch (const core::Error& e) {
    // The code stays the same and only the status is set: an error that is "insufficientBalance"
    // leaves as a 409 with that code.
    for (const auto& [code, status] : {std::pair{"giftCardNotFound", 404}, std::pair{"giftCardInactive", 409},
                                       std::pair{"insufficientBalance", 409}}) {
      if (e.is(code)) throw core::Error::refusal(status, code);
    }
    // A bare throw passes on the same exception object, so a derived error type is not cut down to
    // core::Error.
    throw;
  }
}

// An array, a bare number or text that does not parse gives nothing, and each caller picks its own
// refusal for that.
std::optional<json> objectBody(const http::Ctx& c) {
  auto j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// An amount above 0 (in its six-decimal form).
std::optional<Decimal> validAmount(const std::optional<Decimal>& v) {
  // The test is on whole millionths: 0.000001 is 1 and passes, while 0 and negative amounts come
  // back empty.
  if (!v || v->micros() <= 0) return std::nullopt;
  return v;
}

// The body of a wallet change: a code or a party, an amount, and the
// invoice (0 for none). Nothing for a body of the wrong shape.
struct WalletChange {
  std::string code;
  int64_t accountId = 0;
  // Empty when the amount is missing, zero or negative, so it must be checked before it is
  // dereferenced.
  std::optional<Decimal> amount;
  int64_t salesInvoiceId = 0;
};

// Only a field its reader rejects fails here. A missing party or an amount not above 0 is left for
// the caller to refuse, since gift cards need no party.
std::optional<WalletChange> readWalletChange(const http::Ctx& c) {
  auto j = objectBody(c);
  if (!j) return std::nullopt;
  WalletChange out;
  std::optional<Decimal> amount;
  std::optional<int64_t> account, invoice;
  if (!handler::readText(*j, "code", out.code) || !handler::readDecimal(*j, "amount", amount) ||
      !handler::readInteger(*j, "accountId", account) || !handler::readInteger(*j, "salesInvoiceId", invoice)) {
    return std::nullopt;
  }
  out.amount = validAmount(amount);
  out.accountId = account.value_or(0);
  // A missing or negative invoice becomes 0, and *invoice is reached only when it holds a value
  // above 0.
  out.salesInvoiceId = invoice.value_or(0) > 0 ? *invoice : 0;
  return out;
}

json giftCardJSON(const PosGiftCardRow& r) {
  return {{"code", r.code}, {"balance", r.balance.to_double()}, {"isActive", r.isActive}};
}

// The code must already be normalized: the query trims and uppercases the column but compares it
// with the argument as given. A code that cannot be stored is answered as not found without a
// query.
std::optional<PosGiftCardRow> readGiftCard(handler::Work& w, const std::string& code) {
  if (!storableGiftCardCode(code)) return std::nullopt;
  return w.read([&](db::Tx& tx) -> std::optional<PosGiftCardRow> {
    auto r = tx.query_row(w.ctx(),
                          "SELECT \"giftCardCode\", \"giftCardBalance\", \"giftCardIsActive\" FROM \"giftCard\" "
                          "WHERE UPPER(TRIM(\"giftCardCode\")) = ? AND \"giftCardIsDeleted\" IS DISTINCT FROM TRUE",
                          {code});
    if (!r) return std::nullopt;
    // NULL columns read as an empty code, a zero balance and an active card. An inactive card is
    // returned too, so a lookup shows its flag instead of refusing it.
    return PosGiftCardRow{r->opt_string(0).value_or(""), r->opt_decimal(1).value_or(Decimal{}),
                          r->opt_bool(2).value_or(true)};
  });
}

int64_t userOf(const handler::Work& w) { return w.user().ID; }

}  // namespace

void LookupPosGiftCard(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosGiftCardSchema);
  auto j = objectBody(c);
  std::string raw;
  // A body of the wrong shape and a blank code get different refusals here; the redemption below
  // answers both with "invalidBody".
  if (!j || !handler::readText(*j, "code", raw)) handler::fail("invalidBody");
  const std::string code = normalizePosGiftCardCode(raw);
  if (code.empty()) throw core::Error::refusal(codes::kCodeRequired);
  const auto card = readGiftCard(w, code);
  if (!card) throw core::Error::refusal(codes::kGiftCardNotFound);
  c.json(200, {{"status", "ok"}, {"item", giftCardJSON(*card)}});
}

void RedeemPosGiftCard(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosGiftCardSchema);
  const auto b = readWalletChange(c);
  if (!b || !b->amount || normalizePosGiftCardCode(b->code).empty()) handler::fail("invalidBody");
  // Redemptions of one card queue on its row lock.
  answeringWalletRefusals([&] {
    // The lambda may run more than once, so it holds database work only and nothing that touches
    // the reply.
    handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
      redeemGiftCardTx(w.ctx(), tx, b->code, *b->amount, b->salesInvoiceId, userOf(w));
    });
  });
  const std::string code = normalizePosGiftCardCode(b->code);
  // The redemption is already written at this point. If a failed read reached the till as an
  // error, the cashier might redeem the same amount again, so it is logged and the answer stays
  // 200.
  std::optional<PosGiftCardRow> card;
  try {
    card = readGiftCard(w, code);
  } catch (const std::exception& e) {
    core::log_warn("pos gift card redeemed, its read back failed, the reply shows the code alone: {}", e.what());
  }
  // When the read threw or found no row, the item carries the normalized code, a balance of 0 and
  // isActive true.
  c.json(200, {{"status", "ok"}, {"item", giftCardJSON(card.value_or(PosGiftCardRow{code, Decimal{}, true}))}});
}

// Unlike a redemption, a blank code is passed on to issueGiftCardTx, and failures are not
// translated by answeringWalletRefusals.
void IssuePosGiftCard(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosGiftCardSchema);
  w.ensure(sales::ensureSalesInvoiceSchema);
  const auto b = readWalletChange(c);
  if (!b || !b->amount) handler::fail("invalidBody");
  const PosGiftCardRow card = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Issues for one invoice, here or by its posting, queue on the
    // invoice's row, so the second sees the card the first made.
    if (b->salesInvoiceId > 0 && handler::fitsIntegerColumn(b->salesInvoiceId)) {
      // The row is read for its lock alone and the result is dropped. An invoice that does not
      // exist locks nothing, and the issue still goes ahead.
      tx.query_row(w.ctx(), "SELECT \"salesInvoiceId\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? WITH LOCK",
                   {b->salesInvoiceId});
    }
    return issueGiftCardTx(w.ctx(), tx, b->code, *b->amount, b->salesInvoiceId, userOf(w));
  });
  c.json(201, {{"status", "ok"}, {"item", giftCardJSON(card)}});
}

namespace {

json loyaltyJSON(const PosLoyaltyRow& r) {
  return {{"accountId", r.accountId}, {"points", r.points.to_double()}, {"balanceValue", r.balanceValue.to_double()}};
}
json storeCreditJSON(const PosStoreCreditRow& r) {
  return {{"accountId", r.accountId}, {"balance", r.balance.to_double()}};
}

// A lookup's party: above 0 and within INTEGER, else 400 "accountIdRequired".
int64_t lookupParty(const http::Ctx& c) {
  auto j = objectBody(c);
  std::optional<int64_t> id;
  // The order of the tests matters: the value is dereferenced only once the body, its type and its
  // presence have been checked. A broken body gets the same refusal as a missing party.
  if (!j || !handler::readInteger(*j, "accountId", id) || !id || *id <= 0 || !handler::fitsIntegerColumn(*id)) {
    throw core::Error::refusal(codes::kAccountIdRequired);
  }
  return *id;
}

// A returned change has an amount above 0 and a party that fits the column, which is why the
// callers use *b.amount without a test. The invoice may still be 0.
WalletChange partyChange(const http::Ctx& c) {
  auto b = readWalletChange(c);
  if (!b || !b->amount || b->accountId <= 0 || !handler::fitsIntegerColumn(b->accountId)) handler::fail("invalidBody");
  return *b;
}

// One lock time-out transaction, its refusals answered; the item's reply.
template <typename F>
void walletReply(http::Ctx& c, handler::Work& w, F&& fn) {
  // fn builds the JSON inside the transaction, so the item shows the wallet as that write left it.
  // The reply follows once, however often fn ran.
  auto item = answeringWalletRefusals([&] { return handler::writeRerunOnConflict(w, fn); });
  c.json(200, {{"status", "ok"}, {"item", item}});
}

}  // namespace

// Even a lookup needs the write path, because a party without a loyalty row is given one here.
void LookupPosLoyalty(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosLoyaltySchema);
  const int64_t party = lookupParty(c);
  walletReply(c, w,
              [&](db::Tx& tx) { return loyaltyJSON(getOrCreatePosLoyaltyTx(w.ctx(), tx, party, userOf(w)).second); });
}

void RedeemPosLoyalty(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosLoyaltySchema);
  const WalletChange b = partyChange(c);
  walletReply(c, w, [&](db::Tx& tx) {
    // The row is fetched again in the same transaction, so the points and value in the reply
    // already include this redemption.
    redeemLoyaltyTx(w.ctx(), tx, b.accountId, *b.amount, b.salesInvoiceId, userOf(w));
    return loyaltyJSON(getOrCreatePosLoyaltyTx(w.ctx(), tx, b.accountId, userOf(w)).second);
  });
}

void EarnPosLoyalty(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosLoyaltySchema);
  const WalletChange b = partyChange(c);
  walletReply(c, w, [&](db::Tx& tx) {
    // The row returned by the earning itself is the reply, so no second fetch is needed.
    return loyaltyJSON(earnLoyaltyTx(w.ctx(), tx, b.accountId, *b.amount, b.salesInvoiceId, userOf(w)));
  });
}

// As with loyalty, the lookup may create the party's row and therefore runs as a write.
void LookupPosStoreCredit(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosStoreCreditSchema);
  const int64_t party = lookupParty(c);
  walletReply(c, w, [&](db::Tx& tx) {
    return storeCreditJSON(getOrCreatePosStoreCreditTx(w.ctx(), tx, party, userOf(w)).second);
  });
}

void RedeemPosStoreCredit(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosStoreCreditSchema);
  const WalletChange b = partyChange(c);
  walletReply(c, w, [&](db::Tx& tx) {
    // The redemption comes first and the fetch second; the other way round, the reply would show
    // the balance before it.
    redeemStoreCreditTx(w.ctx(), tx, b.accountId, *b.amount, b.salesInvoiceId, userOf(w));
    return storeCreditJSON(getOrCreatePosStoreCreditTx(w.ctx(), tx, b.accountId, userOf(w)).second);
  });
}

void CreditPosStoreCredit(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosStoreCreditSchema);
  const WalletChange b = partyChange(c);
  walletReply(c, w, [&](db::Tx& tx) {
    return storeCreditJSON(creditStoreCreditTx(w.ctx(), tx, b.accountId, *b.amount, b.salesInvoiceId, userOf(w)));
  });
}

void VerifyPosSupervisor(http::Ctx& c) {
  auto j = objectBody(c);
  std::string username, password, reason;
  if (!j || !handler::readText(*j, "username", username) || !handler::readText(*j, "password", password) ||
      !handler::readText(*j, "reason", reason)) {
    throw core::Error::refusal(codes::kInvalidRequest);
  }
  // The name is trimmed but the password is passed on exactly as sent, since spaces can be part of
  // it. A password of spaces alone therefore gets past the blank test.
  const std::string name(core::text::trim_space(username));
  if (name.empty() || password.empty()) throw core::Error::refusal(codes::kUsernameAndPasswordAreRequiredText);
  const auth::AuthUserProfile p = authenticatePosSupervisor(c, name, password);
  c.json(200, {{"status", "ok"},
               {"grant",
                {{"userId", p.ID},
                 {"username", p.Username},
                 {"fullName", p.FullName},
                 {"role", p.Role},
                 {"reason", std::string(core::text::trim_space(reason))}}}});
}

// The cash-session routes must already be in the module for the supervisor route to be placed
// beside them.
void addWalletRoutes(handler::Module& m) {
  using handler::Layer;
  // The supervisor check sits with the cash-session rows it serves.
  const handler::Route verify{Layer::Protected, "POST", "/pos/supervisor/verify", VerifyPosSupervisor};
  auto close = std::find_if(m.routes.begin(), m.routes.end(),
                            [](const handler::Route& r) { return r.path == "/pos/cash-sessions/:id/close"; });
  // With the close route at index 4, the new one lands at 5; without a close route it goes to the
  // end. The insertion invalidates the iterator, so close must not be used afterwards.
  m.routes.insert(close == m.routes.end() ? m.routes.end() : close + 1, verify);
  const std::vector<handler::Route> rows = {
      {Layer::Protected, "POST", "/pos/gift-cards/lookup", LookupPosGiftCard},
      {Layer::Protected, "POST", "/pos/gift-cards/redeem", RedeemPosGiftCard},
      {Layer::Protected, "POST", "/pos/gift-cards/issue", IssuePosGiftCard},
      {Layer::Protected, "POST", "/pos/loyalty/lookup", LookupPosLoyalty},
      {Layer::Protected, "POST", "/pos/loyalty/redeem", RedeemPosLoyalty},
      {Layer::Protected, "POST", "/pos/loyalty/earn", EarnPosLoyalty},
      {Layer::Protected, "POST", "/pos/store-credit/lookup", LookupPosStoreCredit},
      {Layer::Protected, "POST", "/pos/store-credit/redeem", RedeemPosStoreCredit},
      {Layer::Protected, "POST", "/pos/store-credit/credit", CreditPosStoreCredit},
  };
  m.routes.insert(m.routes.end(), rows.begin(), rows.end());
  // The till's screen works them all.
  for (const char* path : {"/pos/supervisor", "/pos/gift-cards", "/pos/loyalty", "/pos/store-credit"}) {
    // The entries name the path groups, not the full routes, so a route under a new group needs an
    // entry of its own here.
    m.rights.push_back({path, handler::Menus({"sales-pos"})});
  }
  for (auto [name, fn] : {std::pair{"ensurePosGiftCardSchema", &ensurePosGiftCardSchema},
                          std::pair{"ensurePosLoyaltySchema", &ensurePosLoyaltySchema},
                          std::pair{"ensurePosStoreCreditSchema", &ensurePosStoreCreditSchema}}) {
    // These are the same functions the handlers pass to ensure, so a request does not rely on the
    // warm-up having run.
    m.warmup.push_back({handler::kSalesInvoiceSchemaPlace, name, fn});
  }
}

}  // namespace qorvan::pos
