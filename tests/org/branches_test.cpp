// Branches through the real route table: write rules, sealed secrets,
// certificate paths, the tree rules shared with departments and delivery
// zones, and the schema of an older table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "masters/tree_page.hpp"
#include "org/org_routes_fixture.hpp"
#include "security/field_secret.hpp"
#include "installation/eta_certificates.hpp"
#include "support/log_capture.hpp"
#include "support/record_reads.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
using testsupport::refusal;
namespace fs = std::filesystem;

// The sealed secrets need the field key before the process cipher is first
// built.
class FieldKey : public ::testing::Environment {
 public:
  void SetUp() override { core::env::set(security::kFieldSecretKeyEnv, "branch tests field key"); }
};
// The initialiser registers the environment before main runs the tests, and its SetUp runs ahead
// of the first test. Google Test takes ownership of the object and deletes it, so nothing here
// may.
const auto* const fieldKey = ::testing::AddGlobalTestEnvironment(new FieldKey);

class Branches : public testsupport::OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    token = signIn({});
  }

  // A null body is sent as empty text, not as the JSON word null, so GET and DELETE can leave the
  // argument out.
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr) {
    return call(method, "/api/v1" + target, token, body.is_null() ? std::string() : body.dump());
  }
  // Folds a reply into text such as "409 nameExists". Without a message a status below 300 reads
  // "ok", while an error gets nothing after the blank and so cannot match an expected code.
  static std::string answer(const testsupport::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", std::string(r.status < 300 ? "ok" : ""));
  }
  // Branches answer a create with 200, unlike countries, which answer 201.
  int64_t create(const json& body) {
    auto r = send("POST", "/branches", body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  // One stored column of the branch, as text ("NULL" for NULL).
  std::string stored(int64_t id, const std::string& column) {
    // The cast lets one helper read text, integer, boolean and decimal columns: a BOOLEAN comes
    // back as TRUE or FALSE and a zero with six decimals as 0.000000. An id without a row gives
    // "NULL" too, so a test that expects NULL needs a branch that exists.
    auto row = mainDb->query_row(ctx,
                                 "SELECT CAST(" + db::quote_ident(column) +
                                     " AS VARCHAR(250)) FROM \"branch\" "
                                     "WHERE \"branchId\" = ?",
                                 {id});
    return row && !row->is_null(0) ? row->get_string(0) : "NULL";
  }
  void exec(const std::string& sql, db::Params p = {}) { mainDb->exec(ctx, sql, p); }

  std::string token;
};

TEST_F(Branches, WritesStoreDefaultsAndNormalisedValues) {
  // Only a name is sent, with blanks around it, so the values checked next are the trimmed name
  // and the defaults. They are checked twice, as shown by the API and as stored, because a default
  // filled in while reading would leave NULL in the table.
  const int64_t id = create({{"txt", " Main "}});
  const json item = send("GET", "/branches/" + std::to_string(id)).json()["item"];
  EXPECT_EQ(item["txt"], "Main");
  EXPECT_EQ(item["isActive"], true);
  EXPECT_EQ(item["isIntegrated"], false);
  EXPECT_EQ(item["maxDiscount"], 0.0);
  EXPECT_EQ(item["eInvoiceProvider"], "None");
  EXPECT_EQ(item["eInvoiceEnvironment"], "sandbox");
  EXPECT_EQ(stored(id, "branchIsActive"), "TRUE");
  EXPECT_EQ(stored(id, "branchIsIntegrated"), "FALSE");
  EXPECT_EQ(stored(id, "branchMaxDiscount"), "0.000000");

  // Both words are trimmed and compared without case, then stored in one fixed spelling: " zatca "
  // becomes ZATCA. Words that are not known, like "E.T.A" and "prod", fall back to None and
  // sandbox and are not refused. The cases update the same branch in turn, so each also shows that
  // the earlier value is replaced.
  struct Case {
    std::string provider, environment, wantProvider, wantEnvironment;
  } cases[] = {
      {" zatca ", "PRODUCTION", "ZATCA", "production"},
      {"eta", " production ", "ETA", "production"},
      {"E.T.A", "prod", "None", "sandbox"},
      {"", "", "None", "sandbox"},
  };
  for (const auto& c : cases) {
    auto r = send("PUT", "/branches/" + std::to_string(id),
                  {{"txt", "Main"}, {"eInvoiceProvider", c.provider}, {"eInvoiceEnvironment", c.environment}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(stored(id, "branchEInvoiceProvider"), c.wantProvider) << c.provider;
    EXPECT_EQ(stored(id, "branchEInvoiceEnvironment"), c.wantEnvironment) << c.environment;
  }

  // Ids not above 0 store NULL without a check: no party, tax or country
  // table exists, so a check would refuse them.
  const json none = {{"txt", "Nulls"},          {"parentId", 0},
                     {"managerId", -1},         {"accountId", 0},
                     {"costCenterId", -1},      {"defaultWarehouseId", 0},
                     {"defaultCurrencyId", -1}, {"taxId", 0},
                     {"countryId", -1},         {"logoId", 0},
                     {"printHeaderImageId", -1}};
  const int64_t nulls = create(none);
  for (const char* c :
       {"branchParentId", "branchManagerId", "branchAccountId", "branchCostCenterId", "branchDefaultWarehouseId",
        "branchDefaultCurrencyId", "branchTaxId", "branchCountryId", "branchLogoId", "branchPrintHeaderImageId"}) {
    // All ten columns are read from one row, so a single reference stored as 0 or -1 is named in
    // the failure.
    EXPECT_EQ(stored(nulls, c), "NULL") << c;
  }
  // Images are stored unchecked.
  const int64_t logo = create({{"txt", "With logo"}, {"logoId", 77}});
  EXPECT_EQ(stored(logo, "branchLogoId"), "77");
}

// The cases run in order against one branch. Each create named North has to be refused; if one got
// through, the cases after it would answer nameExists in place of their own code. The case "own
// name and code" shows that a branch is not compared with itself. References into tables that do
// not exist answer 400 like an unknown id, not with a server error.
TEST_F(Branches, RefusalsOfWrites) {
  const int64_t main = create({{"txt", "Main"}, {"code", "BR-001"}});
  const std::string mainPath = "/branches/" + std::to_string(main);
  struct Case {
    std::string name, method, target;
    json body;
    std::string want;
  } cases[] = {
      {"name in other case", "POST", "/branches", {{"txt", "MAIN"}}, "409 nameExists"},
      {"blank name", "POST", "/branches", {{"txt", "  "}}, "400 nameRequired"},
      {"code in other case", "POST", "/branches", {{"txt", "North"}, {"code", " br-001 "}}, "409 codeExists"},
      {"own name and code", "PUT", mainPath, {{"txt", "main"}, {"code", "BR-001"}}, "200 ok"},
      {"missing parent", "POST", "/branches", {{"txt", "North"}, {"parentId", 999}}, "400 invalidParent"},
      {"no party table", "POST", "/branches", {{"txt", "North"}, {"managerId", 5}}, "400 invalidKeeper"},
      {"no card table", "POST", "/branches", {{"txt", "North"}, {"accountId", 5}}, "400 invalidAccountCard"},
      {"no cost centre table", "POST", "/branches", {{"txt", "North"}, {"costCenterId", 5}}, "400 invalidCostCenter"},
      {"no tax table", "POST", "/branches", {{"txt", "North"}, {"taxId", 3}}, "400 invalidTax"},
      {"unknown currency", "POST", "/branches", {{"txt", "North"}, {"defaultCurrencyId", 999}}, "400 invalidCurrency"},
      {"unknown country", "POST", "/branches", {{"txt", "North"}, {"countryId", 999}}, "400 invalidCountry"},
      {"unknown warehouse", "POST", "/branches", {{"txt", "North"}, {"defaultWarehouseId", 9}}, "400 invalidWarehouse"},
      {"day first", "POST", "/branches", {{"txt", "North"}, {"licenseExpiryDate", "05/03/2024"}}, "400 invalidDate"},
      {"no such day", "POST", "/branches", {{"txt", "North"}, {"certExpiryDate", "2024-02-30"}}, "400 invalidDate"},
      {"flag as text", "POST", "/branches", {{"txt", "North"}, {"isActive", "yes"}}, "400 invalid request body"},
      {"path id", "PUT", "/branches/abc", {{"txt", "North"}}, "400 invalid id"},
      {"missing branch", "PUT", "/branches/999", {{"txt", "North"}}, "404 notFound"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(send(c.method, c.target, c.body)), c.want) << c.name;
  // The tax check made no table.
  EXPECT_FALSE(db::tableExists(ctx, mainDb.db(), "tax"));

  // Dates as stored and shown.
  const int64_t dated =
      create({{"txt", "Dated"}, {"licenseExpiryDate", "2024-03-05"}, {"certExpiryDate", "2024-03-05T10:30:00+02:00"}});
  const json item = send("GET", "/branches/" + std::to_string(dated)).json()["item"];
  EXPECT_EQ(item["licenseExpiryDate"], "2024-03-05");
  // A time with an offset is shown in UTC: 10:30 at +02:00 is 08:30Z. The licence date above, sent
  // as a plain day, comes back as a day.
  EXPECT_EQ(item["certExpiryDate"], "2024-03-05T08:30:00Z");

  // A deleted branch: its name is free, reads and writes find nothing.
  ASSERT_EQ(answer(send("DELETE", mainPath)), "200 ok");
  // The read answers "not found" and the two writes "notFound"; both texts are fixed here as they
  // stand.
  EXPECT_EQ(answer(send("GET", mainPath)), "404 not found");
  EXPECT_EQ(answer(send("PUT", mainPath, {{"txt", "Again"}})), "404 notFound");
  EXPECT_EQ(answer(send("DELETE", mainPath)), "404 notFound");
  // Both the name and the code of the deleted branch can be used again, so the duplicate checks
  // pass over deleted rows.
  EXPECT_EQ(answer(send("POST", "/branches", {{"txt", "main"}, {"code", "BR-001"}})), "200 ok");
}

TEST_F(Branches, ReferencesAreShownAndChecked) {
  // The table is made by hand because the manager check refuses every id while it is missing. Its
  // ids count from 1, so Sara is 1 and the deleted row is 2, the ids used further down.
  exec(
      "CREATE TABLE \"account\" (\"accountId\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
      "\"accountTxt\" VARCHAR(222), \"accountCode\" VARCHAR(222), \"accountType\" INTEGER, "
      "\"accountIsDeleted\" BOOLEAN)");
  exec("INSERT INTO \"account\" (\"accountTxt\") VALUES ('Sara')");
  exec("INSERT INTO \"account\" (\"accountTxt\", \"accountIsDeleted\") VALUES ('Gone', TRUE)");
  // This request has to come before the insert below: it makes the currency table and its first
  // row, id 1, so that 'Other kind' becomes id 2.
  ASSERT_EQ(answer(send("GET", "/currencies")), "200 ok");  // the seed currency
  exec("INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\", \"currencyType\") VALUES ('Other kind', 3, 2)");
  ASSERT_EQ(answer(send("POST", "/countries", {{"txt", "Egypt"}, {"value", 20}})), "201 ok");

  const int64_t id = create({{"txt", "Main"}, {"managerId", 1}, {"defaultCurrencyId", 1}, {"countryId", 1}});
  const json item = send("GET", "/branches/" + std::to_string(id)).json()["item"];
  EXPECT_EQ(item["managerTxt"], "Sara");
  // The branch stores ids alone. Names and values such as the currency's 1.0 and the country's
  // 20.0 are looked up when the branch is read.
  EXPECT_EQ(item["defaultCurrencyValue"], 1.0);
  EXPECT_EQ(item["exchangeRate"], 1.0);
  EXPECT_EQ(item["countryTxt"], "Egypt");
  EXPECT_EQ(item["countryValue"], 20.0);
  // Account 2 exists but is marked deleted, and that answers the same code as an id without a row.
  EXPECT_EQ(answer(send("POST", "/branches", {{"txt", "B"}, {"managerId", 2}})), "400 invalidKeeper");
  // Currency 2 is live and has a value, but its type is 2, which a branch does not accept.
  EXPECT_EQ(answer(send("POST", "/branches", {{"txt", "B"}, {"defaultCurrencyId", 2}})), "400 invalidCurrency");
}

TEST_F(Branches, SecretsAreSealedAndNeverAnswered) {
  // Set up before the first request so that the checks at the end cover the log of the whole test.
  testsupport::LogCapture log;
  const std::string plain = "client-s3cret-value";
  auto created = send("POST", "/branches", {{"txt", "Main"}, {"clientSecret", plain}, {"etaPfxPassword", "pfx-pw"}});
  ASSERT_EQ(created.status, 200) << created.res.body;
  const int64_t id = created.json()["item"]["id"];
  const std::string path = "/branches/" + std::to_string(id);
  // A reply shows a blank in place of the value, with a separate flag telling that one is stored.
  // The answer to the create itself already follows this.
  EXPECT_EQ(created.json()["item"]["clientSecret"], "");
  EXPECT_EQ(created.json()["item"]["clientSecretSet"], true);
  EXPECT_EQ(created.json()["item"]["etaPfxPassword"], "");
  EXPECT_EQ(created.json()["item"]["etaPfxPasswordSet"], true);
  const std::string sealed = stored(id, "branchClientSecret");
  // The prefix marks a sealed value. Opening the stored text has to give back exactly what was
  // sent, which the next lines check for both fields.
  EXPECT_TRUE(sealed.starts_with("sec1:")) << sealed;
  EXPECT_EQ(security::OpenFromStorage(sealed), plain);
  EXPECT_EQ(security::OpenFromStorage(stored(id, "branchEtaPfxPassword")), "pfx-pw");

  // The masks and a blank keep the stored text byte for byte.
  for (const std::string keep : {"********",
                                 "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                                 "\xE2\x80\xA2\xE2\x80\xA2",
                                 "", "  "}) {
    // The second mask is eight bullet characters, E2 80 A2 each. A client can therefore send back
    // the masked or blank field it was shown without wiping the stored value.
    auto r = send("PUT", path, {{"txt", "Main"}, {"clientSecret", keep}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(stored(id, "branchClientSecret"), sealed) << keep;
    EXPECT_EQ(r.json()["item"]["clientSecretSet"], true);
  }
  // A new value replaces it; a value stored in clear is sealed on the next update.
  ASSERT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"clientSecret", "next-one"}})), "200 ok");
  // The stored text has to differ from the first seal, and opening it below has to give the new
  // value.
  EXPECT_NE(stored(id, "branchClientSecret"), sealed);
  EXPECT_EQ(security::OpenFromStorage(stored(id, "branchClientSecret")), "next-one");
  // Written by SQL to get past the sealing. The update that follows sends just a mask, yet the
  // value has to come out sealed and otherwise unchanged.
  exec("UPDATE \"branch\" SET \"branchClientSecret\" = 'legacy-clear' WHERE \"branchId\" = ?", {id});
  ASSERT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"clientSecret", "********"}})), "200 ok");
  EXPECT_TRUE(stored(id, "branchClientSecret").starts_with("sec1:"));
  EXPECT_EQ(security::OpenFromStorage(stored(id, "branchClientSecret")), "legacy-clear");

  // 134 bytes fit the column sealed, 135 do not.
  EXPECT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"clientSecret", std::string(134, 'k')}})), "200 ok");
  EXPECT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"clientSecret", std::string(135, 'k')}})),
            "400 fieldSecretTooLong");
  // The limit holds on create as on update, and for the second sealed field as well.
  EXPECT_EQ(answer(send("POST", "/branches", {{"txt", "Long"}, {"etaPfxPassword", std::string(135, 'p')}})),
            "400 fieldSecretTooLong");
  EXPECT_FALSE(send("GET", "/branches").res.body.find(plain) != std::string::npos);
  // The log is searched for values that were sealed, stored in clear and refused for their length,
  // since a refusal could also write its input to the log.
  EXPECT_TRUE(log.matching(plain).empty());
  EXPECT_TRUE(log.matching("legacy-clear").empty());
  EXPECT_TRUE(log.matching(std::string(135, 'k')).empty());
}

