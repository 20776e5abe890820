/*
 * Checks and redeems coupons for the till. Both handlers ensure the coupon schema, then take the
 * code from a JSON object body and normalize it before use. Validation only reads the row and
 * describes it, while redemption hands the code to redeemCouponTx inside a write transaction.
 */
#include "pos/server/coupon_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/till/coupons.hpp"
#include "sales/till/gift_cards.hpp"
#include "handler/codes.hpp"
#include "pos/server/codes.hpp"

namespace qorvan::pos {
namespace {

namespace text = core::text;
using nlohmann::json;
using nlohmann::ordered_json;

// An array or a bare number parses as JSON but is refused too, because the field readers that
// follow look values up by name.
json couponBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) throw core::Error::refusal(codes::kInvalidBody);
  return std::move(*j);
}

// The body's code as coupons are matched; blank is 400 "codeRequired".
std::string requiredCode(const json& body) {
  // A field that cannot be read as text is invalidBody; text that normalizes to nothing is
  // codeRequired.
  std::string raw;
  if (!handler::readText(body, "code", raw)) throw core::Error::refusal(codes::kInvalidBody);
  std::string code = normalizePosGiftCardCode(raw);
  if (code.empty()) handler::fail("codeRequired");
  return code;
}

}  // namespace

// Answers the canonical spelling whatever the stored case: " voucher " gives "Voucher".
std::string normalizePosCouponKind(std::string_view stored) {
  const std::string_view k = text::trim_space(stored);
  if (k.empty() || text::equal_fold(k, "Discount")) return "Discount";
  if (text::equal_fold(k, "Voucher")) return "Voucher";
  throw core::Error::refusal(codes::kInvalidCouponKind);
}

std::optional<PosCouponRow> loadPosCoupon(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                          std::string_view code) {
  // The query trims and upper-cases the column, so a match depends on the key having that same
  // form.
  const std::string key = normalizePosGiftCardCode(code);
  // Without this stop an empty key would match a row whose stored code is blank.
  if (key.empty()) return std::nullopt;
  auto r = db->query_row(ctx,
                         "SELECT FIRST 1 \"posCouponId\", COALESCE(\"posCouponCode\", ''), "
                         "COALESCE(\"posCouponKind\", 'Discount'), COALESCE(\"posCouponPercent\", 0), "
                         "COALESCE(\"posCouponAmount\", 0), COALESCE(\"posCouponExclusive\", FALSE), "
                         "COALESCE(\"posCouponIsActive\", TRUE) FROM \"posCoupon\" "
                         "WHERE UPPER(TRIM(\"posCouponCode\")) = ? AND \"posCouponIsDeleted\" IS DISTINCT FROM TRUE",
                         {key});
  if (!r) return std::nullopt;
  // Values are taken by position, so this list and the SELECT must change together.
  return PosCouponRow{.id = r->get_int64(0),
                      .code = r->get_string(1),
                      .kind = r->get_string(2),
                      .percent = r->get_decimal(3),
                      .amount = r->get_decimal(4),
                      .exclusive = r->get_bool(5),
                      .isActive = r->get_bool(6)};
}

// loadPosCoupon also returns inactive coupons, so the active check belongs here, after the one for
// a missing row.
void ValidatePosCoupon(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCouponSchema);
  const std::string code = requiredCode(couponBody(c));
  auto coupon = loadPosCoupon(w.ctx(), w.db(), code);
  if (!coupon) handler::fail("couponNotFound");
  if (!coupon->isActive) handler::fail("couponInactive");
  // Runs before the reply is written: an unknown stored kind ends in a refusal, and the client
  // sees the canonical word.
  const std::string kind = normalizePosCouponKind(coupon->kind);
  c.json_text(200, ordered_json{{"status", "ok"},
                                {"item",
                                 {{"id", coupon->id},
                                  {"code", coupon->code},
                                  {"kind", kind},
                                  {"percent", coupon->percent.to_double()},
                                  {"amount", coupon->amount.to_double()},
                                  {"exclusive", coupon->exclusive},
                                  {"isActive", coupon->isActive}}}}
                       .dump());
}

void RedeemPosCoupon(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCouponSchema);
  const json body = couponBody(c);
  const std::string code = requiredCode(body);
  std::optional<int64_t> invoice;
  std::optional<double> amount;  // accepted, and not used
  if (!handler::readInteger(body, "salesInvoiceId", invoice) || !handler::readNumber(body, "amount", amount)) {
    throw core::Error::refusal(codes::kInvalidBody);
  }
  // A missing, zero or negative id becomes 0: -3 gives 0, 17 stays 17.
  const int64_t invoiceID = invoice && *invoice > 0 ? *invoice : 0;
  try {
    w.write([&](db::Tx& tx) { redeemCouponTx(w.ctx(), tx, code, invoiceID, w.user().ID); });
  } catch (const core::Error& e) {
    // Another invoice's coupon fails the till's redeem as a server error, as
    // the sales post does.
    if (e.code() == "couponConflict") throw core::Error::refusal(codes::kCouponConflictAt500);
    // Other refusals keep their own code and status.
    throw;
  }
  // The code echoed is the normalized one, not the text as typed.
  c.json_text(200, ordered_json{{"status", "ok"}, {"redeemed", true}, {"code", code}}.dump());
}

}  // namespace qorvan::pos
