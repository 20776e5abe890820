/*
 * Builds simplified UBL invoices from sample inputs and checks the XML as plain text. Whole
 * documents are compared with golden files first, then single rules are checked by searching for
 * fragments. FieldRules starts each case from a fresh invoice388 input, applies one edit and looks
 * for text that must or must not appear. Many fragments contain line breaks and indentation, so a
 * change of layout fails these tests just as a wrong value does. The last tests cover the unset
 * issue time and the helpers for subtype, escaping and rounding.
 */
#include <gtest/gtest.h>

#include "documents.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_text.hpp"
#include "einvoice/zatca_ubl.hpp"

namespace qorvan::einvoice {
namespace {

using testing::debit383;
using testing::invoice388;
using testing::return381;

bool has(const std::string& doc, std::string_view part) { return doc.find(part) != std::string::npos; }

// The search resumes one character after the last hit, not after its end, so overlapping matches
// count too.
size_t count(const std::string& doc, std::string_view part) {
  size_t n = 0;
  for (size_t at = doc.find(part); at != std::string::npos; at = doc.find(part, at + 1)) ++n;
  return n;
}

TEST(ZatcaUblGolden, DocumentsMatchTheirBytes) {
  struct Case {
    const char* file;
    ZatcaInvoiceInput in;
  };
  for (auto& c : std::vector<Case>{{"invoice_388.xml", invoice388()},
                                   {"return_381.xml", return381()},
                                   {"debit_383.xml", debit383()}}) {
    SCOPED_TRACE(c.file);
    auto doc = BuildZatcaSimplifiedUBL(c.in);
    testing::expectGolden(c.file, doc.XML);
    // The stored hash must equal one computed afresh from the finished XML, so nothing may alter
    // the text after hashing. 44 characters is what 32 bytes take in padded base64.
    EXPECT_TRUE(doc.XML.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns="));
    EXPECT_TRUE(doc.XML.ends_with("</InvoiceLine>\n</Invoice>") || doc.XML.ends_with("</cac:InvoiceLine>\n</Invoice>"));
    EXPECT_EQ(doc.InvoiceHash, computeZatcaInvoiceHash(doc.XML));
    EXPECT_EQ(doc.InvoiceHash.size(), 44u);
  }
}

TEST(ZatcaUbl, InvoiceWithoutLinesFollowsTheRules) {
  std::string xml = BuildZatcaSimplifiedUBL(invoice388()).XML;
  EXPECT_TRUE(has(xml, "\n  <cbc:ID>INV-1001</cbc:ID>\n"));
  // The sample's time is written as 10:00:00 here, while the QR tests get 07:00:00 for the same
  // input. The document shows the time in its own offset, the QR in UTC.
  EXPECT_TRUE(has(xml, "<cbc:IssueDate>2024-03-05</cbc:IssueDate>\n  <cbc:IssueTime>10:00:00</cbc:IssueTime>"));
  EXPECT_TRUE(has(xml, "<cbc:InvoiceTypeCode name=\"0200000\">388</cbc:InvoiceTypeCode>"));
  EXPECT_TRUE(has(xml, "<cbc:RegistrationName>O&#39;Brien &amp; Co</cbc:RegistrationName>"));
  EXPECT_TRUE(has(xml, "<cbc:RegistrationName>Cash Customer</cbc:RegistrationName>"));
  EXPECT_EQ(count(xml, "<cac:PartyIdentification>"), 1u);  // the seller's only
  EXPECT_TRUE(has(xml, "<cbc:ID>ICV</cbc:ID>\n    <cbc:UUID>1</cbc:UUID>"));
  // This is the same text that zatcaInitialPIH() must return in the last test.
  EXPECT_TRUE(has(xml,
                  "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">"
                  "NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ=="
                  "</cbc:EmbeddedDocumentBinaryObject>"));
  EXPECT_TRUE(has(xml, "<cbc:TaxAmount currencyID=\"SAR\">15</cbc:TaxAmount>"));
  // The inclusive total is one cent above the printed 100 plus 15, so it must not be recomputed
  // from the two rounded figures.
  EXPECT_TRUE(has(xml,
                  "<cbc:LineExtensionAmount currencyID=\"SAR\">100</cbc:LineExtensionAmount>\n"
                  "    <cbc:TaxExclusiveAmount currencyID=\"SAR\">100</cbc:TaxExclusiveAmount>\n"
                  "    <cbc:TaxInclusiveAmount currencyID=\"SAR\">115.01</cbc:TaxInclusiveAmount>\n"
                  "    <cbc:PayableAmount currencyID=\"SAR\">115.01</cbc:PayableAmount>"));
  // The one line stands for the whole document.
  EXPECT_TRUE(has(xml,
                  "<cac:InvoiceLine>\n    <cbc:ID>1</cbc:ID>\n"
                  "    <cbc:InvoicedQuantity unitCode=\"PCE\">1</cbc:InvoicedQuantity>\n"
                  "    <cbc:LineExtensionAmount currencyID=\"SAR\">100</cbc:LineExtensionAmount>\n"
                  "    <cac:Item>\n      <cbc:Name>POS sale</cbc:Name>\n    </cac:Item>\n"
                  "    <cac:Price>\n      <cbc:PriceAmount currencyID=\"SAR\">100</cbc:PriceAmount>\n"
                  "    </cac:Price>\n  </cac:InvoiceLine>\n</Invoice>"));
  EXPECT_FALSE(has(xml, "BillingReference"));
  // Canonical XML writes an empty element as a start and end tag pair, so a self-closed tag would
  // differ from the canonical text.
  EXPECT_FALSE(has(xml, "/>"));
}

TEST(ZatcaUbl, ReturnAndDebitNote) {
  std::string ret = BuildZatcaSimplifiedUBL(return381()).XML;
  EXPECT_TRUE(has(ret,
                  "<cac:BillingReference>\n    <cac:InvoiceDocumentReference>\n"
                  "      <cbc:ID>INV-1001</cbc:ID>\n    </cac:InvoiceDocumentReference>\n  </cac:BillingReference>"));
  // The subtype is 0100000 because this buyer has a VAT number, which also brings in the
  // PartyIdentification checked next.
  EXPECT_TRUE(has(ret, "<cbc:InvoiceTypeCode name=\"0100000\">381</cbc:InvoiceTypeCode>"));
  EXPECT_TRUE(has(ret, "<cac:PartyIdentification>\n        <cbc:ID schemeID=\"VAT\">311111111111113</cbc:ID>"));
  EXPECT_TRUE(has(ret, "<cbc:RegistrationName>Gulf Buyer &lt;Branch 2&gt;</cbc:RegistrationName>"));
  // A line without a name gets the default label of its document type plus its position in the
  // list.
  EXPECT_TRUE(has(ret, "<cbc:Name>Sales return 2</cbc:Name>"));
  EXPECT_TRUE(has(ret, "<cbc:IssueDate>2024-12-31</cbc:IssueDate>"));
  EXPECT_TRUE(has(ret, "<cbc:UUID>42</cbc:UUID>"));
  EXPECT_EQ(count(ret, "<cac:AdditionalDocumentReference>"), 2u);  // no QR given

  std::string debit = BuildZatcaSimplifiedUBL(debit383()).XML;
  // The billing reference belongs to the 381 document. A debit note goes without it.
  EXPECT_FALSE(has(debit, "BillingReference"));
  EXPECT_TRUE(has(debit, "<cbc:ID>f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9</cbc:ID>\n  <cbc:UUID>"));
  EXPECT_TRUE(has(debit, "<cbc:PriceAmount currencyID=\"SAR\">2.5</cbc:PriceAmount>"));
  EXPECT_TRUE(has(debit, "<cbc:Name>Debit note 2</cbc:Name>"));
  // Large amounts must come out in full digits without an exponent: 1500000 net and 1725000 to
  // pay, which is 15 percent more.
  EXPECT_TRUE(has(debit, "<cbc:LineExtensionAmount currencyID=\"SAR\">1500000</cbc:LineExtensionAmount>"));
  EXPECT_TRUE(has(debit, "<cbc:PayableAmount currencyID=\"SAR\">1725000</cbc:PayableAmount>"));
}

TEST(ZatcaUbl, FieldRules) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*edit)(ZatcaInvoiceInput&);
    std::vector<std::string_view> present;
    std::vector<std::string_view> absent;
  };
  // An empty present or absent list checks nothing. In the currency case SAR must be missing from
  // the whole document, so a currency code fixed anywhere in the builder would fail it.
  const std::vector<Case> cases = {
      {"empty number uses the UUID",
       [](ZatcaInvoiceInput& in) { in.InvoiceNumber = ""; },
       {"<cbc:ID>3cf5ee18-ee25-44ea-a444-2c37ba7f28be</cbc:ID>"},
       {}},
      {"counter 0", [](ZatcaInvoiceInput& in) { in.ICV = 0; }, {"<cbc:UUID>1</cbc:UUID>"}, {}},
      {"counter 42", [](ZatcaInvoiceInput& in) { in.ICV = 42; }, {"<cbc:UUID>42</cbc:UUID>"}, {}},
      {"given subtype wins",
       [](ZatcaInvoiceInput& in) {
         // Blanks around the subtype are trimmed. The buyer VAT alone would have led to 0100000,
         // so this shows that the given value is taken first.
         in.Subtype = " 0211010 ";
         in.BuyerVAT = "399";
       },
       {"name=\"0211010\""},
       {}},
      {"388 ignores a billing reference",
       [](ZatcaInvoiceInput& in) { in.BillingReferenceID = "X-1"; },
       {},
       {"BillingReference"}},
      {"no QR: two references", [](ZatcaInvoiceInput& in) { in.Phase1QR = " "; }, {}, {"<cbc:ID>QR</cbc:ID>"}},
      {"381 without lines", [](ZatcaInvoiceInput& in) { in.TypeCode = "381"; }, {"<cbc:Name>Sales return</cbc:Name>"}, {}},
      {"383 without lines", [](ZatcaInvoiceInput& in) { in.TypeCode = "383"; }, {"<cbc:Name>Debit note</cbc:Name>"}, {}},
      {"label given",
       [](ZatcaInvoiceInput& in) {
         in.LineLabel = "Meal";
         // The number is the position in Lines: the third entry becomes "Meal 3" although the
         // first two hold nothing.
         in.Lines = {{}, {}, {}};
         in.Lines[2].UnitPrice = 3;
       },
       {"<cbc:Name>Meal 3</cbc:Name>"},
       {}},
      {"third nameless line of a tax invoice",
       [](ZatcaInvoiceInput& in) {
         // Only the third line lacks a name, yet it is numbered 3 and not 1, because named lines
         // count as well.
         in.Lines = {{"a"}, {"b"}, {""}};
       },
       {"<cbc:Name>POS sale 3</cbc:Name>"},
       {}},
      {"quantity 0 with a unit price",
       [](ZatcaInvoiceInput& in) {
         // Quantity 0 is written as 1, so the line amount becomes 1 x 12.5 = 12.5 and not zero.
         in.Lines = {{"Tea", 0, 12.5, 0, ""}};
       },
       {"<cbc:InvoicedQuantity unitCode=\"PCE\">1</cbc:InvoicedQuantity>\n"
        "    <cbc:LineExtensionAmount currencyID=\"SAR\">12.5</cbc:LineExtensionAmount>",
        "<cbc:PriceAmount currencyID=\"SAR\">12.5</cbc:PriceAmount>"},
       {}},
      {"unrounded quantity, rounded amounts",
       [](ZatcaInvoiceInput& in) {
         // The amount uses the unrounded price: 2.125 x 17.125 = 36.390625, written as 36.39. The
         // rounded price 17.13 would give 36.40. The quantity keeps its three decimals.
         in.Lines = {{"Oil", 2.125, 17.125, 0, "LTR"}};
       },
       {"unitCode=\"LTR\">2.125</cbc:InvoicedQuantity>", ">36.39</cbc:LineExtensionAmount>", ">17.13</cbc:PriceAmount>"},
       {}},
      {"negative rounding",
       [](ZatcaInvoiceInput& in) {
         // Halves round away from zero, so -2.375 becomes -2.38 and not -2.37.
         in.NetTotal = -2.375;
         in.VATTotal = 0;
       },
       {"<cbc:LineExtensionAmount currencyID=\"SAR\">-2.38</cbc:LineExtensionAmount>"},
       {}},
      {"currency",
       [](ZatcaInvoiceInput& in) { in.Currency = "usd"; },
       {"<cbc:DocumentCurrencyCode>usd</cbc:DocumentCurrencyCode>", "currencyID=\"usd\""},
       {"SAR"}},
      {"control character and bad UTF-8",
       [](ZatcaInvoiceInput& in) {
         // The literal is split because B and C are hex digits and would otherwise extend the
         // escapes before them. The control byte and the invalid byte each become U+FFFD, while
         // the tab and the quote become numeric references.
         in.BuyerName = std::string(
             "A\x01"
             "B\xff"
             "C\tD\"",
             8);
       },
       {"<cbc:RegistrationName>A\xEF\xBF\xBD"
        "B\xEF\xBF\xBD"
        "C&#x9;D&#34;</cbc:RegistrationName>"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new input for each case keeps one edit from reaching the next.
    auto in = invoice388();
    c.edit(in);
    std::string xml = BuildZatcaSimplifiedUBL(in).XML;
    for (auto p : c.present) EXPECT_TRUE(has(xml, p)) << p;
    for (auto a : c.absent) EXPECT_FALSE(has(xml, a)) << a;
  }
}

TEST(ZatcaUbl, ZeroIssueTimeIsNowInUTC) {
  auto in = invoice388();
  // A default-constructed time counts as not given, and the builder then takes the current time.
  in.IssueTime = core::Time();
  auto date = [](const core::Time& t) {
    auto c = t.utc().civil();
    return fmt::format("<cbc:IssueDate>{:04}-{:02}-{:02}</cbc:IssueDate>", c.year, c.month, c.day);
  };
  // The date is taken before and after the build, and either may match, because midnight UTC can
  // pass in between.
  auto before = date(zatcaNowUTC());
  std::string xml = BuildZatcaSimplifiedUBL(in).XML;
  auto after = date(zatcaNowUTC());
  EXPECT_TRUE(has(xml, before) || has(xml, after)) << xml.substr(0, 400);
}

TEST(ZatcaUbl, SubtypeAndTextHelpers) {
  EXPECT_EQ(EffectiveZatcaInvoiceSubtype("", ""), "0200000");
  // A subtype of blanks counts as absent, so the buyer VAT decides: with one the result is
  // 0100000, without one 0200000.
  EXPECT_EQ(EffectiveZatcaInvoiceSubtype(" ", " 300 "), "0100000");
  EXPECT_EQ(EffectiveZatcaInvoiceSubtype(" 0211000 ", ""), "0211000");
  // This helper writes quotes as named entities. The document builder writes them as numbers, such
  // as &#39;, so the two are not interchangeable where bytes are compared.
  EXPECT_EQ(xmlEscapeText("A&B <x> \"q\" 'a'"), "A&amp;B &lt;x&gt; &quot;q&quot; &apos;a&apos;");
  struct Num {
    double in;
    const char* out;
  };
  // Trailing zeros are dropped, -0.001 gives "0" without a minus sign, and 1e15 is written out in
  // digits.
  for (auto [in, out] : std::vector<Num>{{17.125, "17.13"},
                                         {0.005, "0.01"},
                                         {-2.375, "-2.38"},
                                         {-0.001, "0"},
                                         {1500000, "1500000"},
                                         {0.5, "0.5"},
                                         {115, "115"},
                                         {1e15, "1000000000000000"}}) {
    EXPECT_EQ(plainNumber(round2(in)), out) << in;
  }
  EXPECT_EQ(zatcaInitialPIH(),
            "NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ==");
}

}  // namespace
}  // namespace qorvan::einvoice