TEST_F(Branches, CertificatePathsStayInTheSigningFolder) {
  const fs::path folder = fs::path(mainDb.dir()) / "certs";
  fs::create_directories(folder);
  // Three files set up the cases: one inside the folder, one beside it, and a link that lies
  // inside but points outside.
  std::ofstream(folder / "eta.pfx") << "pfx";
  std::ofstream(fs::path(mainDb.dir()) / "outside.pfx") << "pfx";
  fs::create_symlink("/etc/passwd", folder / "link.pfx");
  // The rule takes its folder from this environment variable, here set for the length of the test.
  core::env::ScopedSet dir{std::string(setup::kEtaCertDirEnv), folder.string()};

  const int64_t id = create({{"txt", "Main"}});
  const std::string path = "/branches/" + std::to_string(id);
  // A relative name is taken from the folder, and an absolute path passes when it lies inside. The
  // file need not exist yet, as not-yet.pfx shows. Refused are paths that lead outside, whether
  // directly, through ".." or through the link, whose own name looks fine, and "." because it
  // names the folder itself.
  struct Case {
    std::string key, value, want;
  } cases[] = {
      {"encryptionFile", "eta.pfx", "200 ok"},
      {"securityCertificate", (folder / "eta.pfx").string(), "200 ok"},
      {"encryptionFile", "not-yet.pfx", "200 ok"},
      {"encryptionFile", "/etc/passwd", "400 invalidCertificatePath"},
      {"encryptionFile", "../outside.pfx", "400 invalidCertificatePath"},
      {"securityCertificate", "../eta.pfx", "400 invalidCertificatePath"},
      {"securityCertificate", "link.pfx", "400 invalidCertificatePath"},
      {"encryptionFile", ".", "400 invalidCertificatePath"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {c.key, c.value}})), c.want) << c.key << " " << c.value;
  }
  // The cases run in order on one branch, so this is the last file name that was accepted. The
  // refusals after it left it in place.
  EXPECT_EQ(stored(id, "branchEncryptionFile"), "not-yet.pfx");
  // The date checks come first; a refused path writes nothing.
  EXPECT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"encryptionFile", "/etc/passwd"}, {"certExpiryDate", "x"}})),
            "400 invalidDate");
  EXPECT_EQ(stored(id, "branchEncryptionFile"), "not-yet.pfx");
  // A value stored before the rule passes unchanged.
  exec("UPDATE \"branch\" SET \"branchEncryptionFile\" = '/etc/passwd' WHERE \"branchId\" = ?", {id});
  // The same text was refused above. It passes now because it equals what the branch already
  // stores, so an old row can still be saved when another field changes.
  EXPECT_EQ(answer(send("PUT", path, {{"txt", "Main"}, {"encryptionFile", "/etc/passwd"}})), "200 ok");
  // A stored relative name is turned into a full path at the time of use. The expected path is
  // made canonical too, because the temporary directory may itself lie behind a link.
  EXPECT_EQ(setup::resolveEtaCertificatePath("eta.pfx"), fs::canonical(folder / "eta.pfx").string());
}

