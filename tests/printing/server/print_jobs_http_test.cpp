// Jobs screens ask for: receipts of sales invoices (their text, printer and
// copies), HTML documents, and kitchen tickets printed again.
#include <gtest/gtest.h>

#include "printing/server/receipts.hpp"
#include "restaurant/server/kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Amounts are parsed from text, so a value such as 1234567.995 reaches the formatter exactly and
// its rounding at the half is not blurred by a double.
core::Decimal D(const char* s) { return core::Decimal::parse(s); }

TEST(ReceiptNumbers, MoneyAndQuantitiesAreWrittenFromDecimals) {
  const struct {
    const char* in;
    const char* money;
    const char* qty;
  } cases[] = {
      {"98765.432", "98,765.43", "98,765.43"},
      {"5", "5.00", "5"},
      {"-12", "-12.00", "-12"},
      {"-0.001", "-0.00", "-0.00"},
      {"2.5", "2.50", "2.50"},
      {"1500", "1,500.00", "1500"},
      {"1500.25", "1,500.25", "1,500.25"},
      {"0.005", "0.01", "0.01"},
      {"1234567.995", "1,234,568.00", "1,234,568.00"},
      {"0", "0.00", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printing::formatReceiptMoney(D(c.in)), c.money) << c.in;
    EXPECT_EQ(printing::formatReceiptQty(D(c.in)), c.qty) << c.in;
  }
  // A remainder this small still counts as whole, while -0.001 in the table does not: the test for
  // a whole quantity lies between the two.
  EXPECT_EQ(printing::formatReceiptQty(core::Decimal::from_double(2.0000004)), "2");
}

TEST(DocumentPayload, IsCompactJsonWithHtmlCharactersEscaped) {
  EXPECT_EQ(printing::buildDocumentPrintPayload("<p>a&b</p>\xE2\x80\xA8x\xE2\x80\xA9", "A5", "T\xD8"),
            "{\"format\":\"html\",\"html\":\"\\u003cp\\u003ea\\u0026b\\u003c/p\\u003e\\u2028x\\u2029\","
            "\"paperSize\":\"A5\",\"title\":\"T\\ufffd\"}");
}

// Two users share the branch: the clerk, who holds sales.view, asks for receipts and documents,
// and the agent, who holds ops.print, reprints tickets. Helpers write invoice rows straight into
// the tables, so a test can store amounts that don't agree with each other and see which of them
// the receipt takes.
class PrintJobs : public testsupport::KitchenHttp {
 public:
  void SetUp() override {
    KitchenHttp::SetUp();
    clerk = user("clerk", branch, {"sales.view"}, nullptr);
    agentTok = user("agent", branch, {"ops.print"});
  }
  // The first invoice of a test is SI-00500 and later ones are R-2, R-3 and so on, since the
  // counter has already moved on when the name is built. The totals are fixed here and don't
  // follow from the lines a test adds; the subtotal 197545.863 plus tax 1.5 gives the net
  // 197547.363. The customer's name has spaces around it for the receipt to trim.
  int64_t invoice(std::optional<int64_t> branchID, const std::string& status = "Draft", bool deleted = false) {
    return id(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceDate\", \"salesInvoiceBranchId\", "
        "\"salesInvoiceCustomerTxt\", \"salesInvoiceStatus\", \"salesInvoiceSubtotal\", \"salesInvoiceDiscountTotal\", "
        "\"salesInvoiceTaxTotal\", \"salesInvoiceNetTotal\", \"salesInvoicePaidTotal\", \"salesInvoiceChangeTotal\", "
        "\"salesInvoiceIsDeleted\") VALUES (?, TIMESTAMP '2025-03-04 10:30:00', ?, ' Walk-in ', ?, "
        "197545.863, 0.0000005, 1.5, 197547.363, 200000, 0.01, ?) RETURNING \"salesInvoiceId\"",
        {numbered++ == 0 ? std::string("SI-00500") : "R-" + std::to_string(numbered), branchID, status, deleted});
  }
  // Quantity, price and total come as text and are cast to six decimals by the database, so
  // 2.0000004 is stored as 2.000000. The total is stored as given and need not be quantity times
  // price.
  void line(int64_t inv, const char* txt, const char* code, const char* qty, const char* price, const char* total,
            int sort) {
    exec(
        "INSERT INTO \"salesInvoiceLine\" (\"salesInvoiceId\", \"salesInvoiceLineKind\", \"salesInvoiceLineTxt\", "
        "\"salesInvoiceLineCode\", \"salesInvoiceLineQty\", \"salesInvoiceLineUnitPrice\", \"salesInvoiceLineTotal\", "
        "\"salesInvoiceLineSortOrder\", \"salesInvoiceLineIsDeleted\") VALUES (?, 'Item', ?, ?, "
        "CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), ?, FALSE)",
        {inv, std::string(txt), std::string(code), std::string(qty), std::string(price), std::string(total), sort});
  }
  // The type, not the name shown to the customer, carries the kind of payment, as the credit case
  // below needs.
  void pay(int64_t inv, const char* txt, const char* type, const char* amount) {
    exec(
        "INSERT INTO \"salesInvoicePayLine\" (\"salesInvoiceId\", \"salesInvoicePayLinePaymentMethodTxt\", "
        "\"salesInvoicePayLinePaymentMethodType\", \"salesInvoicePayLineAmount\", \"salesInvoicePayLineIsDeleted\") "
        "VALUES (?, ?, ?, CAST(? AS DECIMAL(18,6)), FALSE)",
        {inv, std::string(txt), std::string(type), std::string(amount)});
  }
  std::string payloadOf(int64_t job) {
    return text("SELECT \"printQueueJobPayload\" FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?", {job});
  }
  // Puts kind, printer, copies and branch in one string, as in Receipt/7/1/ and the branch id, so
  // one comparison covers them all. A NULL in any of the columns would make the whole string NULL.
  std::string jobText(int64_t job) {
    return text(
        "SELECT \"printQueueJobKind\" || '/' || \"printQueueJobPrinterId\" || '/' || \"printQueueJobCopies\" || "
        "'/' || \"printQueueJobBranchId\" FROM \"printQueueJob\" WHERE \"printQueueJobId\" = ?",
        {job});
  }
  Reply receipt(const json& body) { return as(clerk, "POST", "/pos/print-queue/receipt", body); }
  Reply document(const json& body) { return as(clerk, "POST", "/pos/print-queue/document", body); }
  // A wrong status is recorded with the reply's body, which names the reason, and does not end the
  // test by itself.
  int64_t jobOf(const Reply& r) {
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("printJobId", int64_t{0});
  }

