// Print types and printers through the real router: the write checks, the
// stored forms, the lists and the links of printers to print types.
#include <gtest/gtest.h>

#include "restaurant/server/kitchen_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;

namespace {

// Drives the print type and printer routes as two users with the same right, one in each branch,
// so that a test can make a printer in one branch and meet it from the other. What was stored is
// read back mostly through the routes themselves; the tables are touched directly to count rows
// and to empty the printer list.
class PrintMasters : public testsupport::KitchenHttp {
 public:
  void SetUp() override {
    KitchenHttp::SetUp();
    devices = deskUser("devices", branch);
    northDevices = deskUser("north-devices", otherBranch);
  }
  // A user of the branch whose print right opens the device screens.
  std::string deskUser(const std::string& name, int64_t branchID) { return user(name, branchID, {"ops.print"}); }
  Reply call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return as(devices, method, path, body);
  }
  // An empty token means the first branch's user. The new row's id is returned for use in later
  // paths.
  int64_t made(const std::string& path, const json& body, const std::string& tok = "") {
    auto r = as(tok.empty() ? devices : tok, "POST", path, body);
    EXPECT_EQ(r.status, 201) << path << " " << body << ": " << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }

  std::string devices, northDevices;
};

// The first type holds a name and a code for later cases to clash with. Names and codes are
// compared trimmed and without regard to case, so KITCHEN TICKET and the padded kitchen are both
// taken.
TEST_F(PrintMasters, PrintTypeWritesAreCheckedAndStoredTrimmed) {
  const int64_t kitchenType = made("/print-types", {{"txt", "Kitchen ticket"}, {"code", "KITCHEN"}});
  // A category must be the whole label, with the word before the parentheses: Kitchen alone is
  // refused, while a trailing space is forgiven. Copies of 0 are an error here and not raised to
  // 1, as a print job's are.
  const struct {
    json body;
    int status;
    const char* message;
  } cases[] = {
      {{{"txt", "A"}, {"category", "Kitchen"}}, 400, "invalidCategory"},
      {{{"txt", "B"}, {"category", "\xD9\x85\xD8\xB7\xD8\xA8\xD8\xAE (Kitchen) "}}, 201, ""},
      {{{"txt", "C"}, {"category", ""}}, 201, ""},
      {{{"txt", "D"}, {"defaultCopies", 0}}, 400, "invalidCopies"},
      {{{"txt", "E"}, {"defaultCopies", 50}}, 201, ""},
      {{{"txt", "  "}}, 400, "nameRequired"},
      {{{"txt", "KITCHEN TICKET"}}, 409, "nameExists"},
      {{{"txt", "F"}, {"code", " kitchen "}}, 409, "codeExists"},
      {{{"txt", 5}}, 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/print-types", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.res.body;
    if (c.status != 201) {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.body;
    }
  }
  // Reads the list with all=1, which includes inactive types, and gives null json when the name
  // isn't there.
  const auto stored = [&](const std::string& name) {
    const json all = call("GET", "/print-types?all=1").json();
    for (const auto& it : all["items"]) {
      if (it["txt"] == name) return it;
    }
    return json();
  };
  EXPECT_EQ(stored("B")["category"], "\xD9\x85\xD8\xB7\xD8\xA8\xD8\xAE (Kitchen)");
  // No copies were sent for C, so this is the default.
  EXPECT_EQ(stored("C")["defaultCopies"], 1);
  EXPECT_EQ(stored("E")["defaultCopies"], 50);
  // A width of -1 is not refused but stored as null, unlike a bad number of copies.
  const int64_t g = made("/print-types", {{"txt", "G"}, {"paperWidthMm", -1}, {"isActive", false}});
  EXPECT_TRUE(stored("G")["paperWidthMm"].is_null());
  EXPECT_EQ(stored("G")["isActive"], false);
  // Renaming to another's name in other case clashes; its own name passes,
  // and a PUT without isActive makes it active.
  EXPECT_EQ(call("PUT", "/print-types/" + std::to_string(g), {{"txt", "kitchen ticket"}}).status, 409);
  auto own = call("PUT", "/print-types/" + std::to_string(g), {{"txt", "g"}});
  EXPECT_EQ(own.status, 200) << own.res.body;
  EXPECT_EQ(own.json()["item"]["isActive"], true);
  EXPECT_EQ(call("PUT", "/print-types/99999", {{"txt", "Z"}}).status, 404);
  // Sorting echoes the key it used; a search finds the code.
  EXPECT_EQ(call("GET", "/print-types?sortBy=DefaultCopies").json()["sortBy"], "defaultCopies");
  EXPECT_EQ(call("GET", "/print-types?sortBy=notes").json()["sortBy"], "id");
  // Type B has Kitchen in its category and is not found, so the search leaves the category out.
  auto found = call("GET", "/print-types?search=kit").json()["items"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], kitchenType);
  // The one code in use, KITCHEN, doesn't have the PT- form, so numbering starts at 001.
  EXPECT_EQ(call("GET", "/print-types/suggest-code").json()["code"], "PT-001");
  EXPECT_EQ(call("DELETE", "/print-types/" + std::to_string(g)).status, 200);
  // A deleted type is gone for the route, so deleting it twice is a 404 and not a silent success.
  EXPECT_EQ(call("DELETE", "/print-types/" + std::to_string(g)).status, 404);
  EXPECT_EQ(made("/print-types", {{"txt", "g"}}) > 0, true);  // a deleted one's name is free
}

