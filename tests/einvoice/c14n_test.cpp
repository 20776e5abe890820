/*
 * Checks the canonical text of e-invoice XML and the hash taken from it. Golden files are compared
 * with a reference that libxmlCanonical and hashOf build through libxml2, so the expected values
 * do not come from the code under test. Small literal inputs then pin single rules of the
 * canonical form, and altered copies of one built invoice show which changes leave the hash alone.
 * The last test covers input that cannot be parsed, where the text is cleaned up without a parsed
 * tree.
 */
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <re2/re2.h>

#include "documents.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "security/crypto.hpp"
#include "einvoice/ubl_names.hpp"

namespace qorvan::einvoice {
namespace {

using testing::invoice388;

// An independent canonical form: libxml2's own C14N 1.1 without comments of
// the document with the three excluded elements unlinked.
std::string libxmlCanonical(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // the null case needs its own return.
  EXPECT_NE(doc, nullptr);
  if (!doc) return "";
  // Nodes are collected first and removed after the walk, because unlinking one during the loop
  // would break the chain of next pointers being followed.
  std::vector<xmlNodePtr> drop;
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      // In libxml2 this is the local name without its prefix, so cac:Signature and Signature both
      // match.
      std::string name = reinterpret_cast<const char*>(c->name);
      bool qr = false;
      if (name == "AdditionalDocumentReference") {
        for (xmlNodePtr id = c->children; id; id = id->next) {
          if (id->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(id->name)) != "ID") continue;
          xmlChar* t = xmlNodeGetContent(id);
          qr = qr || std::string(reinterpret_cast<const char*>(t)) == "QR";
          xmlFree(t);
        }
      }
      if (name == "UBLExtensions" || name == "Signature" || qr) {
        // The children of a dropped element are not walked, so no collected node lies inside
        // another. Otherwise freeing the outer one would leave the inner pointer dangling.
        drop.push_back(c);
      } else {
        walk(c);
      }
    }
  };
  // The walk looks at children, so the root itself is never dropped.
  walk(xmlDocGetRootElement(doc));
  for (auto* n : drop) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
  xmlChar* out = nullptr;
  // The null node set selects the whole document and the 0 leaves comments out. A negative length
  // means failure and turns into an empty text.
  int len = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_1, nullptr, 0, &out);
  std::string text = len >= 0 ? std::string(reinterpret_cast<char*>(out), size_t(len)) : "";
  xmlFree(out);
  xmlFreeDoc(doc);
  return text;
}

// The digest is encoded as raw bytes and not as hex text, so the result has 44 characters.
std::string hashOf(std::string_view text) { return security::base64_encode(security::sha256(text)); }

TEST(ZatcaHash, AgreesWithLibxmlCanonicalForm) {
  for (const char* file : {"invoice_388.xml", "return_381.xml", "debit_383.xml", "invoice_388_signed.xml"}) {
    SCOPED_TRACE(file);
    std::string xml = testing::readGolden(file);
    ASSERT_FALSE(xml.empty());
    std::string ref = libxmlCanonical(xml);
    EXPECT_EQ(CanonicalizeZatcaInvoiceForHash(xml), ref);
    EXPECT_EQ(computeZatcaInvoiceHash(xml), hashOf(ref));
  }
}

TEST(ZatcaHash, CanonicalTextOfABuiltDocument) {
  std::string canon = CanonicalizeZatcaInvoiceForHash(BuildZatcaSimplifiedUBL(invoice388()).XML);
  EXPECT_TRUE(canon.starts_with("<Invoice xmlns=\"" QORVAN_UBL_URN "schema:xsd:Invoice-2\" "
                                "xmlns:cac=\"" QORVAN_UBL_URN "schema:xsd:CommonAggregateComponents-2\" "
                                "xmlns:cbc="));
  // The removed stub leaves the white space on both of its sides.
  EXPECT_NE(canon.find("</cac:AccountingCustomerParty>\n  \n  <cac:TaxTotal>"), std::string::npos);
  // Holds for the text of the whole document, so the sample invoice must not contain these two
  // letters anywhere else.
  EXPECT_EQ(canon.find("QR"), std::string::npos);
  EXPECT_TRUE(canon.ends_with("</cac:InvoiceLine>\n</Invoice>"));
}