  std::string clerk, agentTok;
  // Counts the invoices of one test. GoogleTest builds a new fixture object for each test, so the
  // first invoice is SI-00500 every time.
  int numbered = 0;
};

TEST_F(PrintJobs, AReceiptPrintsTheStoredInvoice) {
  const int64_t inv = invoice(branch);
  line(inv, "Big", "", "2", "98765.432", "197530.864", 1);
  // The blank name makes the receipt fall back to the line's code, C-2.
  line(inv, " ", "C-2", "2.5", "4", "10", 2);
  line(inv, "Third", "", "2.0000004", "-12", "-0.001", 3);
  // Quantity and price are zero but the total is not, so the line must still print.
  line(inv, "Fee", "", "0", "0", "5", 4);
  // Quantity and total are both zero, and the line is left out although it has a price of 3.
  line(inv, "Nothing", "", "0", "3", "0", 5);
  pay(inv, "Cash", "نقدي (Cash)", "200000");
  // A credit payment is money still owed, and the receipt doesn't list it among the payments.
  pay(inv, "On account", "آجل (Credit)", "100");
  const int64_t job = jobOf(receipt({{"salesInvoiceId", inv}, {"printerId", printer}, {"copies", 25}}));
  // The stored figures are printed, not worked out again: Change is the stored 0.01, though
  // 200,000 less the net would be 2,452.64. The invoice's discount of 0.0000005 gets no line, and
  // the date drops its time.
  EXPECT_EQ(payloadOf(job),
            "=== RECEIPT ===\n"
            "Doc: SI-00500\n"
            "Date: 2025-03-04\n"
            "Customer: Walk-in\n"
            "Branch: Main\n"
            "--- Items ---\n"
            "Big\n"
            "  Qty: 2  Price: 98,765.43  Total: 197,530.86\n"
            "C-2\n"
            "  Qty: 2.50  Price: 4.00  Total: 10.00\n"
            "Third\n"
            "  Qty: 2  Price: -12.00  Total: -0.00\n"
            "Fee\n"
            "  Qty: 0  Price: 0.00  Total: 5.00\n"
            "---\n"
            "Subtotal: 197,545.86\n"
            "Tax: 1.50\n"
            "Net: 197,547.36\n"
            "--- Payments ---\n"
            "Cash: 200,000.00\n"
            "Change: 0.01\n");
  // The 25 copies asked for are cut to 20 without an error.
  EXPECT_EQ(jobText(job), "Receipt/" + std::to_string(printer) + "/20/" + std::to_string(branch));
}

