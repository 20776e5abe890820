/*
 * Checks the path from an ETADocumentInput to the text and hash that stand for it:
 * BuildETADocumentOrdered makes an ordered tree, SerializeETA flattens it into canonical text, and
 * HashETADocument digests that text. The first test holds whole documents against golden files,
 * and the later ones look at single members, defaults and number formats. Member order counts
 * throughout, because the text is written in tree order. The tests share only the input builders
 * and lookups below, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "einvoice/eta_document.hpp"
#include "material.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;

namespace {

// 12:00 on 1 March 2025 at +02:00.
core::Time marchFirstNoon() { return core::Time::from_civil({2025, 3, 1, 12, 0, 0, 0}, 2 * 3600); }

// The totals agree with the lines: 200.125 + 50 = 250.125 net and 28.0175 + 7 = 35.0175 tax.
// Changing a line means changing these totals and the golden files. The padded, quoted and
// bracketed strings are there to exercise trimming and escaping.
ETADocumentInput twoLineInvoice() {
  ETADocumentInput in;
  in.UUID = "7a1c0b52-6f0e-4f43-9f59-0d1e2a3b4c5d";
  in.InternalID = " INV-2025-001 ";
  in.IssuedAt = marchFirstNoon();
  in.IssuerName = " Nile \"Star\" Trading ";
  in.IssuerID = "100200300";
  in.ActivityCode = "4620";
  in.ReceiverName = "Cairo Buyer <HQ>";
  in.ReceiverID = "200300400";
  in.NetTotal = 250.125;
  in.TaxTotal = 35.0175;
  in.DocumentType = "i";
  // Values run: description, quantity, unit price, net, tax, total, tax percent, item code. The
  // second line leaves out description and percent, so both must be filled in by the builder.
  in.Lines = {{"Widget", 2, 100.0625, 200.125, 28.0175, 228.1425, 14, "ITEM-0042"}, {"", 1, 50, 50, 7, 57, 0, "eg-55"}};
  return in;
}

// The document totals are negative while the line amounts are positive. Receiver, activity code
// and UUID stay at their defaults, so the golden text covers those too.
ETADocumentInput creditNote() {
  ETADocumentInput in;
  in.InternalID = "CN-7";
  in.IssuedAt = core::Time::from_civil({2025, 1, 31, 23, 30, 5, 0}, 0);
  in.IssuerName = "Nile Trading";
  in.IssuerID = "100200300";
  in.NetTotal = -10.5;
  in.TaxTotal = -1.47;
  in.DocumentType = " c ";
  in.ReferenceInternalID = " INV-2025-001 ";
  in.Lines = {{"Returned \\ widget", 1, 10.5, 10.5, 1.47, 11.97, 0, "000"}};
  return in;
}

// Returns a reference into the given object, so a temporary document may be used only within the
// same expression. A missing name fails the test without stopping it.
const OrderedValue& member(const OrderedObject& o, std::string_view name) {
  for (const auto& f : o) {
    if (f.Name == name) return f.Value;
  }
  // Static, because the caller receives a reference that must outlive this call.
  static OrderedValue none;
  ADD_FAILURE() << "no member " << name;
  return none;
}

const OrderedObject& firstLine(const OrderedObject& doc) { return member(doc, "invoiceLines").list.at(0).object; }

}  // namespace

TEST(ETADocument, GoldenCanonicalTextsAndHashes) {
  struct Case {
    // Also the stem of the golden file names, so renaming a case means renaming its files.
    std::string name;
    ETADocumentInput in;
  } cases[] = {{"eta_invoice", twoLineInvoice()}, {"eta_credit_note", creditNote()}};
  for (const auto& c : cases) {
    auto doc = BuildETADocumentOrdered(c.in, {});
    std::string text = SerializeETA(doc);
    einvoice::testing::expectGolden(c.name + ".txt", text);
    std::string hash = HashETADocument(doc);
    einvoice::testing::expectGolden(c.name + ".sha256", hash);
    // The hash is the SHA-256 of the canonical text as openssl takes it.
    einvoice::testing::TempDir dir;
    // The text goes through a file because its quotes and backslashes would be changed by the
    // shell. With -r openssl prints the digest first, and its 64 hex digits are what gets
    // compared.
    einvoice::testing::writeFile(dir / "text", text);
    EXPECT_EQ(einvoice::testing::run("openssl dgst -sha256 -r " + (dir / "text").string()).substr(0, 64), hash)
        << c.name;
  }
  // The same input, the same text; a changed value or line order, another hash.
  auto base = twoLineInvoice();
  EXPECT_EQ(HashETADocument(BuildETADocumentOrdered(base, {})), HashETADocument(BuildETADocumentOrdered(base, {})));
  auto changed = base;
  // Only the quantity differs; the line's amounts stay as they were, so the quantity itself must
  // reach the hash.
  changed.Lines[1].Qty = 2;
  auto swapped = base;
  std::swap(swapped.Lines[0], swapped.Lines[1]);
  std::string h = HashETADocument(BuildETADocumentOrdered(base, {}));
  EXPECT_NE(HashETADocument(BuildETADocumentOrdered(changed, {})), h);
  EXPECT_NE(HashETADocument(BuildETADocumentOrdered(swapped, {})), h);
}

TEST(ETADocument, MembersOfTheDocument) {
  auto doc = BuildETADocumentOrdered(twoLineInvoice(), {});
  std::vector<std::string> names;
  for (const auto& f : doc) names.push_back(f.Name);
  // Compares order as well as presence. An ordinary invoice has no "references" member.
  EXPECT_EQ(names, (std::vector<std::string>{"issuer", "receiver", "documentType", "documentTypeVersion",
                                             "dateTimeIssued", "taxpayerActivityCode", "internalID", "invoiceLines",
                                             "totalDiscountAmount", "totalSalesAmount", "netAmount", "taxTotals",
                                             "totalAmount", "extraDiscountAmount", "totalItemsDiscountAmount"}));
  EXPECT_EQ(member(doc, "dateTimeIssued").text, "2025-03-01T10:00:00Z");
  EXPECT_EQ(member(doc, "internalID").text, "INV-2025-001");
  // 250.125 + 35.0175 = 285.1425, rounded to two decimals.
  EXPECT_EQ(member(doc, "totalAmount").number, 285.14);
  const auto& second = member(doc, "invoiceLines").list.at(1).object;
  EXPECT_EQ(member(second, "description").text, "Line 2");
  EXPECT_EQ(member(second, "itemCode").text, "eg-55");
  EXPECT_EQ(member(firstLine(doc), "itemCode").text, "EG-00000000-0000000000000000042");

  // No lines: one "POS sale" line from the totals.
  ETADocumentInput pos;
  pos.NetTotal = 100;
  pos.TaxTotal = 14;
  auto posDoc = BuildETADocumentOrdered(pos, {});
  ASSERT_EQ(member(posDoc, "invoiceLines").list.size(), 1u);
  // A list writes its name once for itself and once more before each element, hence TAXABLEITEMS
  // twice. The tax rate of 14 fits both 14 / 100 and the default.
  EXPECT_EQ(
      SerializeETA(member(posDoc, "invoiceLines").list[0]),
      "\"DESCRIPTION\"\"POS sale\"\"ITEMTYPE\"\"EGS\"\"ITEMCODE\"\"EG-00000000-0000000000000\"\"UNITTYPE\"\"EA\""
      "\"QUANTITY\"\"1\"\"UNITVALUE\"\"CURRENCYSOLD\"\"EGP\"\"AMOUNTEGP\"\"100\"\"SALESTOTAL\"\"100\"\"TOTAL\"\"114\""
      "\"VALUEDIFFERENCE\"\"0\"\"TOTALTAXABLEFEES\"\"0\"\"NETTOTAL\"\"100\"\"ITEMSDISCOUNT\"\"0\"\"DISCOUNT\"\"RATE\""
      "\"0\"\"AMOUNT\"\"0\"\"TAXABLEITEMS\"\"TAXABLEITEMS\"\"TAXTYPE\"\"T1\"\"AMOUNT\"\"14\"\"SUBTYPE\"\"V009\"\"RATE\"\"14\"");
  // Empty receiver and activity: a private person, "Cash Customer", "0000".
  EXPECT_EQ(SerializeETA(OrderedObject{{"receiver", member(posDoc, "receiver")}}),
            "\"RECEIVER\"\"TYPE\"\"P\"\"ID\"\" \"\"NAME\"\"Cash Customer\"");
  EXPECT_EQ(member(posDoc, "taxpayerActivityCode").text, "0000");
  // With no activity code in the input, the trimmed device ID is used ahead of "0000".
  ETACredentials device;
  device.DeviceID = " DEV-1 ";
  EXPECT_EQ(member(BuildETADocumentOrdered(pos, device), "taxpayerActivityCode").text, "DEV-1");
  // A third line without description is "Line 3" after two named ones.
  ETADocumentInput three;
  three.Lines = {{"A", 1, 1, 1, 0, 1, 0, ""}, {"B", 1, 1, 1, 0, 1, 0, ""}, {" ", 1, 1, 1, 0, 1, 0, ""}};
  EXPECT_EQ(member(member(BuildETADocumentOrdered(three, {}), "invoiceLines").list[2].object, "description").text,
            "Line 3");
}

TEST(ETADocument, TypesReferencesAndRates) {
  // The type is trimmed and upper-cased, and anything but C or D becomes I. References appear only
  // for C or D with a reference that is not blank.
  struct TypeCase {
    std::string type, ref;
    std::string want;
    bool references;
  } types[] = {{" c ", "INV-1", "C", true}, {"d", "INV-1", "D", true},  {"X", "INV-1", "I", false},
               {"", "", "I", false},        {"I", "INV-1", "I", false}, {"C", " ", "C", false}};
  for (const auto& c : types) {
    ETADocumentInput in;
    in.DocumentType = c.type;
    in.ReferenceInternalID = c.ref;
    auto doc = BuildETADocumentOrdered(in, {});
    EXPECT_EQ(member(doc, "documentType").text, c.want) << c.type;
    bool has = false;
    // Scans by hand because member() would report a failure when the name is rightly absent.
    for (const auto& f : doc) has = has || f.Name == "references";
    EXPECT_EQ(has, c.references) << c.type << "/" << c.ref;
  }
  // A given percent wins over the amounts: 5 stays 5 although 14 / 100 is 14. Without one the rate
  // is tax over net, as in 10 / 200 = 5%, and it falls back to 14 when either amount is zero.
  struct RateCase {
    double percent, net, tax;
    std::string want;
  } rates[] = {{0, 100, 14, "\"RATE\"\"14\""}, {0, 100, 0, "\"RATE\"\"14\""},       {0, 0, 5, "\"RATE\"\"14\""},
               {5, 100, 14, "\"RATE\"\"5\""},  {12.345, 1, 1, "\"RATE\"\"12.35\""}, {0, 200, 10, "\"RATE\"\"5\""}};
  for (const auto& c : rates) {
    ETADocumentInput in;
    in.Lines = {{"L", 1, c.net, c.net, c.tax, c.net + c.tax, c.percent, ""}};
    std::string text = SerializeETA(member(BuildETADocumentOrdered(in, {}), "invoiceLines"));
    // The tax rate is the last value written, so matching the end keeps it apart from the
    // discount's RATE. The opening quote in the wanted text stops 15 from passing as 5.
    EXPECT_TRUE(text.ends_with(c.want)) << c.percent << " " << c.net << " " << c.tax << ": " << text;
  }
  // Halves go away from zero: 10.125 is exact in binary and gives 10.13, where rounding to even
  // would give 10.12.
  EXPECT_EQ(etaRound2(10.125), 10.13);
  EXPECT_EQ(etaRound2(-1.234), -1.23);
  EXPECT_EQ(etaRound2(-1.235), -1.24);
}

// A code already starting with EG-, in either case, is trimmed and kept even when a number is
// given. Otherwise a non-zero number wins over the digits in the code: ABC-9 with 7 ends in 7.
// Only ASCII digits count, at most the first 19 are kept, and no digits or all zeros give the
// shorter zero code. Nineteen nines exceed int64_t, so the digits must not pass through that type.
TEST(ETADocument, ItemCodes) {
  struct Case {
    std::string code;
    int64_t number;
    std::string want;
  } cases[] = {
      {"eg-55", 0, "eg-55"},
      {" EG-1-2 ", 9, "EG-1-2"},
      {"ITEM-0042", 0, "EG-00000000-0000000000000000042"},
      {"ABC", 0, "EG-00000000-0000000000000"},
      {"000", 0, "EG-00000000-0000000000000"},
      {"ABC-9", 7, "EG-00000000-0000000000000000007"},
      {"1234567890123456789012345", 0, "EG-00000000-1234567890123456789"},
      {"9999999999999999999", 0, "EG-00000000-9999999999999999999"},
      {"A١٢3", 0, "EG-00000000-0000000000000000003"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatETAItemCode(c.code, c.number), c.want) << c.code;
}

TEST(ETADocument, CanonicalSerialisation) {
  // Numbers are written without exponent or trailing zeros, and negative zero loses its sign, so
  // equal values give equal text.
  struct NumberCase {
    double x;
    std::string want;
  } numbers[] = {{14.0, "14"},      {2.5, "2.5"},        {0, "0"},   {-0.0, "0"},
                 {0.1, "0.1"},      {1e-7, "0.0000001"}, {-3, "-3"}, {1e20, "100000000000000000000"},
                 {10.125, "10.125"}};
  for (const auto& c : numbers) EXPECT_EQ(formatETANumber(c.x), c.want) << c.x;

  // Names are trimmed and upper-cased, including ü, and a blank name drops its value as well. In
  // values a quote gains a backslash, while a backslash or angle bracket stays as it is. An empty
  // list leaves just its name, a null becomes an empty string, and an inner list adds no name of
  // its own.
  OrderedObject o{{"unitValue", OrderedValue::ofObject({{"currencySold", "EGP"}, {"amountEGP", 10.5}})},
                  {" q ", "say \"hi\" \\ <b>"},
                  {"  ", "gone"},
                  {"empty", OrderedValue::ofList({})},
                  {"flags",
                   OrderedValue::ofList({OrderedValue::ofBool(true), OrderedValue::ofInteger(-7), OrderedValue()})},
                  {"nested", OrderedValue::ofList({OrderedValue::ofList({"a", "b"})})},
                  {"ünit", "x"}};
  EXPECT_EQ(SerializeETA(o),
            "\"UNITVALUE\"\"CURRENCYSOLD\"\"EGP\"\"AMOUNTEGP\"\"10.5\""
            "\"Q\"\"say \\\"hi\\\" \\ <b>\""
            "\"EMPTY\""
            "\"FLAGS\"\"FLAGS\"\"true\"\"FLAGS\"\"-7\"\"FLAGS\"\"\""
            "\"NESTED\"\"NESTED\"\"a\"\"b\""
            "\"ÜNIT\"\"x\"");
}