// The rules the three trees share, with the statuses each answers.
TEST_F(Branches, TreeRulesOfBranchesDepartmentsAndZones) {
  // The trees share their rules but not every status: a zone with children answers 400 where the
  // other two answer 409.
  struct Tree {
    std::string path;
    std::string hasChildren;  // the delete of a parent
  } trees[] = {{"/branches", "409 hasChildren"},
               {"/departments", "409 hasChildren"},
               {"/delivery-zones", "400 hasChildren"}};
  for (const auto& t : trees) {
    // Accepts 200 and 201, so the helper works for a tree whichever of the two it answers to a
    // create.
    auto made = [&](const json& body) {
      auto r = send("POST", t.path, body);
      EXPECT_TRUE(r.status == 200 || r.status == 201) << t.path << " " << r.res.body;
      return r.json()["item"].value("id", int64_t{0});
    };
    const int64_t top = made({{"txt", "Top"}});
    const int64_t mid = made({{"txt", "Mid"}, {"parentId", top}});
    const int64_t low = made({{"txt", "Low"}, {"parentId", mid}});
    const std::string topPath = t.path + "/" + std::to_string(top);
    // Top, Mid and Low form a chain. Top may not be its own parent, nor may it move under Low, two
    // levels down, since either would close a loop.
    EXPECT_EQ(answer(send("PUT", topPath, {{"txt", "Top"}, {"parentId", top}})), "400 invalidParent") << t.path;
    EXPECT_EQ(answer(send("PUT", topPath, {{"txt", "Top"}, {"parentId", low}})), "400 invalidParent") << t.path;
    EXPECT_EQ(answer(send("DELETE", topPath)), t.hasChildren) << t.path;
    EXPECT_EQ(answer(send("DELETE", t.path + "/" + std::to_string(low))), "200 ok") << t.path;
    // An update without parentId clears the parent, so Mid becomes a root. Low is already deleted
    // and Top has no child left, which is why the delete of Top, refused before, now succeeds.
    EXPECT_EQ(answer(send("PUT", t.path + "/" + std::to_string(mid), {{"txt", "Mid"}})), "200 ok") << t.path;
    EXPECT_EQ(answer(send("DELETE", topPath)), "200 ok") << t.path;
  }

  for (const std::string list : {"/branches", "/departments"}) {
    // Adds a second root next to Mid, so that the filter has more than one row to find.
    send("POST", list, {{"txt", "Root A"}});
    struct Case {
      std::string parent, want;
    } cases[] = {
        {"", "200 ok"}, {"ROOT", "200 ok"}, {"0", "200 ok"}, {"00", "400 invalidParent"}, {"-3", "400 invalidParent"}};
    for (const auto& c : cases) {
      // Empty, ROOT and 0 all ask for the roots. The text 00 is refused although its number is 0,
      // so the filter goes by the spelling and not just the value.
      auto r = send("GET", list + "?parentId=" + c.parent);
      EXPECT_EQ(answer(r), c.want) << list << " " << c.parent;
      if (r.status == 200) {
        EXPECT_EQ(r.json()["totalCount"], 2) << list << " " << c.parent;  // Mid and Root A
      }
    }
  }
  // Zones do not take 0 for the roots, and their message is another one too.
  EXPECT_EQ(answer(send("GET", "/delivery-zones?parentId=0")), "400 invalidParentId");
}