// With no printerId in the body the branch's cashier printer setting decides, and its text is
// trimmed before it is read as a number. A setting that is not a number, such as x, counts as
// none. Another branch's invoice and a deleted one give the same notFound, even with a good
// printer.
TEST_F(PrintJobs, AReceiptFindsItsPrinterAndRefusesOtherBranchesInvoices) {
  const int64_t draft = invoice(branch);
  const int64_t north = invoice(otherBranch);
  const int64_t gone = invoice(branch, "Posted", true);
  const struct {
    const char* setting;  // the branch's cashier printer, nullptr for none
    json body;
    int status;
    std::string result;  // message, or the job's kind/printer/copies
  } cases[] = {
      {" 7 ", {{"salesInvoiceId", draft}, {"copies", 0}}, 201, "Receipt/7/1"},
      {"x", {{"salesInvoiceId", draft}}, 400, "printerRequired"},
      {nullptr, {{"salesInvoiceId", draft}}, 400, "printerRequired"},
      {nullptr, {{"salesInvoiceId", north}, {"printerId", printer}}, 404, "notFound"},
      {nullptr, {{"salesInvoiceId", gone}, {"printerId", printer}}, 404, "notFound"},
      {nullptr, {{"salesInvoiceId", 0}, {"printerId", printer}}, 400, "invalidSalesInvoiceId"},
      {nullptr, {{"salesInvoiceId", "1"}}, 400, "invalidBody"},
  };
  for (const auto& c : cases) {
    // Each case starts without settings; otherwise the 7 of the first would serve the cases that
    // expect printerRequired.
    exec("DELETE FROM \"posBranchSetting\"");
    if (c.setting) setting(branch, "pos.cashierPrinterId", c.setting);
    auto r = receipt(c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.res.body;
    if (c.status == 201) {
      EXPECT_EQ(jobText(jobOf(r)), c.result + "/" + std::to_string(branch));
      EXPECT_EQ(r.json()["printJobIds"].size(), 1u);
    } else {
      EXPECT_EQ(r.json().value("message", ""), c.result) << c.body;
    }
  }
}

// Covers the checks in the order the route makes them, then the form in which paper size, title
// and copies are stored.
TEST_F(PrintJobs, ADocumentCarriesItsHtmlPaperSizeAndTitle) {
  const int64_t other =
      id("INSERT INTO \"printer\" (\"printerTxt\", \"printerBranchId\") VALUES ('North', ?) "
         "RETURNING \"printerId\"",
         {otherBranch});
  const int64_t deleted =
      id("INSERT INTO \"printer\" (\"printerTxt\", \"printerIsDeleted\") VALUES ('Old', TRUE) "
         "RETURNING \"printerId\"");
  // The limit is inclusive: 4,000,000 characters pass and one more is refused. With printer 0 and
  // blank html the answer is htmlRequired, so the html is checked before the printer. A printer of
  // another branch is accepted, a deleted one is not.
  const struct {
    json body;
    int status;
    const char* message;
  } cases[] = {
      {{{"printerId", printer}, {"html", std::string(4'000'000, 'h')}}, 201, ""},
      {{{"printerId", printer}, {"html", std::string(4'000'001, 'h')}}, 400, "htmlTooLarge"},
      {{{"printerId", 0}, {"html", "  "}}, 400, "htmlRequired"},
      {{{"printerId", 0}, {"html", "<p>"}}, 400, "printerRequired"},
      {{{"printerId", deleted}, {"html", "<p>"}}, 400, "printerNotFound"},
      {{{"printerId", other}, {"html", "<p>"}, {"copies", 11}}, 201, ""},
  };
  for (const auto& c : cases) {
    auto r = document(c.body);
    // Cut to 200 characters, so a failure doesn't flood the test's output.
    EXPECT_EQ(r.status, c.status) << r.res.body.substr(0, 200);
    if (c.status != 201) {
      EXPECT_EQ(r.json().value("message", ""), c.message);
    }
  }
  // The paper size is matched in any case and an unknown one such as letter falls back to A4. A
  // null title stands for one of 250 letters, which is cut to 200.
  const struct {
    const char* paper;
    const char* title;
    std::string want;
  } papers[] = {
      {"a5", " Bill ", "\"paperSize\":\"A5\",\"title\":\"Bill\"}"},
      {"letter", "", "\"paperSize\":\"A4\",\"title\":\"Document\"}"},
      {"", nullptr, "\"paperSize\":\"A4\",\"title\":\"" + std::string(200, 't') + "\"}"},
  };
  for (const auto& p : papers) {
    json body = {{"printerId", printer}, {"html", " <b>x</b> "}, {"paperSize", p.paper}, {"copies", 11}};
    body["title"] = p.title ? std::string(p.title) : std::string(250, 't');
    const int64_t job = jobOf(document(body));
    EXPECT_EQ(payloadOf(job), "{\"format\":\"html\",\"html\":\"\\u003cb\\u003ex\\u003c/b\\u003e\"," + p.want);
    // Documents have a lower ceiling than receipts: 11 copies become 10.
    EXPECT_EQ(jobText(job), "Document/" + std::to_string(printer) + "/10/" + std::to_string(branch));
  }
}

TEST_F(PrintJobs, ATicketPrintsAgainWithItsCartNotes) {
  // Blank notes sit around the real one, so a reader that took the first entry alone would miss
  // it.
  const int64_t inv =
      id("INSERT INTO \"salesInvoice\" (\"salesInvoicePosMeta\") VALUES "
         "('{\"cartNotes\":[\" \",\" no onions \",\"\"]}') RETURNING \"salesInvoiceId\"");
  const auto ticket = [&](std::optional<int64_t> center, std::optional<int64_t> branchID) {
    return id(
        "INSERT INTO \"productionTicket\" (\"productionTicketCenterId\", \"productionTicketBranchId\", "
        "\"productionTicketSalesInvoiceId\", \"productionTicketFulfillment\", \"productionTicketIsDeleted\") "
        "VALUES (?, ?, ?, 'DineIn', FALSE) RETURNING \"productionTicketId\"",
        {center, branchID, inv});
  };
  // The task's branch and center are fixed whatever ticket it hangs on; the link to the ticket is
  // what varies.
  const auto task = [&](int64_t t, const char* status) {
    exec(
        "INSERT INTO \"productionTask\" (\"productionTaskTicketId\", \"productionTaskStatus\", \"productionTaskItemTxt\", "
        "\"productionTaskQty\", \"productionTaskBranchId\", \"productionTaskCenterId\", \"productionTaskIsDeleted\") "
        "VALUES (?, ?, 'Soup', 2, ?, ?, FALSE)",
        {t, std::string(status), branch, kitchen});
  };
  const int64_t good = ticket(kitchen, branch);
  // The ticket's one task is cancelled, yet the reprint must still show Soup: a reprint does not
  // filter tasks by status.
  task(good, "Cancelled");
  const int64_t silent = center("Cold", branch, printer, false);
  const int64_t noPrinter = center("Pass", branch, {});
  const int64_t tsilentTicket = ticket(silent, branch), bareTicket = ticket(noPrinter, branch);
  // Both tickets get a task, so their refusal can come from the printer alone and not from an
  // empty ticket.
  task(tsilentTicket, "Sent");
  task(bareTicket, "Sent");
  // The tickets made inside the table have no tasks. The one without a center still answers
  // invalidProductionCenter, so the center is checked before the emptiness. The ticket of the
  // other branch looks missing to this agent.
  const struct {
    int64_t ticket;
    int status;
    const char* message;
  } cases[] = {
      {good, 201, ""},
      {ticket(kitchen, otherBranch), 404, "notFound"},
      {ticket(std::nullopt, branch), 400, "invalidProductionCenter"},
      {tsilentTicket, 409, "printerNotConfigured"},
      {bareTicket, 409, "printerNotConfigured"},
      {ticket(kitchen, branch), 409, "ticketEmpty"},
      {99999, 404, "notFound"},
  };
  for (const auto& c : cases) {
    auto r = as(agentTok, "POST", "/pos/production/tickets/" + std::to_string(c.ticket) + "/reprint");
    EXPECT_EQ(r.status, c.status) << c.ticket << ": " << r.res.body;
    if (c.status != 201) {
      EXPECT_EQ(r.json().value("message", ""), c.message);
      continue;
    }
    // The reprint's reply has the job id at its top level and not under item, so jobOf does not
    // fit here.
    const int64_t job = r.json()["printJobId"];
    const std::string payload = payloadOf(job);
    EXPECT_NE(payload.find("Soup"), std::string::npos) << payload;
    EXPECT_NE(payload.find("no onions"), std::string::npos) << payload;
    // The job goes to the kitchen center's printer, as one copy.
    EXPECT_EQ(jobText(job), "Kitchen/" + std::to_string(printer) + "/1/" + std::to_string(branch));
  }
}

}  // namespace