TEST(ZatcaHash, WhatDoesNotChangeTheHash) {
  auto in = invoice388();
  std::string base = BuildZatcaSimplifiedUBL(in).XML;
  std::string hash = computeZatcaInvoiceHash(base);
  in.Phase1QR = "T3RoZXJRUg==";
  std::string otherQR = BuildZatcaSimplifiedUBL(in).XML;
  // The element cut out, the white space around it left as it was.
  auto withoutQR = base;
  size_t qr = withoutQR.find("<cac:AdditionalDocumentReference>\n    <cbc:ID>QR");
  // The closing tag is searched from the QR reference onwards, so that one of an earlier reference
  // is not taken, and 34 is the length of that tag.
  withoutQR.erase(qr, withoutQR.find("</cac:AdditionalDocumentReference>", qr) + 34 - qr);

  auto crlf = base;
  RE2::GlobalReplace(&crlf, "\n", "\r\n");
  auto commented = base;
  RE2::Replace(&commented, "<cbc:ProfileID>", "<!-- posted at the till --><cbc:ProfileID>");
  auto otherSignature = base;
  RE2::Replace(&otherSignature, "signature:Invoice</cbc:ID>", "anything else</cbc:ID>");
  auto shortForm = base;
  RE2::Replace(&shortForm, "<cbc:TaxCurrencyCode>SAR</cbc:TaxCurrencyCode>", "<cbc:TaxCurrencyCode/>");
  auto longForm = base;
  RE2::Replace(&longForm, "<cbc:TaxCurrencyCode>SAR</cbc:TaxCurrencyCode>",
               "<cbc:TaxCurrencyCode></cbc:TaxCurrencyCode>");

  EXPECT_EQ(computeZatcaInvoiceHash(otherQR), hash);
  EXPECT_EQ(computeZatcaInvoiceHash(withoutQR), hash);
  EXPECT_EQ(computeZatcaInvoiceHash("\xEF\xBB\xBF" + base), hash);
  EXPECT_EQ(computeZatcaInvoiceHash(crlf), hash);
  EXPECT_EQ(computeZatcaInvoiceHash(commented), hash);
  EXPECT_EQ(computeZatcaInvoiceHash(otherSignature), hash);
  // An empty element is written as a start and end tag however it was spelled, so these two agree.
  // They differ from the base because the currency text is gone, which shows that the hash does
  // react to content.
  EXPECT_EQ(computeZatcaInvoiceHash(shortForm), computeZatcaInvoiceHash(longForm));
  EXPECT_NE(computeZatcaInvoiceHash(shortForm), hash);
}

