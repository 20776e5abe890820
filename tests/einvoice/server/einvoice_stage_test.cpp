// The e-invoice stage inside the sales invoice post, through the real post
// route: what each provider records in the five columns, the refusal of a
// ZATCA branch that cannot sign as a seller, and the payload.
#include <gtest/gtest.h>

#include <regex>

#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/remote_submit.hpp"
#include "einvoice_fixture.hpp"
#include "security/crypto.hpp"
#include "support/temp_db.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The phase-1 QR's entries by tag.
std::map<int, std::string> qrTags(const std::string& b64) {
  // Each entry is a tag byte, a length byte and that many bytes of value: 01 03 41 42 43 stores
  // "ABC" under tag 1 and moves i on by 5.
  std::map<int, std::string> out;
  auto raw = security::base64_decode(b64);
  // Text that is not base64 gives an empty map, so the caller's comparisons fail instead of this
  // helper.
  if (!raw) return out;
  for (size_t i = 0; i + 2 <= raw->size();) {
    const int tag = (*raw)[i], len = (*raw)[i + 1];
    out[tag] = std::string(raw->begin() + long(i) + 2, raw->begin() + long(i) + 2 + len);
    i += 2 + size_t(len);
  }
  return out;
}

std::vector<std::string> keysOf(const std::string& payload) {
  std::vector<std::string> keys;
  // ordered_json keeps the stored order; plain json would sort the keys and make every payload
  // look alphabetical. The parsed value has a name because items() only refers to it.
  const auto parsed = nlohmann::ordered_json::parse(payload);
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  return keys;
}

class EInvoiceStage : public testsupport::EInvoiceHttp {
 protected:
  void SetUp() override {
    EInvoiceHttp::SetUp();
    // Only the stage: the submission after the commit stays out of these.
    sales::setSalesInvoiceEInvoiceSubmit(app,
                                         [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) {});
  }
  // As members these take effect before SetUp runs, so the installation starts without a CSID or a
  // phase-2 switch from the surrounding environment.
  core::env::ScopedSet noCsid{"QORVAN_ZATCA_CSID_PATH", std::nullopt};
  core::env::ScopedSet noRequire{"QORVAN_ZATCA_REQUIRE_PHASE2", std::nullopt};
  core::env::ScopedSet noDry{"QORVAN_ZATCA_PHASE2_DRY_RUN", std::nullopt};
  core::env::ScopedSet noSubmit{"QORVAN_ZATCA_PHASE2_SUBMIT", std::nullopt};
};

}  // namespace

TEST_F(EInvoiceStage, WhatEachProviderRecords) {
  // A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // "None" and an unknown provider leave the columns NULL. An ETA branch without its secret is
  // recorded as Pending with a code. "Submitted" with etaRemotePending is the stage's own record,
  // since the submission hook does nothing here.
  struct Case {
    const char* name;
    int64_t branch;
    std::string status, error;
  } cases[] = {
      {"provider None", branch({{"branchEInvoiceProvider", "None"}, {"branchVatNumber", "3"}}), "<null>", "<null>"},
      {"unknown provider", branch({{"branchEInvoiceProvider", "FTA"}}), "<null>", "<null>"},
      {"ETA without secret", etaBranch(false), "Pending", "etaCredentialsMissing"},
      {"ETA complete", etaBranch(true), "Submitted", "etaRemotePending"},
      {"ZATCA", zatcaBranch(), "Valid", ""},
  };
  for (const auto& c : cases) {
    const int64_t id = posted(c.branch);
    const auto r = invoice(id);
    // An e-invoice that cannot go out yet does not hold back the sale: every case must end Posted.
    EXPECT_EQ(m->load(id).status, "Posted") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    if (c.status == "<null>") {
      // Joined so that one comparison covers three columns; "<null>" also tells a column never
      // written from one holding "".
      EXPECT_EQ(r.uuid + r.qr + r.payload, "<null><null><null>") << c.name;
      continue;
    }
    EXPECT_TRUE(std::regex_match(r.uuid, v4)) << c.name << " " << r.uuid;
    // In this table only the ETA cases enter here: their QR column holds the UUID itself, while a
    // ZATCA invoice stores an encoded QR.
    if (c.status != "Valid") {
      EXPECT_EQ(r.qr, r.uuid) << c.name;
    }
    // As built; a ZATCA payload has been merged once, so is alphabetical.
    if (c.status == "Valid") continue;
    const auto keys = keysOf(r.payload);
    // ASSERT, because the range below would run past the end with fewer than three keys.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 3)),
              (std::vector<std::string>{"provider", "environment", "uuid"}))
        << c.name;
  }
}

