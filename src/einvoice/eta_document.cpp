/*
 * Turns a sales document into an ordered tree of named values, then into the canonical text that
 * is hashed. BuildETADocumentOrdered normalises the input (trimmed texts, fallback values, money
 * rounded to two places) and adds the members in a fixed sequence; SerializeETA walks the tree in
 * that same sequence, with names in upper case and scalars in quotes, and HashETADocument takes
 * the SHA-256 of the result. Since order, number form and fallbacks all enter the text, a change
 * to one of them changes the hash.
 */
#include "einvoice/eta_document.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <limits>

#include "core/text.hpp"
#include "einvoice/zatca_text.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {
namespace {

using Kind = OrderedValue::Kind;

using core::text::trimmed;

// Full Unicode upper case of a member name (C.UTF-8 tables, whatever the
// process locale).
std::string upperName(std::string_view s) {
  // Made once and kept for the life of the process; if C.UTF-8 is not available the handle is null
  // and letters outside ASCII pass through unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto r = core::text::decode_utf8(s, i);
    if (!r.valid) out.push_back(s[i]);
    else if (r.cp < 0x80) out.push_back((r.cp >= 'a' && r.cp <= 'z') ? char(r.cp - 32) : char(r.cp));
    else core::text::append_utf8(out, loc ? char32_t(towupper_l(wint_t(r.cp), loc)) : r.cp);
    i += r.len;
  }
  return out;
}

void quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void serialize(std::string& out, const OrderedValue& v);

// A list repeats its member's name: once for the list, then once before each item. So taxTotals
// holding one object with taxType T1 and amount 5 gives
// "TAXTOTALS""TAXTOTALS""TAXTYPE""T1""AMOUNT""5", with no separators; an empty list leaves just
// the single name. A member whose name is blank is dropped with its value.
void serializeObject(std::string& out, const OrderedObject& obj) {
  for (const auto& f : obj) {
    std::string name = upperName(core::text::trim_space(f.Name));
    if (name.empty()) continue;
    quoted(out, name);
    if (f.Value.kind == Kind::List) {
      for (const auto& item : f.Value.list) {
        quoted(out, name);
        serialize(out, item);
      }
    } else {
      serialize(out, f.Value);
    }
  }
}

void serialize(std::string& out, const OrderedValue& v) {
  switch (v.kind) {
    case Kind::None:
      out += "\"\"";
      break;
    case Kind::Bool:
      out += v.boolean ? "\"true\"" : "\"false\"";
      break;
    case Kind::Integer:
      quoted(out, std::to_string(v.integer));
      break;
    case Kind::Number:
      quoted(out, formatETANumber(v.number));
      break;
    case Kind::Text:
      quoted(out, v.text);
      break;
    case Kind::Object:
      serializeObject(out, v.object);
      break;
    // Reached for a list that is not directly an object's member, such as a list inside a list;
    // its items follow one another with no name between them.
    case Kind::List:
      for (const auto& item : v.list) serialize(out, item);
      break;
  }
}

OrderedValue obj(std::vector<OrderedField> f) { return OrderedValue::ofObject(std::move(f)); }
OrderedValue list1(OrderedValue v) { return OrderedValue::ofList({std::move(v)}); }

// The sequence of these members is their sequence in the hashed text, so reordering them changes
// the hash. Plain zeros become Kind::Number through the int constructor and are written "0".
OrderedValue lineObject(std::string description, std::string itemCode, double qty, double unit, double sales,
                        double total, double net, double tax, double rate) {
  return obj({
      {"description", std::move(description)},
      {"itemType", "EGS"},
      {"itemCode", std::move(itemCode)},
      {"unitType", "EA"},
      {"quantity", qty},
      {"unitValue", obj({{"currencySold", "EGP"}, {"amountEGP", etaRound2(unit)}})},
      {"salesTotal", etaRound2(sales)},
      {"total", etaRound2(total)},
      {"valueDifference", 0},
      {"totalTaxableFees", 0},
      {"netTotal", etaRound2(net)},
      {"itemsDiscount", 0},
      {"discount", obj({{"rate", 0}, {"amount", 0}})},
      {"taxableItems",
       list1(obj({{"taxType", "T1"}, {"amount", etaRound2(tax)}, {"subType", "V009"}, {"rate", etaRound2(rate)}}))},
  });
}

// A rate given with the line wins; otherwise it is worked out from the amounts, so Net 200 with
// Tax 10 gives 5. Net must be above zero for the division, and when no positive rate comes out the
// line reports 14.
double lineRate(const ETALineInput& l) {
  double r = l.TaxPercent;
  if (r <= 0) r = l.Net > 0 ? l.Tax / l.Net * 100 : l.TaxPercent;
  return r <= 0 ? 14 : r;
}

