// The invoice list writes each row's text itself: it must be the text a dump
// of the row's object gives, byte for byte, whatever the row holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

using namespace qorvan;
using core::Decimal;

namespace {

// change works on a default row, so a case sets only the fields it is about; name labels a
// failure.
struct RowCase {
  const char* name;
  std::function<void(sales::SalesInvoiceRow&)> change;
};

TEST(SalesInvoiceListText, EachRowIsTheDumpOfItsObject) {
  const RowCase cases[] = {
      {"empty", [](auto&) {}},
      {"plain",
       [](auto& r) {
         r.id = 42;
         r.documentNo = "SI-000042";
         r.customerId = 7;
         r.customerTxt = "Al Noor Stores";
         r.branchId = 1;
         r.taxInclusive = true;
         r.exchangeRate = Decimal::from_int(1);
         r.netTotal = Decimal::parse("69");
         r.paidTotal = Decimal::parse("29.5");
         r.creditTotal = Decimal::parse("0.000001");
         r.guests = 0;
         r.linesCount = 2;
         r.openInstallmentCount = -1;
       }},
      {"texts to escape",
       [](auto& r) {
         // JSON must escape the quotes, the backslash and control characters below 0x20, while
         // 0x7f may stand as it is.
         r.notes = "say \"hi\"\\ then\ttab\nline\x01\x1f\x7f end";
         r.customerTxt = "مؤسسة النور للتجارة";
         r.posMeta = "{\"k\":1}";
         // 0xff and 0xfe never occur in UTF-8, and the final 0xc3 lacks its second byte.
         r.customerAddress = std::string("bad \xff\xfe utf-8 \xc3");
         r.revision = "2025-01-01 08:00:00.0000/2/123";
       }},
      {"numbers of every size",
       [](auto& r) {
         r.subtotal = Decimal::parse("-12.345678");
         r.discountTotal = Decimal::parse("999999999.999999");
         r.taxTotal = Decimal::parse("1000000000.5");
         r.netTotal = Decimal::parse("-0.000001");
         // Eighteen digits, more than the 15 a double is sure to keep.
         r.changeTotal = Decimal::parse("123456789012.123456");
         r.exchangeRate = Decimal::parse("3.75");
       }},
      {"nested parts",
       [](auto& r) {
         sales::SalesInvoiceLineRow l;
         l.id = 3;
         l.txt = "Tea \"green\"";
         l.qty = Decimal::parse("1.5");
         // Two equal lines, so the separator between array elements is written too.
         r.lines = {l, l};
         sales::SalesInvoicePayLineRow p;
         p.id = 9;
         p.amount = Decimal::parse("31.05");
         r.payLines = {p};
         r.collectPayLines = std::vector<sales::SalesInvoicePayLineRow>{p};
         r.delivery = sales::SalesInvoiceDeliverySnapshot{};
         r.delivery->id = 5;
         r.delivery->status = "Assigned";
         r.salesOrderId = 11;
         r.salesOrderDocumentNo = "SO-11";
         // The first two bytes of a three-byte character. collectPayLines holds its own copy of p,
         // so payLines stays valid.
         r.collectPayLines->front().notes = "\xe2\x82";
       }},
  };
  for (const auto& c : cases) {
    sales::SalesInvoiceRow row;
    c.change(row);
    // Text already in the string must survive: appendJSON adds to it and does not clear it.
    std::string text = "prefix";
    row.appendJSON(text);
    // The replace handler is needed because the default one throws on invalid UTF-8. An indent of
    // -1 gives compact text, and false leaves non-ASCII letters unescaped.
    EXPECT_EQ(text, "prefix" + row.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << c.name;
  }
}

}  // namespace