TEST_F(EInvoiceStage, AStageRunAgainKeepsTheUuid) {
  const int64_t id = posted(etaBranch(false));
  const auto first = invoice(id);
  auto inv = m->load(id);
  // Calls the stage directly in a transaction of its own, as the route would not post the same
  // invoice twice.
  auto stage = [&](const sales::SalesInvoiceRow& r) {
    db::Tx tx = inst.db()->begin(inst.ctx());
    einvoice::applySalesInvoiceEInvoiceOnPost(inst.ctx(), tx, r);
    tx.commit();
  };
  stage(inv);
  // A second run must not give the same invoice a second identity.
  EXPECT_EQ(invoice(id).uuid, first.uuid);
  EXPECT_EQ(invoice(id).qr, first.uuid);
  // Posting needs a branch; other posting paths may have none: nothing is
  // written then, nor for a branch that is gone.
  const int64_t other = draft(etaBranch(false));
  // This invoice is still a draft with NULL columns, so anything the stage wrote would show. The
  // branch is changed only in the loaded copy, not in the table.
  inv = m->load(other);
  inv.branchId.reset();
  stage(inv);
  // No branch has this id. The context loader raises the no-rows error for such an id, but the
  // stage must end quietly.
  inv.branchId = 987654;
  stage(inv);
  EXPECT_EQ(invoice(other).status + invoice(other).uuid, "<null><null>");
}

TEST_F(EInvoiceStage, ZatcaSellerWithoutVatNumberRefusesThePost) {
  // All three sources of the VAT number are blank: " " counts as empty once trimmed, and branch()
  // stores "" as NULL, so the fallback finds nothing.
  const int64_t noVat = branch({{"branchEInvoiceProvider", "ZATCA"},
                                {"branchVatNumber", " "},
                                {"branchVatRegistrationNum", ""},
                                {"branchTaxNumber", ""}});
  const int64_t id = draft(noVat);
  EXPECT_EQ(refusal(post(id)), "400 einvoiceStageRejected");
  // The stage runs inside the post, so its refusal has to undo the whole post: the invoice stays a
  // draft, without journal entries or stock movements.
  EXPECT_EQ(m->load(id).status, "Draft");
  EXPECT_EQ(m->journalCount(id), 0);
  EXPECT_EQ(m->movementCount(id), 0);
  EXPECT_EQ(invoice(id).status, "<null>");
}

TEST_F(EInvoiceStage, ZatcaQrSubtypeAndNotes) {
  // One branch serves all cases, so only the buyer and the setting can cause a difference.
  const int64_t zb = zatcaBranch();
  // A buyer with a tax number gives subtype 0100000, one without gives 0200000. Requiring phase 2
  // without a CSID does not refuse the invoice: it stays Valid and only gains a note.
  struct Case {
    const char* name;
    std::string buyerTax;
    std::optional<std::string> require;
    std::string subtype, note;
  } cases[] = {
      {"consumer", "", std::nullopt, "0200000", ""},
      {"business buyer", " 310000000000003 ", std::nullopt, "0100000", ""},
      {"phase 2 required, no CSID", "", "1", "0200000", "zatcaPhase2Pending:notConfigured"},
  };
  for (const auto& c : cases) {
    // Set anew in each pass and undone at its end, so the third case's "1" cannot reach another
    // test.
    core::env::ScopedSet require("QORVAN_ZATCA_REQUIRE_PHASE2", c.require);
    const int64_t id = posted(zb, customer(c.buyerTax));
    const auto r = invoice(id);
    EXPECT_EQ(r.status, "Valid") << c.name;
    EXPECT_EQ(r.error, c.note) << c.name;
    // 115 with tax 15: 100 before tax, so the QR's total with tax is 115.
    auto tags = qrTags(r.qr);
    // Tags 1, 2, 4 and 5 are the seller's name, the VAT number, the total with tax and the tax;
    // tag 3, the timestamp, is not compared. A missing tag reads as "" through operator[] and
    // fails as a mismatch.
    EXPECT_EQ(tags[1], "Seller Co") << c.name;
    EXPECT_EQ(tags[2], "300000000000003") << c.name;
    EXPECT_EQ(tags[4], "115.00") << c.name;
    EXPECT_EQ(tags[5], "15.00") << c.name;
    const json p = json::parse(r.payload);
    EXPECT_EQ(p["invoiceSubtype"], c.subtype) << c.name;
    EXPECT_EQ(p["buyerVat"], c.subtype == "0100000" ? "310000000000003" : "") << c.name;
    EXPECT_EQ(p["phase"], 1) << c.name;
    EXPECT_EQ(p["phase2Status"], "notConfigured") << c.name;
    // Each invoice gets a new UUID, so the hash is checked for being there, not for a fixed value.
    EXPECT_FALSE(p.value("invoiceHash", "").empty()) << c.name;
    EXPECT_GT(p.value("ublBytes", 0), 1000) << c.name;
    // Merged once: alphabetical.
    auto keys = keysOf(r.payload);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.name;
  }
}