TEST_F(Branches, ListSortsSearchesAndPages) {
  // North is a root with a child, Alpha is that child, and Zulu is a root without a code whose
  // second name holds "north". The checks below rely on these differences.
  const int64_t north = create({{"txt", "North"}, {"code", "BR-002"}});
  create({{"txt", "Alpha"}, {"code", "BR-001"}, {"parentId", north}});
  create({{"txt", "Zulu"}, {"txt2", "far north"}});
  auto byParent = send("GET", "/branches?sortBy=PARENT");
  ASSERT_EQ(byParent.status, 200) << byParent.res.body;
  // The sort key is matched without case and echoed in its own spelling.
  EXPECT_EQ(byParent.json()["sortBy"], "parent");
  EXPECT_EQ(byParent.json()["items"].back()["txt"], "Alpha");  // roots (no parent name) first
  EXPECT_EQ(byParent.json()["items"][0]["hasChildren"].is_boolean(), true);
  auto found = send("GET", "/branches?search=NORTH&sortBy=txt&sortDir=desc");
  // The search ignores case and finds North by its name and Zulu by its second name. Alpha is not
  // counted although its parent is North, so the parent's name is not searched. Sorted by name
  // downwards, Zulu comes first.
  EXPECT_EQ(found.json()["totalCount"], 2);
  EXPECT_EQ(found.json()["items"][0]["txt"], "Zulu");
  // The branch list leaves these two keys out of its reply, even when a search was given.
  EXPECT_FALSE(found.json().contains("search"));
  EXPECT_FALSE(found.json().contains("all"));
  auto paged = send("GET", "/branches?pageSize=1&page=2&sortBy=code");
  EXPECT_EQ(paged.json()["items"].size(), 1u);
  // Zulu has no code and sorts ahead of BR-001, so page 2 with one row a page holds Alpha.
  EXPECT_EQ(paged.json()["items"][0]["code"], "BR-001");
  EXPECT_EQ(paged.json()["pageSize"], 1);
  const json first = send("GET", "/branches/" + std::to_string(north)).json()["item"];
  EXPECT_EQ(first["hasChildren"], true);
  EXPECT_EQ(first.size(), 69u);  // every key of the row
}

