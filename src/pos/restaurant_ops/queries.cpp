/*
 * Loads the checks of many visits in one pass and turns the database's timestamp text into
 * readings that can be compared. Stored times and the database's clock are both parsed at offset
 * 0, so their difference is elapsed time on one wall clock and no zone conversion enters. Text
 * that cannot be parsed gives the zero time instead of an exception, and the clock and age
 * functions test for it before they use a reading.
 */
#include "pos/restaurant_ops/queries.hpp"

#include <chrono>
#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/id_list.hpp"

namespace qorvan::restaurant {

nlohmann::ordered_json VisitCheckRow::toJSON() const {
  // The ordered JSON type keeps this insertion order; the plain type would sort the keys by name.
  return {{"id", id},
          {"checkNo", checkNo},
          {"salesInvoiceId", salesInvoiceId ? nlohmann::ordered_json(*salesInvoiceId) : nlohmann::ordered_json(nullptr)},
          {"guests", guests},
          {"kitchenStatus", kitchenStatus},
          {"commercialStatus", commercialStatus},
          {"awaitingPay", awaitingPay},
          {"fulfillment", fulfillment},
          {"netTotal", netTotal},
          {"lines", lines},
          {"firedAt", firedAt}};
}

std::map<int64_t, std::vector<VisitCheckRow>> loadBoardChecks(const core::Context& ctx, db::Tx& tx,
                                                              std::span<const int64_t> visitIDs) {
  std::map<int64_t, std::vector<VisitCheckRow>> out;
  if (visitIDs.empty()) return out;
  // The visit id comes first so that rows can be grouped by it, and the sort inside a visit
  // survives because rows are appended as they arrive. IS DISTINCT FROM TRUE keeps rows whose
  // deleted flag is null, which a comparison with FALSE would drop.
  db::Rows rows = db::query_id_list(
      tx, ctx,
      "SELECT o.\"posActiveOrderVisitId\", o.\"posActiveOrderId\", o.\"posActiveOrderCheckNo\", "
      "o.\"posActiveOrderSalesInvoiceId\", o.\"posActiveOrderGuests\", o.\"posActiveOrderKitchenStatus\", "
      "o.\"posActiveOrderCommercialStatus\", o.\"posActiveOrderAwaitingPay\", o.\"posActiveOrderFulfillment\", "
      "CAST(o.\"posActiveOrderFiredAt\" AS VARCHAR(30)), s.\"salesInvoiceNetTotal\", "
      "(SELECT COUNT(*) FROM \"salesInvoiceLine\" l WHERE l.\"salesInvoiceId\" = s.\"salesInvoiceId\" "
      "AND l.\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE) "
      "FROM \"posActiveOrder\" o LEFT JOIN \"salesInvoice\" s ON s.\"salesInvoiceId\" = o.\"posActiveOrderSalesInvoiceId\" "
      "WHERE o.\"posActiveOrderIsDeleted\" IS DISTINCT FROM TRUE AND o.\"posActiveOrderVisitId\" IN ({ids}) "
      "AND (o.\"posActiveOrderFulfillment\" IS NULL OR TRIM(o.\"posActiveOrderFulfillment\") = '' "
      "OR UPPER(TRIM(o.\"posActiveOrderFulfillment\")) = 'DINEIN') "
      "ORDER BY o.\"posActiveOrderVisitId\", COALESCE(o.\"posActiveOrderCheckNo\", 0), o.\"posActiveOrderId\"",
      visitIDs);
  while (rows.next()) {
    VisitCheckRow c;
    c.id = rows.get_int64(1);
    c.checkNo = rows.opt_int64(2).value_or(0);
    c.salesInvoiceId = rows.opt_int64(3);
    c.guests = rows.opt_int64(4).value_or(0);
    c.kitchenStatus = rows.opt_string(5).value_or("");
    c.commercialStatus = rows.opt_string(6).value_or("");
    c.awaitingPay = rows.opt_bool(7).value_or(false);
    c.fulfillment = rows.opt_string(8).value_or("");
    c.firedAt = rows.opt_string(9).value_or("");
    // The total stays 0 when the check has no invoice or the invoice has no total.
    if (auto net = rows.opt_decimal(10)) c.netTotal = net->to_double();
    c.lines = c.salesInvoiceId ? rows.opt_int64(11).value_or(0) : 0;
    // The first check of a visit creates its list, so a visit without checks has no key and
    // callers must look it up with find.
    out[rows.get_int64(0)].push_back(std::move(c));
  }
  return out;
}

nlohmann::ordered_json jsonIdOrNull(const std::optional<int64_t>& id) {
  return id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
}

// An empty IN () is not valid SQL, while a comparison with NULL holds for no row.
std::string intListPlaceholders(std::size_t n) { return n == 0 ? "NULL" : db::placeholders(n); }

namespace {

// Reads exactly `width` digits at pos.
bool digits(std::string_view s, std::size_t& pos, std::size_t width, int& out) {
  // The length is tested up front so the loop can index freely. Both pos and out change only on
  // success, after all the digits have been read.
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool validDate(const core::CivilTime& c) {
  // February stands at 29 so that a leap day passes the table; the last line then refuses it in
  // other years, so 29 February is accepted for 2000 and refused for 1900.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes the table, so the order of these conditions matters.
  if (c.year < 1 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > kDays[c.month - 1]) return false;
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  return c.month != 2 || c.day <= 28 || leap;
}

core::Time zoneless(const core::CivilTime& c) { return core::Time::from_civil(c, 0); }

}  // namespace

core::Time parseDBTimestamp(std::string_view text) {
  const std::string_view s = core::text::trim_space(text);
  if (s.empty()) return {};
  core::CivilTime c;
  std::size_t pos = 0;
  // Each reader moves pos past what it accepted, and the chain stops at the first mismatch, so
  // validDate sees only a fully read date.
  if (!digits(s, pos, 4, c.year) || !literal(s, pos, '-') || !digits(s, pos, 2, c.month) || !literal(s, pos, '-') ||
      !digits(s, pos, 2, c.day) || !validDate(c)) {
    return {};
  }
  if (pos == s.size()) return zoneless(c);
  if (s[pos] != ' ' && s[pos] != 'T') return {};
  const bool spaced = s[pos] == ' ';
  ++pos;
  if (!digits(s, pos, 2, c.hour) || !literal(s, pos, ':') || !digits(s, pos, 2, c.minute) || !literal(s, pos, ':') ||
      !digits(s, pos, 2, c.second) || c.hour > 23 || c.minute > 59 || c.second > 59) {
    return {};
  }
  // One to four fraction digits, after a space only (the database's form).
  if (spaced && pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && pos - start < 4 && s[pos] >= '0' && s[pos] <= '9') ++pos;
    const std::size_t n = pos - start;
    if (n == 0) return {};
    int frac = 0;
    std::from_chars(s.data() + start, s.data() + pos, frac);
    // Scales the fraction to nanoseconds by its digit count: ".1234" reads as 1234 and is
    // multiplied by ten five times to 123400000, while ".5" becomes 500000000.
    for (std::size_t i = n; i < 9; ++i) frac *= 10;
    c.nanos = frac;
  }
  // Leftover text makes the whole value unreadable, such as a fifth fraction digit, a zone suffix
  // or a fraction after the "T" form.
  if (pos != s.size()) return {};
  return zoneless(c);
}

core::Time databaseNow(const core::Context& ctx, db::Tx& tx) {
  try {
    // A block, not a select from a system table: steady reads touch none.
    auto row = tx.query_row(ctx,
                            "EXECUTE BLOCK RETURNS (\"now\" VARCHAR(30)) AS BEGIN "
                            "\"now\" = CAST(CURRENT_TIMESTAMP AS VARCHAR(30)); SUSPEND; END");
    if (row) {
      core::Time t = parseDBTimestamp(row->opt_string(0).value_or(""));
      if (!t.is_zero()) return t;
    }
  } catch (const std::exception&) {
    // The local clock stands in; the caller only measures ages with it.
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The instant is first turned into local wall clock fields and then rebuilt at offset 0, giving
  // the same kind of reading as a parsed database time.
  return zoneless(
      core::LocalCivil(core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())));
}

std::string dbSecondsText(const core::Time& t) {
  const core::CivilTime c = t.civil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::optional<int64_t> queryIDFilter(std::string_view text) {
  auto v = core::text::parse_int64(core::text::trim_space(text));
  // Zero, negative and unreadable text all give no filter, which a caller sees the same way as a
  // blank one.
  return v && *v >= 1 ? v : std::nullopt;
}

int64_t minutesSince(std::string_view timestamp, const core::Time& now) {
  const core::Time t = parseDBTimestamp(timestamp);
  if (t.is_zero()) return 0;
  const int64_t ns = core::dbTimeUnixNano(now) - core::dbTimeUnixNano(t);
  // Integer division drops the started minute: 90 seconds give 1 and 59 seconds give 0.
  return ns <= 0 ? 0 : ns / 60'000'000'000LL;
}

}  // namespace qorvan::restaurant