TEST_F(EInvoiceStage, AQrThatCannotBeBuiltIsNeverValid) {
  // A seller name too long for one QR entry (300 bytes), stored before the
  // branch write refused such names: not Valid, the coded failure, pending.
  std::string name;
  // The letter takes two bytes in UTF-8, so 150 of them make 300, over the 255 that a one-byte
  // length can express.
  for (int i = 0; i < 150; ++i) name += "ش";
  // Inserted with SQL, which skips the check that the branch route makes further down.
  const int64_t longName =
      branch({{"branchEInvoiceProvider", "ZATCA"}, {"branchTxt", name}, {"branchVatNumber", "300000000000003"}});
  const int64_t id = draft(longName);
  auto p = post(id);
  // Unlike a missing VAT number, a QR that fails does not refuse the post; the invoice is posted
  // and waits for a retry.
  ASSERT_EQ(p.status, 200) << p.res.body;
  EXPECT_EQ(p.json()["item"]["eInvoiceStatus"], "Pending");
  EXPECT_EQ(p.json()["item"]["eInvoiceError"], "zatcaQrFailed");
  // An empty text and not "<null>": the stage did write the column.
  EXPECT_EQ(invoice(id).qr, "");
  auto pendingIDs = [&] {
    std::vector<int64_t> out;
    const auto list = get("/api/v1/sales-invoices/e-invoice/pending");
    EXPECT_EQ(list.status, 200) << list.res.body;
    // Copied into a named value, so the items outlive the temporary that json() returns.
    const json items = list.json()["items"];
    for (const auto& i : items) out.push_back(i["id"]);
    return out;
  };
  EXPECT_EQ(pendingIDs(), std::vector<int64_t>{id});

  // The branch write refuses the name, and a VAT number too long likewise,
  // while ZATCA is on.
  const std::string at = "/api/v1/branches/" + std::to_string(longName);
  const json zatca{{"txt", name}, {"eInvoiceProvider", "ZATCA"}, {"vatNumber", "300000000000003"}};
  EXPECT_EQ(refusal(send("PUT", at, zatca)), "400 sellerNameTooLong");
  json longVat = zatca;
  longVat["txt"] = "Seller Co";
  // One over the limit of 255. The name is short again, so only the number can cause this refusal.
  longVat["vatNumber"] = std::string(256, '3');
  EXPECT_EQ(refusal(send("PUT", at, longVat)), "400 vatNumberTooLong");
  // The same long name is accepted once ZATCA is off. This write succeeds, so the branch now
  // stands at "None".
  json other = zatca;
  other["eInvoiceProvider"] = "None";
  EXPECT_EQ(send("PUT", at, other).status, 200);

  // The name fixed, the retry ends Valid with a QR of the five tags.
  json fixed = zatca;
  // Built from zatca and not from other, which also switches the provider back before the retry.
  // The new name is 21 bytes and fits one entry.
  fixed["txt"] = "شركة البائع";
  ASSERT_EQ(send("PUT", at, fixed).status, 200);
  // The retry works on the posted invoice and must read the branch afresh to pick up the corrected
  // name.
  auto r = call("POST", "/api/v1/sales-invoices/" + std::to_string(id) + "/e-invoice/retry");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["eInvoiceStatus"], "Valid");
  const auto tags = qrTags(invoice(id).qr);
  // ASSERT, because at() throws when a tag is absent.
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags.at(1), "شركة البائع");
  EXPECT_EQ(tags.at(2), "300000000000003");
  EXPECT_EQ(tags.at(4), "115.00");
  EXPECT_EQ(tags.at(5), "15.00");
  // Once Valid, the invoice leaves the pending list.
  EXPECT_TRUE(pendingIDs().empty());
}