TEST_F(Branches, AnOlderTableGainsTheLaterColumnsBeforeTheFirstQuery) {
  // The table as an older release made it: no e-invoice provider and
  // environment, ZATCA chain, certificate password, user or time columns.
  std::string ddl = "CREATE TABLE \"branch\" (\"branchId\" INTEGER GENERATED BY DEFAULT AS IDENTITY";
  // The loop adds the text columns one after another, with the branch prefix put in front. The
  // names follow the old table, so a column added later does not belong in this list.
  for (const char* c : {"Code",           "Txt",
                        "Txt2",           "ActivityType",
                        "TimeZone",       "CommercialRegister",
                        "VatNumber",      "VatRegistrationNum",
                        "TaxSystem",      "InvoiceSystem",
                        "TaxNumber",      "SpecialId",
                        "DeviceId",       "SerialNumber",
                        "ClientId",       "ClientSecret",
                        "EncryptionFile", "SecurityCertificate",
                        "ActivityCode",   "TaxGroupCode",
                        "FullAddress",    "Phone1",
                        "Phone2",         "Email",
                        "PostalCode",     "Latitude",
                        "Longitude",      "Notes1",
                        "Notes2",         "CompanyInfoAr",
                        "CompanyInfoEn",  "PrintNotesAr",
                        "PrintNotesEn"}) {
    ddl += std::string(", \"branch") + c + "\" VARCHAR(222)";
  }
  for (const char* c : {"ParentId", "ManagerId", "AccountId", "CostCenterId", "DefaultWarehouseId", "DefaultCurrencyId",
                        "TaxId", "CountryId", "LogoId", "PrintHeaderImageId", "PrintFooterImageId"}) {
    ddl += std::string(", \"branch") + c + "\" INTEGER";
  }
  ddl +=
      ", \"branchIsActive\" BOOLEAN, \"branchIsIntegrated\" BOOLEAN, \"branchIsDeleted\" BOOLEAN, "
      "\"branchMaxDiscount\" DECIMAL(18,6), \"branchDailyLimit\" DECIMAL(18,6), "
      "\"branchLicenseExpiryDate\" TIMESTAMP, \"branchCertExpiryDate\" TIMESTAMP)";
  // The old table has to exist before the first branch request, because that request makes the
  // table when there is none. The row added next stands for data from before the new columns.
  mainDb->exec_ddl(ctx, ddl);
  exec("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Old')");

  auto list = send("GET", "/branches");
  ASSERT_EQ(list.status, 200) << list.res.body;
  // The old row has no provider of its own, and the list has to show None for it and not fail or
  // show null.
  EXPECT_EQ(list.json()["items"][0]["eInvoiceProvider"], "None");
  // These are columns the table above was made without, so finding them now means that the first
  // list request added them.
  for (const char* c : {"branchEInvoiceProvider", "branchEInvoiceEnvironment", "branchZatcaIcv", "branchZatcaPih",
                        "branchEtaPfxPassword", "branchUserId", "branchDateTime"}) {
    EXPECT_TRUE(db::columnExists(ctx, mainDb.db(), "branch", c)) << c;
  }
  // The list's parent join and child count read through indexes.
  EXPECT_TRUE(db::indexExists(ctx, mainDb.db(), "IX_branch_branchId"));
  EXPECT_TRUE(db::indexExists(ctx, mainDb.db(), "IX_branch_branchParentId"));
}

}  // namespace