std::string utcStamp(const core::Time& t) {
  auto c = t.utc().civil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

OrderedValue OrderedValue::ofInteger(int64_t v) {
  OrderedValue o;
  o.kind = Kind::Integer;
  o.integer = v;
  return o;
}
OrderedValue OrderedValue::ofBool(bool v) {
  OrderedValue o;
  o.kind = Kind::Bool;
  o.boolean = v;
  return o;
}
OrderedValue OrderedValue::ofObject(std::vector<OrderedField> fields) {
  OrderedValue o;
  o.kind = Kind::Object;
  o.object = std::move(fields);
  return o;
}
OrderedValue OrderedValue::ofList(std::vector<OrderedValue> items) {
  OrderedValue o;
  o.kind = Kind::List;
  o.list = std::move(items);
  return o;
}

double etaRound2(double v) {
  // Adds half a unit away from zero and cuts the rest: 0.125 becomes 12.5, then 13, then 0.13, and
  // -0.125 becomes -0.13.
  double scaled = v * 100 + (v < 0 ? -0.5 : 0.5);
  return std::trunc(scaled) / 100;
}

std::string formatETANumber(double x) {
  // 2^63 is the first double outside the signed range.
  if (std::isfinite(x) && std::trunc(x) == x && x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
    // A whole value is written without a fraction, 14.0 as 14 and negative zero as 0; the range
    // test has to come first because casting a double outside int64_t is undefined.
    return std::to_string(static_cast<int64_t>(x));
  }
  return plainNumber(x);
}

std::string FormatETAItemCode(std::string_view code, int64_t number) {
  std::string c = trimmed(code);
  if (c.size() >= 3 && core::text::ascii_lower(std::string_view(c).substr(0, 3)) == "eg-") return c;
  uint64_t n = number > 0 ? uint64_t(number) : 0;
  // At most nineteen digits are taken, which stays below the limit of uint64_t and fits the
  // 19-wide field. For "AB-12/7" the digits 1, 2 and 7 build 127, padded on the left to
  // EG-00000000-0000000000000000127.
  if (number <= 0) {
    int taken = 0;
    for (char ch : c) {
      if (ch < '0' || ch > '9') continue;
      n = n * 10 + uint64_t(ch - '0');
      if (++taken >= 19 || n > 999'999'999'999'999'999ULL) break;
    }
  }
  if (n == 0) return "EG-00000000-0000000000000";
  return fmt::format("EG-00000000-{:019d}", n);
}

OrderedObject BuildETADocumentOrdered(const ETADocumentInput& doc, const ETACredentials& creds) {
  std::string receiverID = trimmed(doc.ReceiverID);
  std::string receiverName = trimmed(doc.ReceiverName);
  std::string type = upperName(core::text::trim_space(doc.DocumentType));
  // Whatever is not a lone I, C or D, in either case, becomes I: " c " is taken as C, while
  // "credit" turns into I.
  if (type != "I" && type != "C" && type != "D") type = "I";
  std::string activity = trimmed(doc.ActivityCode);
  if (activity.empty()) activity = trimmed(creds.DeviceID);
  if (activity.empty()) activity = "0000";

  OrderedObject out;
  out.push_back({"issuer", obj({{"type", "B"},
                                {"id", trimmed(doc.IssuerID)},
                                {"name", trimmed(doc.IssuerName)},
                                {"address", obj({{"branchID", "0"},
                                                 {"country", "EG"},
                                                 {"governate", "Cairo"},
                                                 {"regionCity", "Cairo"},
                                                 {"street", "N/A"},
                                                 {"buildingNumber", "0"}})}})});
  // Without an ID the buyer is type P and the id is a single space, not an empty text; that space
  // goes into the hashed text as well.
  out.push_back({"receiver", obj({{"type", receiverID.empty() ? "P" : "B"},
                                  {"id", receiverID.empty() ? std::string(" ") : receiverID},
                                  {"name", receiverName.empty() ? std::string("Cash Customer") : receiverName}})});
  out.push_back({"documentType", type});
  out.push_back({"documentTypeVersion", "1.0"});
  out.push_back({"dateTimeIssued", utcStamp(doc.IssuedAt)});
  out.push_back({"taxpayerActivityCode", activity});
  out.push_back({"internalID", trimmed(doc.InternalID)});
  std::string ref = trimmed(doc.ReferenceInternalID);
  if ((type == "C" || type == "D") && !ref.empty()) {
    out.push_back({"references", list1(obj({{"internalID", ref}, {"documentType", "I"}}))});
  }
  std::vector<OrderedValue> lines;
  // A document without lines still gets one, made from the totals at quantity 1, so the
  // invoiceLines list is not empty.
  if (doc.Lines.empty()) {
    double total = doc.NetTotal + doc.TaxTotal;
    lines.push_back(lineObject("POS sale", "EG-00000000-0000000000000", 1, doc.NetTotal, doc.NetTotal, total,
                               doc.NetTotal, doc.TaxTotal, 14));
  }
  for (size_t i = 0; i < doc.Lines.size(); ++i) {
    const auto& l = doc.Lines[i];
    std::string d = trimmed(l.Description);
    if (d.empty()) d = fmt::format("Line {}", i + 1);
    lines.push_back(lineObject(std::move(d), FormatETAItemCode(l.ItemCode, 0), l.Qty, l.UnitPrice, l.Net, l.Total,
                               l.Net, l.Tax, lineRate(l)));
  }
  out.push_back({"invoiceLines", OrderedValue::ofList(std::move(lines))});
  out.push_back({"totalDiscountAmount", 0});
  // Totals come from the document's own NetTotal and TaxTotal, not from adding up the lines; the
  // caller keeps the two in agreement.
  out.push_back({"totalSalesAmount", etaRound2(doc.NetTotal)});
  out.push_back({"netAmount", etaRound2(doc.NetTotal)});
  out.push_back({"taxTotals", list1(obj({{"taxType", "T1"}, {"amount", etaRound2(doc.TaxTotal)}}))});
  out.push_back({"totalAmount", etaRound2(doc.NetTotal + doc.TaxTotal)});
  out.push_back({"extraDiscountAmount", 0});
  out.push_back({"totalItemsDiscountAmount", 0});
  return out;
}

std::string SerializeETA(const OrderedValue& v) {
  std::string out;
  serialize(out, v);
  return out;
}

std::string SerializeETA(const OrderedObject& o) {
  std::string out;
  serializeObject(out, o);
  return out;
}

std::string HashETADocument(const OrderedObject& doc) { return hashETAText(SerializeETA(doc)); }

std::string hashETAText(std::string_view canonical) {
  auto digest = security::sha256(canonical);
  return security::hex_encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

}  // namespace qorvan::einvoice
