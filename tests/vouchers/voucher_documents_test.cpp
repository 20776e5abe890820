// Documents attached to payment vouchers through the real router: the
// voucher's status rule, the path and reply names, and the write rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "org/files_images.hpp"
#include "org/org_routes_fixture.hpp"
#include "vouchers/voucher_documents.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Sends document requests for payment vouchers as a signed-in user and compares the status, the
// names in the reply and the refusal text. Vouchers, a file and a category are inserted straight
// into two databases, so a voucher can start in whichever status a case needs. The test is one
// running story on the same draft: it attaches, changes, gets refused and deletes, and the later
// steps rely on the documents left by the earlier ones.
class PaymentVoucherDocuments : public testsupport::OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    tok = signIn({});
    vouchers::ensurePaymentVoucherDocumentSchema(ctx, mainDb.db());
  }
  int64_t voucher(const char* status) {
    return inserted(mainDb,
                    "INSERT INTO \"paymentVoucher\" (\"paymentVoucherStatus\") VALUES (?) RETURNING \"paymentVoucherId\"",
                    {std::string(status)});
  }
  std::string path(int64_t v) { return "/api/v1/payment-vouchers/" + std::to_string(v) + "/documents"; }
  std::string path(int64_t v, int64_t id) { return path(v) + "/" + std::to_string(id); }
  // A null body goes out as an empty string, not as the text null; the GET and DELETE calls are
  // made that way.
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr) {
    return call(method, target, tok, body.is_null() ? std::string() : body.dump());
  }
  // Joins status and message, as in "400 documentLocked", so that one comparison checks both. A
  // reply without a message gives the status and a trailing blank.
  static std::string refusal(const testsupport::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }
  std::string tok;
};

TEST_F(PaymentVoucherDocuments, TheVoucherStatusDecidesWhatMayChange) {
  const int64_t draft = voucher("Draft"), posted = voucher("Posted"), cancelled = voucher("Cancelled");
  org::ensureFileSchema(ctx, filesDb.db());
  const int64_t file = inserted(filesDb,
                                "INSERT INTO \"file\" (\"fileData\", \"fileName\") VALUES ('x', 'bill.pdf') "
                                "RETURNING \"fileId\"",
                                {});
  const int64_t gone = inserted(mainDb,
                                "INSERT INTO \"docCategory\" (\"docCategoryTxt\", \"docCategoryType\", "
                                "\"docCategoryIsDeleted\") VALUES ('Old', 0, TRUE) RETURNING \"docCategoryId\"",
                                {});

  auto made = send("POST", path(draft), {{"txt", "Bill"}, {"fileId", file}, {"issueDate", "2026-03-04T00:00:00Z"}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const json item = made.json()["item"];
  EXPECT_EQ(item["paymentVoucherId"], draft);
  EXPECT_EQ(item["fileName"], "bill.pdf");
  // The date went in with a time and a zone and comes back as the bare day.
  EXPECT_EQ(item["issueDate"], "2026-03-04");
  const int64_t id = item["id"];

  // No fileId is sent here: an absent field keeps the file, unlike the explicit 0 that is refused
  // further down.
  auto kept = send("PUT", path(draft, id), {{"txt", "Bill 2"}});
  ASSERT_EQ(kept.status, 200) << kept.res.body;
  EXPECT_EQ(kept.json()["item"]["fileId"], file);

  // The letter takes two bytes in UTF-8, so 300 of them make 600 bytes. The 222 bytes expected
  // back are 111 whole letters, with none split at the cut.
  std::string arabic;
  for (int i = 0; i < 300; ++i) arabic += "ب";
  auto cut = send("POST", path(draft), {{"txt", arabic}, {"notes", arabic}});
  ASSERT_EQ(cut.status, 201) << cut.res.body;
  EXPECT_EQ(cut.json()["item"]["txt"], arabic.substr(0, 222));
  EXPECT_EQ(cut.json()["item"]["notes"], arabic.substr(0, 222));

  auto late = send("POST", path(posted), {{"txt", "Receipt"}});
  ASSERT_EQ(late.status, 201) << late.res.body;
  const int64_t onPosted = late.json()["item"]["id"];

  struct Case {
    const char* name;
    const char* method;
    std::string target;
    json body;
    const char* want;
  };
  // Every row is refused, so the draft still has its two documents when the delete below runs.
  for (const auto& c : {
           Case{"change on posted", "PUT", path(posted, onPosted), {{"txt", "X"}}, "400 documentLocked"},
           Case{"delete on posted", "DELETE", path(posted, onPosted), nullptr, "400 documentLocked"},
           Case{"add to cancelled", "POST", path(cancelled), {{"txt", "X"}}, "400 documentLocked"},
           Case{"file 0", "PUT", path(draft, id), {{"txt", "X"}, {"fileId", 0}}, "400 invalidFile"},
           Case{"deleted category", "POST", path(draft), {{"txt", "X"}, {"categoryId", gone}}, "400 invalidCategory"},
           Case{"another voucher's", "PUT", path(voucher("Draft"), id), {{"txt", "X"}}, "404 notFound"},
           Case{"bad voucher id", "GET", "/api/v1/payment-vouchers/x/documents", nullptr, "400 invalid voucherId"},
           Case{"missing voucher", "GET", path(99999), nullptr, "404 notFound"},
       }) {
    EXPECT_EQ(refusal(send(c.method, c.target, c.body)), c.want) << c.name;
  }
  EXPECT_EQ(send("DELETE", path(draft, id)).status, 200);
  auto left = send("GET", path(draft));
  ASSERT_EQ(left.status, 200);
  // The draft was given two documents; the first is deleted by now and the one with the cut text
  // remains.
  EXPECT_EQ(left.json()["items"].size(), 1u);
}

}  // namespace