// Both writers of the columns: "Valid" without a QR or a UUID is stored as
// the coded pending failure; every other outcome as it is.
TEST(EInvoiceStageColumns, ValidOnlyWithQrAndUuid) {
  // A UUID of one space counts as missing but is stored as given; only the status and the note
  // change, and the earlier note is replaced. The last two cases lack a QR too, yet pass through
  // because they do not claim "Valid".
  struct Case {
    einvoice::EInvoiceColumns given;
    std::string want;
  } cases[] = {
      {{"Valid", "u", "qr", "zatcaPhase2RemotePending"}, "Valid|u|qr|zatcaPhase2RemotePending"},
      {{"Valid", "u", "", "zatcaPhase2RemotePending"}, "Pending|u||zatcaQrFailed"},
      {{"Valid", " ", "qr", ""}, "Pending| |qr|zatcaQrFailed"},
      {{"Submitted", "u", "", "etaRemotePending"}, "Submitted|u||etaRemotePending"},
      {{"Rejected", "u", "", "zatcaSellerOrVatMissing"}, "Rejected|u||zatcaSellerOrVatMissing"},
  };
  for (const auto& c : cases) {
    const auto got = einvoice::validOnlyWithQr(c.given);
    EXPECT_EQ(got.status + "|" + got.uuid + "|" + got.qr + "|" + got.note, c.want) << c.want;
  }
}

TEST(EInvoicePayload, MergeAndTaxExclusiveTotal) {
  using einvoice::enrichSalesEInvoicePayload;
  // New keys replace stored ones of the same name, and the rest, nested objects included, are
  // kept. Stored text that is blank, not JSON or not an object counts as {}. The result is sorted,
  // so "phase" lands between "environment" and "provider".
  struct Case {
    std::string stored;
    json keys;
    std::string want;
  } cases[] = {
      {R"({"provider":"ETA","environment":"sandbox","uuid":"u"})",
       {{"phase", 1}},
       R"({"environment":"sandbox","phase":1,"provider":"ETA","uuid":"u"})"},
      {"not json", {{"b", 2}, {"a", "x"}}, R"({"a":"x","b":2})"},
      {"[1,2]", {{"a", 1}}, R"({"a":1})"},
      {"  ", {}, "{}"},
      {R"({"a":1,"z":{"k":1}})", {{"a", 2}}, R"({"a":2,"z":{"k":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(enrichSalesEInvoicePayload(c.stored, c.keys), c.want) << c.stored;

  using core::Decimal;
  auto D = [](double v) { return Decimal::from_double(v); };
  // The total less the tax: 114 - 14 = 100.
  EXPECT_EQ(einvoice::taxExclusiveTotal(D(114), D(14), D(0), D(0)), D(100));
  // Here 10 - 14 falls below zero, so the third amount less the fourth is used: 50 - 5 = 45.
  EXPECT_EQ(einvoice::taxExclusiveTotal(D(10), D(14), D(50), D(5)), D(45));
}

// A table without the payload column: the other four columns are written.
TEST(EInvoiceStageColumns, WithoutThePayloadColumn) {
  // The table is written out by hand, so it has just the columns named here.
  auto ctx = core::Context::background();
  testsupport::TempDb tdb;
  tdb->exec_ddl(ctx,
                "CREATE TABLE \"salesInvoice\" (\"salesInvoiceId\" INTEGER NOT NULL PRIMARY KEY, "
                "\"salesInvoiceIsDeleted\" BOOLEAN, \"salesInvoiceEInvoiceStatus\" VARCHAR(222), "
                "\"salesInvoiceEInvoiceUuid\" VARCHAR(222), \"salesInvoiceEInvoiceQr\" BLOB SUB_TYPE TEXT, "
                "\"salesInvoiceEInvoiceError\" BLOB SUB_TYPE TEXT)");
  tdb->exec(ctx, "INSERT INTO \"salesInvoice\" (\"salesInvoiceId\") VALUES (1)");
  db::Tx tx = tdb->begin(ctx);
  // A payload is passed all the same: it has to be left out, not make the whole write fail on an
  // unknown column.
  einvoice::writeEInvoiceStageTx(ctx, tx, "salesInvoice", 1, {"Pending", "u-1", "u-1", "etaCredentialsMissing"}, "{}");
  tx.commit();
  // The table holds a single row, so no WHERE is needed.
  auto r = tdb->query_row(ctx,
                          "SELECT \"salesInvoiceEInvoiceStatus\", \"salesInvoiceEInvoiceUuid\", "
                          "\"salesInvoiceEInvoiceError\" FROM \"salesInvoice\"");
  EXPECT_EQ(r->get_string(0) + "|" + r->get_string(1) + "|" + r->get_string(2), "Pending|u-1|etaCredentialsMissing");
}