TEST_F(PrintMasters, PrinterWritesAreCheckedAndLinkedToPrintTypes) {
  const int64_t receipt = made("/print-types", {{"txt", "Receipt"}});
  // Made by the other branch's user, so the clash with bar printer below shows that names are
  // unique across branches.
  const int64_t barPrinter = made("/printers", {{"txt", "Bar Printer"}, {"connectionType", "USB"}}, northDevices);
  // Deleted at once, so that old ONE in the table shows its name is free again.
  const int64_t gone = made("/printers", {{"txt", "Old one"}, {"connectionType", "USB"}});
  ASSERT_EQ(call("DELETE", "/printers/" + std::to_string(gone)).status, 200);
  // Counts deleted rows too, so the figure moves by inserts alone. Of the five cases below one
  // succeeds, hence the one more expected after them.
  const int64_t printersBefore = count("SELECT COUNT(*) FROM \"printer\"");
  const struct {
    json body;
    int status;
    const char* message;
  } cases[] = {
      {{{"txt", "bar printer"}, {"connectionType", "USB"}}, 409, "nameExists"},
      {{{"txt", "old ONE"}, {"connectionType", "USB"}}, 201, ""},
      {{{"txt", "P1"}, {"connectionType", "windows"}}, 400, "invalidConnection"},
      {{{"txt", " "}, {"connectionType", "USB"}}, 400, "nameRequired"},
      {{{"txt", "P3"}, {"connectionType", "USB"}, {"address", std::string(223, 'a')}}, 400, "dataError"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/printers", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.res.body;
    // An empty message in the table means that the status alone is checked.
    if (c.message[0]) {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.body;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"printer\""), printersBefore + 1);  // the long address wrote nothing
  // The connection type is trimmed, a width of 0 becomes null as -1 does for print types, and the
  // branch, which the body doesn't give, is the user's own.
  auto p2 = call("POST", "/printers",
                 {{"txt", "P2"}, {"connectionType", " USB "}, {"paperWidthMm", 0}, {"address", "10.0.0.9:9100"}});
  ASSERT_EQ(p2.status, 201) << p2.res.body;
  const json item = p2.json()["item"];
  EXPECT_EQ(item["connectionType"], "USB");
  EXPECT_TRUE(item["paperWidthMm"].is_null());
  EXPECT_EQ(item["branchId"], branch);
  EXPECT_EQ(item["branchTxt"], "Main");
  EXPECT_EQ(item["address"], "10.0.0.9:9100");
  const int64_t p = item["id"];
  // A missing printer: the name is checked first, then the row.
  EXPECT_EQ(call("PUT", "/printers/99999", {{"txt", "Q"}, {"connectionType", "USB"}}).status, 404);
  auto blank = call("PUT", "/printers/99999", {{"txt", ""}, {"connectionType", "USB"}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.json()["message"], "nameRequired");
  const std::string links = "/printers/" + std::to_string(p) + "/print-types";
  // The cases build on each other and must keep this order: the fourth makes the link that the
  // fifth repeats. Different copies don't make it a new link, as the pair of printer and type must
  // be unique. The refused case with 0 copies must leave no link behind, or the fourth would fail.
  const struct {
    std::string path;
    json body;
    int status;
    const char* message;
  } linkCases[] = {
      {"/printers/99999/print-types", {{"printTypeId", receipt}}, 400, "notFound"},
      {links, json::object(), 400, "invalidPrintType"},
      {links, {{"printTypeId", receipt}, {"copies", 0}}, 400, "invalidCopies"},
      {links, {{"printTypeId", receipt}}, 201, ""},
      {links, {{"printTypeId", receipt}, {"copies", 2}}, 409, "duplicatePrintType"},
  };
  for (const auto& c : linkCases) {
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.res.body;
    if (c.message[0]) {
      EXPECT_EQ(r.json().value("message", ""), c.message) << c.body;
    }
  }
  // Reading the links of a missing printer is a 404, while adding one above is a 400.
  EXPECT_EQ(call("GET", "/printers/99999/print-types").status, 404);
  // An inactive print type may be linked, a deleted one not.
  const int64_t idle = made("/print-types", {{"txt", "Idle"}, {"isActive", false}});
  const int64_t dropped = made("/print-types", {{"txt", "Dropped"}});
  ASSERT_EQ(call("DELETE", "/print-types/" + std::to_string(dropped)).status, 200);
  EXPECT_EQ(call("POST", links, {{"printTypeId", idle}}).status, 201);
  auto refused = call("POST", links, {{"printTypeId", dropped}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["message"], "invalidPrintType");
  // The list holds Receipt first and Idle second; the second is removed, which leaves Receipt for
  // the checks below.
  EXPECT_EQ(
      call("DELETE", links + "/" + std::to_string(call("GET", links).json()["items"][1]["id"].get<int64_t>())).status,
      200);
  auto listed = call("GET", links).json()["items"];
  ASSERT_EQ(listed.size(), 1u);
  // A link made without copies keeps null and does not take over the print type's own default.
  EXPECT_TRUE(listed[0]["copies"].is_null());
  EXPECT_EQ(listed[0]["printTypeTxt"], "Receipt");
  EXPECT_EQ(call("DELETE", links + "/" + std::to_string(listed[0]["id"].get<int64_t>())).status, 200);
  // Once its link is deleted, the same type can be linked again, now with 2 copies.
  EXPECT_EQ(call("POST", links, {{"printTypeId", receipt}, {"copies", 2}}).status, 201);
  // Printers of every branch are listed; an empty list with all is one page
  // of size 1.
  EXPECT_GE(call("GET", "/printers?search=bar").json()["items"].size(), 1u);
  (void)barPrinter;
  // Marks every printer deleted in one statement, including those the fixture or other cases made,
  // so the list is truly empty.
  exec("UPDATE \"printer\" SET \"printerIsDeleted\" = TRUE");
  auto none = call("GET", "/printers?all=1").json();
  EXPECT_EQ(none["page"], 1);
  EXPECT_EQ(none["pageSize"], 1);
  EXPECT_EQ(none["items"].size(), 0u);
  // The printers made in this test were given no code, so the suggestion is the first number.
  EXPECT_EQ(call("GET", "/printers/suggest-code").json()["code"], "PRN-001");
}

}  // namespace
