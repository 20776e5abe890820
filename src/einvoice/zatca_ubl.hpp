#pragma once
// The UBL 2.1 invoice that ZATCA receives, built from plain values of one
// posted sales document (invoice, return or debit note).
#include <string>
#include <string_view>
#include <vector>

#include "core/dbtime.hpp"

namespace qorvan::einvoice {

struct ZatcaLineInput {
  std::string Description;  // empty: named from the line label
  double Qty = 0;           // zero or less counts as 1
  double UnitPrice = 0;
  double LineNet = 0;    // zero: unit price times quantity
  std::string UnitCode;  // empty: "PCE"
};

struct ZatcaInvoiceInput {
  std::string UUID;
  std::string InvoiceNumber;  // empty: the UUID
  std::string SellerName;
  std::string SellerVAT;
  std::string BuyerName;  // empty: "Cash Customer"
  std::string BuyerVAT;   // empty for a consumer
  core::Time IssueTime;   // the zero time: now, in UTC
  double NetTotal = 0;
  double VATTotal = 0;
  std::string Phase1QR;  // empty: no QR reference
  std::string Currency;  // empty: "SAR"
  int64_t ICV = 0;       // below 1 counts as 1
  std::string PIH;       // empty: the initial previous hash
  std::string TypeCode;  // "388" (default), "381" return, "383" debit note
  std::string Subtype;   // empty: EffectiveZatcaInvoiceSubtype
  std::string BillingReferenceID;
  std::string LineLabel;  // empty: by type code
  std::vector<ZatcaLineInput> Lines;
};

struct ZatcaUBLDocument {
  std::string XML;          // UTF-8 bytes
  std::string InvoiceHash;  // base64, over exactly those bytes
};

// The document and its invoice hash. Validates nothing: empty seller fields
// are written empty.
ZatcaUBLDocument BuildZatcaSimplifiedUBL(ZatcaInvoiceInput in);

// The trimmed subtype when given; else "0100000" (standard) for a buyer with
// a VAT number, "0200000" (simplified) without.
std::string EffectiveZatcaInvoiceSubtype(std::string_view subtype, std::string_view buyerVAT);

// The current time in UTC (the stand-in for a zero time).
core::Time zatcaNowUTC();

}  // namespace qorvan::einvoice