TEST(ZatcaHash, CanonicalForms) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Two rules are easy to miss. The QR id is trimmed before it is compared but keeps its case, so
  // " QR " is removed and "qr" stays. Where two prefixes stand for one namespace, the smaller is
  // written, so b:x comes out as a:x, whereas plain C14N keeps prefixes.
  const std::vector<Case> cases = {
      {"attributes sorted", R"(<r b="1" a="2"/>)", R"(<r a="2" b="1"></r>)"},
      {"declarations first, default first", R"(<r z="1" xmlns:ext="u:e" xmlns:cbc="u:c" xmlns="u:d"><cbc:x/></r>)",
       R"(<r xmlns="u:d" xmlns:cbc="u:c" xmlns:ext="u:e" z="1"><cbc:x></cbc:x></r>)"},
      {"namespaced attributes after plain ones", R"(<r xmlns:p="u:p" p:a="1" b="2" a="3"/>)",
       R"(<r xmlns:p="u:p" a="3" b="2" p:a="1"></r>)"},
      {"text escapes", "<r>a &lt; b &amp; c &gt; d ' \"</r>", "<r>a &lt; b &amp; c &gt; d ' \"</r>"},
      {"attribute escapes kept for tab and line feed", "<r a=\"&quot;x&#9;y&#10;z&lt;&gt;\"/>",
       "<r a=\"&quot;x&#x9;y&#xA;z&lt;>\"></r>"},
      {"character reference to carriage return", "<r>a&#13;b</r>", "<r>a&#xD;b</r>"},
      {"CDATA as text", "<r><![CDATA[<a>&]]></r>", "<r>&lt;a&gt;&amp;</r>"},
      {"spaced QR reference removed",
       "<r><cac:AdditionalDocumentReference xmlns:cac=\"u:a\"><cbc:ID xmlns:cbc=\"u:b\"> QR </cbc:ID>"
       "</cac:AdditionalDocumentReference>x</r>",
       "<r>x</r>"},
      {"lower-case qr kept", "<r><AdditionalDocumentReference><ID>qr</ID></AdditionalDocumentReference></r>",
       "<r><AdditionalDocumentReference><ID>qr</ID></AdditionalDocumentReference></r>"},
      {"ICV kept", "<r><AdditionalDocumentReference><ID>ICV</ID></AdditionalDocumentReference></r>",
       "<r><AdditionalDocumentReference><ID>ICV</ID></AdditionalDocumentReference></r>"},
      {"dsig signature kept, others removed",
       "<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature>s</ds:Signature><Signature>t</Signature>"
       "<x:UBLExtensions xmlns:x=\"u:x\">e</x:UBLExtensions></r>",
       "<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature>s</ds:Signature></r>"},
      {"root never excluded", "<UBLExtensions><a/></UBLExtensions>", "<UBLExtensions><a></a></UBLExtensions>"},
      {"smallest prefix of a namespace", R"(<r xmlns:b="u:1" xmlns:a="u:1"><b:x/></r>)",
       R"(<r xmlns:a="u:1" xmlns:b="u:1"><a:x></a:x></r>)"},
      {"redundant declaration kept", R"(<r xmlns:a="u:1"><a:x xmlns:a="u:1"/></r>)",
       R"(<r xmlns:a="u:1"><a:x xmlns:a="u:1"></a:x></r>)"},
      {"processing instruction and outside text dropped", "<?xml version=\"1.0\"?>\n<!-- c --><r><?pi x?>a</r>\n",
       "<r>a</r>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalizeZatcaInvoiceForHash(c.in), c.out) << c.name;
  }
}

TEST(ZatcaHash, FallbackForDocumentsTheReaderRefuses) {
  // The mismatched pair of b and c tags makes the parser refuse this text. The fallback still
  // drops the byte order mark and the XML declaration, turns CRLF into LF and cuts the three
  // elements, but SignatureX stays because the whole name has to match.
  std::string bad =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Invoice>\r\n  <ext:UBLExtensions a=\"1\">x</ext:UBLExtensions>\n"
      "  <cac:Signature>\n    s\n  </cac:Signature>\n"
      "  <cac:AdditionalDocumentReference>\n    <cbc:ID>QR</cbc:ID>\n  </cac:AdditionalDocumentReference>\n"
      "  <cac:SignatureX>kept</cac:SignatureX>\n  <b>text</c>\n</Invoice>";
  // The leading line feed is the one that followed the declaration, and the three blank lines are
  // the indentation of the removed elements.
  std::string expected = "\n<Invoice>\n  \n  \n  \n  <cac:SignatureX>kept</cac:SignatureX>\n  <b>text</c>\n</Invoice>";
  EXPECT_EQ(CanonicalizeZatcaInvoiceForHash(bad), expected);
  EXPECT_EQ(computeZatcaInvoiceHash(bad), hashOf(expected));

  // Nothing outside the bytes is fetched or expanded: such documents fall back.
  std::string external = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
  // The text "root:" would appear if the external entity had been read from the file system.
  EXPECT_EQ(CanonicalizeZatcaInvoiceForHash(external).find("root:"), std::string::npos);
  EXPECT_EQ(CanonicalizeZatcaInvoiceForHash("<r>&undefined;</r>"), "<r>&undefined;</r>");
  EXPECT_EQ(computeZatcaInvoiceHash(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  // Blank input is not trimmed: the three spaces are hashed as they stand, so the result differs
  // from that of empty input.
  EXPECT_EQ(computeZatcaInvoiceHash("   "), hashOf("   "));
}

}  // namespace
}  // namespace qorvan::einvoice
