#pragma once
// The inputs of the golden documents, written from the format's rules.
#include "einvoice/zatca_ubl.hpp"
#include "material.hpp"

namespace qorvan::einvoice::testing {

// A tax invoice without lines: escaping, rounding, the counter floor and
// the initial previous hash.
inline ZatcaInvoiceInput invoice388() {
  ZatcaInvoiceInput in;
  in.UUID = "3cf5ee18-ee25-44ea-a444-2c37ba7f28be";
  in.InvoiceNumber = " INV-1001 ";
  in.SellerName = "O'Brien & Co";
  in.SellerVAT = "300000000000003";
  in.IssueTime = marchFifthTen();
  in.NetTotal = 100.004;
  in.VATTotal = 15.0049;
  in.Phase1QR = "UEhBU0UxUVI=";
  in.ICV = -5;
  return in;
}

// A return with its billing reference, a named and a nameless line.
inline ZatcaInvoiceInput return381() {
  ZatcaInvoiceInput in;
  in.UUID = "8d0c1c32-4c1e-4a53-9a57-2b4b0a0d7b61";
  in.InvoiceNumber = "SR-77";
  in.SellerName = "Example Trading";
  in.SellerVAT = "300000000000003";
  in.BuyerName = "Gulf Buyer <Branch 2>";
  in.BuyerVAT = "311111111111113";
  in.IssueTime = core::Time::from_civil({2024, 12, 31, 23, 59, 58, 0}, 3 * 3600);
  in.NetTotal = 37.5;
  in.VATTotal = 5.625;
  in.Currency = "SAR";
  in.ICV = 42;
  in.PIH = "Zm9vYmFyLWhhc2g=";
  in.TypeCode = "381";
  in.BillingReferenceID = "INV-1001";
  in.Lines = {{"Returned widget", 2, 12.5, 25, "EA"}, {"", 0, 12.5, 0, ""}};
  return in;
}

// A debit note with an empty reference, a derived price and a large total.
inline ZatcaInvoiceInput debit383() {
  ZatcaInvoiceInput in;
  in.UUID = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";
  in.SellerName = "Example Trading";
  in.SellerVAT = "300000000000003";
  in.IssueTime = core::Time::from_civil({2024, 1, 2, 3, 4, 5, 0}, 0);
  in.NetTotal = 1500000;
  in.VATTotal = 225000;
  in.ICV = 7;
  in.PIH = "cHJldmlvdXM=";
  in.TypeCode = "383";
  in.BillingReferenceID = "  ";
  in.Lines = {{"Freight adjustment", 4, 0, 10, "PCE"}, {"", 1, 1499990, 0, ""}};
  return in;
}

}  // namespace qorvan::einvoice::testing
