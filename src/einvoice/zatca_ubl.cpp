/*
 * Builds the unsigned UBL invoice text and its hash from the invoice input.
 * BuildZatcaSimplifiedUBL first settles every default and formats the amounts and lines as
 * strings, then writes the elements in document order through UblWriter. The hash is computed from
 * the finished text, so a change to what is written, indentation included, changes the hash's
 * input. The subtype rule and the clock are exported because the submission and QR code use them
 * as well.
 */
#include "einvoice/zatca_ubl.hpp"

#include <chrono>
#include <initializer_list>
#include <utility>

#include "core/text.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_text.hpp"
#include "einvoice/ubl_names.hpp"

namespace qorvan::einvoice {

namespace {

using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Writes one element per line, two spaces per level below the root; text
// elements on one line with their end tag, never the empty short form.
class UblWriter {
 public:
  // Keeps a reference, so the string must outlive the writer. Text already in it, such as the XML
  // declaration, stays in front.
  explicit UblWriter(std::string& out) : out_(out) {}

  // Open names are not remembered: each open needs a close with the same name, in reverse order,
  // or the tags and indentation no longer match.
  void open(std::string_view name, Attrs attrs = {}) {
    startTag(name, attrs);
    ++depth_;
  }
  void close(std::string_view name) {
    --depth_;
    lineStart();
    out_ += "</";
    out_ += name;
    out_ += '>';
  }
  // The end tag follows the text directly, with no lineStart, so no line break or indentation
  // becomes part of the value.
  void leaf(std::string_view name, std::string_view text, Attrs attrs = {}) {
    startTag(name, attrs);
    appendUblEscaped(out_, text);
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

 private:
  // The first call adds no line feed because the XML declaration already ends with one.
  void lineStart() {
    if (!first_) out_ += '\n';
    first_ = false;
    out_.append(size_t(depth_) * 2, ' ');
  }
  // Only attribute values are escaped; element and attribute names go out as given and must be
  // valid XML names.
  void startTag(std::string_view name, Attrs attrs) {
    lineStart();
    out_ += '<';
    out_ += name;
    for (auto& [k, v] : attrs) {
      out_ += ' ';
      out_ += k;
      out_ += "=\"";
      appendUblEscaped(out_, v);
      out_ += '"';
    }
    out_ += '>';
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

using core::text::trimmed;

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

struct Line {
  std::string id, qty, unitCode, amount, name, price;
};

}  // namespace

core::Time zatcaNowUTC() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return core::Time::from_unix_nano(ns.count());
}

// A subtype that is given wins unchanged, so applying this to its own result is harmless;
// AttemptZatcaPhase2 and the builder both do. Only a blank one is derived: with a buyer VAT number
// it is "0100000", without one "0200000".
std::string EffectiveZatcaInvoiceSubtype(std::string_view subtype, std::string_view buyerVAT) {
  auto s = core::trim_space(subtype);
  if (!s.empty()) return std::string(s);
  return core::trim_space(buyerVAT).empty() ? "0200000" : "0100000";
}

// Takes its input by value, so the trimming below does not reach the caller. Callers that need the
// defaults used here have to derive them again.
ZatcaUBLDocument BuildZatcaSimplifiedUBL(ZatcaInvoiceInput in) {
  for (auto* f : {&in.UUID, &in.InvoiceNumber, &in.SellerName, &in.SellerVAT, &in.BuyerName, &in.BuyerVAT, &in.Phase1QR,
                  &in.Currency, &in.PIH, &in.TypeCode, &in.Subtype, &in.BillingReferenceID, &in.LineLabel}) {
    *f = trimmed(*f);
  }
  core::Time issue = in.IssueTime.is_zero() ? zatcaNowUTC() : in.IssueTime;
  std::string currency = in.Currency.empty() ? "SAR" : in.Currency;
  std::string typeCode = in.TypeCode.empty() ? "388" : in.TypeCode;
  std::string subtype = EffectiveZatcaInvoiceSubtype(in.Subtype, in.BuyerVAT);
  std::string label = in.LineLabel;
  if (label.empty()) label = typeCode == "381" ? "Sales return" : typeCode == "383" ? "Debit note" : "POS sale";

  std::vector<Line> lines;
  for (size_t i = 0; i < in.Lines.size(); ++i) {
    const auto& l = in.Lines[i];
    // A quantity of zero or less counts as 1, which also keeps the division below away from zero.
    double qty = l.Qty > 0 ? l.Qty : 1;
    double amount = round2(l.LineNet);
    // Amount and price each fill in for the other when one rounds to zero. Quantity 3 at 5.75 with
    // no line net gives 17.25; a line net of 100 for quantity 3 with no price gives 33.33. When
    // both are present, neither is recalculated.
    if (amount == 0 && l.UnitPrice != 0) amount = round2(l.UnitPrice * qty);
    double price = round2(l.UnitPrice);
    if (price == 0 && qty > 0) price = round2(amount / qty);
    std::string name = trimmed(l.Description);
    // Numbered by position from 1, so a second line without a description becomes "POS sale 2" on
    // a plain invoice.
    if (name.empty()) name = label + " " + std::to_string(i + 1);
    std::string unit = trimmed(l.UnitCode);
    lines.push_back({std::to_string(i + 1), plainNumber(qty), unit.empty() ? "PCE" : unit, plainNumber(amount),
                     std::move(name), plainNumber(price)});
  }
  // Input without lines still yields one invoice line, priced at the net total with quantity 1, so
  // the line amounts agree with the totals.
  if (lines.empty()) {
    std::string net = plainNumber(round2(in.NetTotal));
    lines.push_back({"1", "1", "PCE", net, label, net});
  }

  core::CivilTime c = issue.civil();
  std::string date = fmt::format("{:04}-{}-{}", c.year, twoDigits(c.month), twoDigits(c.day));
  std::string time = twoDigits(c.hour) + ":" + twoDigits(c.minute) + ":" + twoDigits(c.second);
  std::string icv = std::to_string(in.ICV < 1 ? 1 : in.ICV);
  const std::string& pih = in.PIH.empty() ? zatcaInitialPIH() : in.PIH;
  std::string vat = plainNumber(round2(in.VATTotal));
  std::string net = plainNumber(round2(in.NetTotal));
  // Rounds the sum of the unrounded totals, as tag 4 of the QR code does, so the same input shows
  // the same total in both. Net 100 and VAT 15 print as 115.
  std::string gross = plainNumber(round2(in.NetTotal + in.VATTotal));
  // Holds a view into currency, which must stay alive and unchanged until the last amount is
  // written.
  const Attrs money = {{"currencyID", currency}};

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Only an estimate to save reallocations; longer text still grows the string.
  out.reserve(3000 + lines.size() * 420);
  UblWriter w(out);
  w.open("Invoice", {{"xmlns", QORVAN_UBL_URN "schema:xsd:Invoice-2"},
                     {"xmlns:cac", QORVAN_UBL_URN "schema:xsd:CommonAggregateComponents-2"},
                     {"xmlns:cbc", QORVAN_UBL_URN "schema:xsd:CommonBasicComponents-2"},
                     {"xmlns:ext", QORVAN_UBL_URN "schema:xsd:CommonExtensionComponents-2"}});
  w.leaf("cbc:ProfileID", "reporting:1.0");
  w.leaf("cbc:ID", in.InvoiceNumber.empty() ? in.UUID : in.InvoiceNumber);
  w.leaf("cbc:UUID", in.UUID);
  w.leaf("cbc:IssueDate", date);
  w.leaf("cbc:IssueTime", time);
  w.leaf("cbc:InvoiceTypeCode", typeCode, {{"name", subtype}});
  w.leaf("cbc:DocumentCurrencyCode", currency);
  w.leaf("cbc:TaxCurrencyCode", currency);
  // Only type codes 381 and 383 name the invoice they refer to; for another type a given reference
  // is left out without an error.
  if ((typeCode == "381" || typeCode == "383") && !in.BillingReferenceID.empty()) {
    w.open("cac:BillingReference");
    w.open("cac:InvoiceDocumentReference");
    w.leaf("cbc:ID", in.BillingReferenceID);
    w.close("cac:InvoiceDocumentReference");
    w.close("cac:BillingReference");
  }
  // The counter is carried directly in cbc:UUID, while the previous hash and QR code below go into
  // embedded attachments.
  w.open("cac:AdditionalDocumentReference");
  w.leaf("cbc:ID", "ICV");
  w.leaf("cbc:UUID", icv);
  w.close("cac:AdditionalDocumentReference");
  auto attachment = [&](std::string_view id, std::string_view content) {
    w.open("cac:AdditionalDocumentReference");
    w.leaf("cbc:ID", id);
    w.open("cac:Attachment");
    w.leaf("cbc:EmbeddedDocumentBinaryObject", content, {{"mimeCode", "text/plain"}});
    w.close("cac:Attachment");
    w.close("cac:AdditionalDocumentReference");
  };
  attachment("PIH", pih);
  if (!in.Phase1QR.empty()) attachment("QR", in.Phase1QR);
  // The supplier's VAT identification is written even when its number is empty; the customer's
  // appears only when there is a number, so a cash sale has a name and no identification.
  auto party = [&](std::string_view wrap, std::string_view vatNumber, bool withID, std::string_view name) {
    w.open(wrap);
    w.open("cac:Party");
    if (withID) {
      w.open("cac:PartyIdentification");
      w.leaf("cbc:ID", vatNumber, {{"schemeID", "VAT"}});
      w.close("cac:PartyIdentification");
    }
    w.open("cac:PartyLegalEntity");
    w.leaf("cbc:RegistrationName", name);
    w.close("cac:PartyLegalEntity");
    w.close("cac:Party");
    w.close(wrap);
  };
  party("cac:AccountingSupplierParty", in.SellerVAT, true, in.SellerName);
  party("cac:AccountingCustomerParty", in.BuyerVAT, !in.BuyerVAT.empty(),
        in.BuyerName.empty() ? "Cash Customer" : in.BuyerName);
  // Written for every document, since the builder runs before it is known whether there is a key.
  w.open("cac:Signature");
  w.leaf("cbc:ID", QORVAN_UBL_URN "signature:Invoice");
  w.leaf("cbc:SignatureMethod", QORVAN_UBL_URN "dsig:enveloped:xades");
  w.close("cac:Signature");
  w.open("cac:TaxTotal");
  w.leaf("cbc:TaxAmount", vat, money);
  w.close("cac:TaxTotal");
  w.open("cac:LegalMonetaryTotal");
  w.leaf("cbc:LineExtensionAmount", net, money);
  w.leaf("cbc:TaxExclusiveAmount", net, money);
  w.leaf("cbc:TaxInclusiveAmount", gross, money);
  w.leaf("cbc:PayableAmount", gross, money);
  w.close("cac:LegalMonetaryTotal");
  for (const auto& l : lines) {
    w.open("cac:InvoiceLine");
    w.leaf("cbc:ID", l.id);
    w.leaf("cbc:InvoicedQuantity", l.qty, {{"unitCode", l.unitCode}});
    w.leaf("cbc:LineExtensionAmount", l.amount, money);
    w.open("cac:Item");
    w.leaf("cbc:Name", l.name);
    w.close("cac:Item");
    w.open("cac:Price");
    w.leaf("cbc:PriceAmount", l.price, money);
    w.close("cac:Price");
    w.close("cac:InvoiceLine");
  }
  w.close("Invoice");

  ZatcaUBLDocument doc;
  // The hash has to be taken before the move, which leaves out without its text.
  doc.InvoiceHash = computeZatcaInvoiceHash(out);
  doc.XML = std::move(out);
  return doc;
}

}  // namespace qorvan::einvoice