// A search asked first on a fresh start over branches written by SQL: the
// text index the database holds (filled before, kept by its triggers)
// names the rows to count, though this process has not ensured it yet; the
// total and the pages each way are the whole read's, also after another
// connection renames branches into and out of the search and deletes some.
TEST_F(Branches, AFreshStartSearchesThroughTheTextIndexTheDatabaseHolds) {
  // The first list request makes the branch table, which the index below needs.
  ASSERT_EQ(send("GET", "/branches").status, 200);
  const auto db = mainDb.db();
  // The index is filled while the table is still empty, so the 3,000 branches inserted next reach
  // it through the triggers alone. One in seven of them is marked deleted.
  db::ensureTextSearchIndex(ctx, db, org::treeSearch("branch").index);
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 3000) DO BEGIN "
      "INSERT INTO \"branch\" (\"branchCode\", \"branchTxt\", \"branchTxt2\", \"branchIsDeleted\") "
      "VALUES ('BR-' || :i, 'Branch ' || :i, 'Site ' || :i, MOD(:i, 7) = 3); i = i + 1; END END");
  // The whole read: every live branch tested, by id.
  const auto whole = [&](const std::string& s) {
    std::vector<int64_t> ids;
    db::Tx tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    for (db::Rows r = tx.query(ctx,
                               "SELECT \"branchId\" FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE "
                               "AND (\"branchCode\" CONTAINING ? OR \"branchTxt\" CONTAINING ? OR \"branchTxt2\" "
                               "CONTAINING ?) ORDER BY \"branchId\"",
                               {s, s, s});
         r.next();)
      ids.push_back(r.get_int64(0));
    tx.commit();
    return ids;
  };
  const auto expectWholeRead = [&](const std::string& when) {
    // The searches reach the columns differently: "10" occurs in all three, "site 2" just in the
    // second name and across a blank, "br-29" just in the code and in the other letter case. "site
    // 2" fits 2, 20 to 29, 200 to 299 and 2000 to 2999, which is 1,111 numbers before the deleted
    // ones are taken off.
    for (const std::string s : {"10", "site 2", "br-29"}) {
      for (const std::string dir : {"asc", "desc"}) {
        std::vector<int64_t> want = whole(s);
        if (dir == "desc") std::reverse(want.begin(), want.end());
        // The number of pages, rounded up: 14 matches give (14 + 12) / 13 = 2. It is at least 1,
        // so an empty result still asks for a valid page.
        const int last = std::max<int>(1, (static_cast<int>(want.size()) + 12) / 13);
        for (const int page : {1, 2, last}) {
          const std::string target =
              "/branches?search=" + s + "&sortBy=id&sortDir=" + dir + "&pageSize=13&page=" + std::to_string(page);
          SCOPED_TRACE(when + ": " + target);
          const auto r = send("GET", target);
          ASSERT_EQ(r.status, 200) << r.res.body;
          const json body = r.json();
          EXPECT_EQ(body["totalCount"], static_cast<int64_t>(want.size()));
          std::vector<int64_t> got;
          for (const auto& it : body["items"]) got.push_back(it["id"]);
          // Held at the number of matches, so that a page beyond the end compares with an empty
          // list and no iterator runs past it. With 5 matches, page 2 starts at min(13, 5) = 5.
          const size_t from = std::min<size_t>(static_cast<size_t>(page - 1) * 13, want.size());
          EXPECT_EQ(got, std::vector<int64_t>(want.begin() + from, want.begin() + std::min(from + 13, want.size())));
        }
      }
    }
  };
  // Background work is finished first, so that it does not add to the record count taken below.
  // Forgetting what was ensured then puts this process in the state of a fresh start, while the
  // database keeps the index and its triggers.
  app.background.drain();
  db::forgetEnsures();
  const int64_t before = testsupport::recordReads(db, "branch");
  const auto r = send("GET", "/branches?search=10&pageSize=10");
  // Taken before whole("10") is called, because that reads the whole table and would be counted as
  // well.
  const int64_t read = testsupport::recordReads(db, "branch") - before;
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["totalCount"], static_cast<int64_t>(whole("10").size()));
  // Counted over every branch, it read all 3,000 and more.
  EXPECT_LT(read, 1000);
  // Clears the state again, since the search just made may have started background work and
  // ensured the index anew.
  app.background.drain();
  db::forgetEnsures();
  expectWholeRead("fresh");
  {
    // The writes change which branches match. BR-7 comes into "10" and "site 2" through its new
    // second name, while BR-1010 and BR-2910 leave the results as deleted, BR-2910 from "br-29"
    // too. They run on a thread of their own, so that requests can fall between them.
    std::thread writer([&] {
      exec("UPDATE \"branch\" SET \"branchTxt\" = 'Gone', \"branchTxt2\" = 'Gone' WHERE \"branchCode\" = 'BR-100'");
      exec("UPDATE \"branch\" SET \"branchTxt2\" = 'Site 210 again' WHERE \"branchCode\" = 'BR-7'");
      exec("UPDATE \"branch\" SET \"branchIsDeleted\" = TRUE WHERE \"branchCode\" IN ('BR-1010', 'BR-2910')");
      exec("UPDATE \"branch\" SET \"branchIsDeleted\" = FALSE WHERE \"branchCode\" = 'BR-1003'");
    });
    // Just the status is checked here: the right total depends on how many of the writes a request
    // already sees.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send("GET", "/branches?search=10").status, 200);
    // The writer has to be done before pages are compared, otherwise the plain read and the list
    // could see different rows.
    writer.join();
  }
  db::forgetEnsures();
  expectWholeRead("after a writer");
  // Once the background work has finished, the same pages are asked for again. They have to match
  // the plain read just as they did while that work could still be pending.
  app.background.drain();
  expectWholeRead("settled");
}
