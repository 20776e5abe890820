// What keeps a posted sales invoice, return or debit note from going back to
// "Draft": the wallet effects, the e-invoice stage and a delivery under way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sales/delivery_rules.hpp"
#include "sales/invoice_post.hpp"
#include "sales/invoice_wallets.hpp"

using namespace qorvan;

namespace {

// Each row sets one field of an otherwise harmless invoice. The rows pin three matching rules: a
// tender must equal the full two-language label apart from outer blanks, with letter case
// counting; the issue tag is found in any case inside longer notes; a code is matched by its
// start, ignoring case and leading blanks.
TEST(SalesUnpostRules, WalletEffectsThatCannotBeGivenBack) {
  struct Case {
    const char* name;
    std::string payType, notes, code;
    bool blocks;
  };
  // The false rows mark the edges. A tag with a colon needs a value that holds no further colon,
  // so "[giftCardIssue:]" passes while "[giftCardIssue]" blocks; "GCX-1" passes because the dash
  // must follow "gc" directly.
  const std::vector<Case> cases = {
      {"cash", "نقدي (Cash)", "", "", false},
      {"gift card tender", "بطاقة هدية (Gift Card)", "", "", true},
      {"gift card tender with blanks", "  بطاقة هدية (Gift Card) ", "", "", true},
      {"English words alone", "Gift Card", "", "", false},
      {"Arabic words alone", "بطاقة هدية", "", "", false},
      {"other case", "بطاقة هدية (gift card)", "", "", false},
      {"voucher tender", "قسيمة (Voucher)", "", "", true},
      {"store credit tender", "رصيد متجر (Store Credit)", "", "", true},
      {"loyalty tender", "خصم ولاء (Loyalty Discount)", "", "", true},
      {"issue tag in capitals with a value", "", "sold [GIFTCARDISSUE:GC7] today", "", true},
      {"bare issue tag", "", "[giftCardIssue]", "", true},
      {"issue tag with nothing after the colon", "", "[giftCardIssue:]", "", false},
      {"issue tag whose value holds a colon", "", "[giftCardIssue:a:b]", "", false},
      {"code gc-0001", "", "", "gc-0001", true},
      {"code with a leading blank", "", "", " giftcard-50", true},
      {"code GIFT-X", "", "", "GIFT-X", true},
      {"code GCX-1", "", "", "GCX-1", false},
      {"plain code", "", "", "PEN-1", false},
  };
  for (const auto& c : cases) {
    sales::SalesInvoiceRow inv;
    // Rows without a tender leave payLines empty, so the notes and code rows also show that a
    // block needs no payment line.
    if (!c.payType.empty()) {
      // The tender under test sits second, behind a cash line, so a check that looked at the first
      // payment alone would fail here.
      inv.payLines.resize(2);
      inv.payLines[0].paymentMethodType = "نقدي (Cash)";
      inv.payLines[1].paymentMethodType = c.payType;
    }
    // Same idea for the item lines: a plain first line must not end the search before the second
    // is read.
    inv.lines.resize(2);
    inv.lines[0].code = "PEN-1";
    inv.lines[1].notes = c.notes;
    inv.lines[1].code = c.code;
    EXPECT_EQ(sales::salesInvoiceHasIrreversibleWallet(inv), c.blocks) << c.name;
  }
  // An invoice with no payments and no lines has nothing to give back and must not block.
  EXPECT_FALSE(sales::salesInvoiceHasIrreversibleWallet(sales::SalesInvoiceRow{}));
}

TEST(SalesUnpostRules, EInvoiceStagesAndDeliveryStatuses) {
  struct Stage {
    const char* status;
    bool blocks;
  };
  // Here the named stages block and the rest pass. Blanks and case are ignored, but the whole word
  // must match, so "Submitted later" does not block.
  for (const Stage& s : std::vector<Stage>{{"Submitted", true},
                                           {" valid ", true},
                                           {"VALID", true},
                                           {"Pending", false},
                                           {"Rejected", false},
                                           {"None", false},
                                           {"", false},
                                           {"Submitted later", false}}) {
    EXPECT_EQ(sales::salesInvoiceEInvoiceBlocksUnpost(s.status), s.blocks) << "e-invoice '" << s.status << "'";
  }
  // The delivery rule runs the other way: empty, pending and cancelled pass, and an unknown status
  // such as "x" blocks. A new delivery status therefore blocks until it is let through on purpose.
  for (const Stage& s : std::vector<Stage>{{"", false},
                                           {" pending ", false},
                                           {"CANCELLED", false},
                                           {"Assigned", true},
                                           {"OutForDelivery", true},
                                           {"Delivered", true},
                                           {"Failed", true},
                                           {"x", true}}) {
    EXPECT_EQ(sales::deliveryStatusBlocksInvoiceUnpost(s.status), s.blocks) << "delivery '" << s.status << "'";
  }
}

}  // namespace
