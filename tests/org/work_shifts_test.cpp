// Work shifts: times, names per branch, codes, the branch check and the list.
#include "org/work_shifts.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "handler/code_suggestion.hpp"
#include "org/org_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// Checks the shift rules against a database that the whole suite shares. The branch rows are laid
// down once and the tests below only read them, while the shift table is emptied before each test,
// so a name or code left by one test cannot clash in the next. A JSON body passes through the
// parser, then the checks, then the write, and the last two share a transaction. Rules that need a
// database without branches or without shifts get a temporary one of their own.
class WorkShifts : public testsupport::OrgSuite {
 protected:
  static void SetUpTestSuite() {
    OrgSuite::SetUpTestSuite();
    // The branch table's owner is not built yet: the fixture makes the
    // columns the shifts read.
    handle()->exec_ddl(ctx,
                       "CREATE TABLE \"branch\" (\"branchId\" INTEGER NOT NULL PRIMARY KEY, "
                       "\"branchTxt\" VARCHAR(222), \"branchIsDeleted\" BOOLEAN)");
    for (int id : {1, 2, 3, 4}) {
      handle()->exec(ctx, "INSERT INTO \"branch\" VALUES (?, ?, FALSE)", {id, "Branch " + std::to_string(id)});
    }
    // The one deleted branch. BranchCheck expects it to be refused just like id 99, which has no
    // row.
    handle()->exec(ctx, "INSERT INTO \"branch\" VALUES (5, 'Closed', TRUE)");
  }
  void SetUp() override {
    // The schema comes first because the delete needs the table. It runs before every test, so it
    // has to accept a table that already stands.
    org::ensureWorkShiftSchema(ctx, handle());
    handle()->exec(ctx, "DELETE FROM \"workShift\"");
  }

  // Fills in valid times where the body has none, so a test names only the fields it is about. The
  // body is taken by value, which leaves the caller's JSON as it was.
  static org::WorkShiftWriteRequest request(nlohmann::json body) {
    if (!body.contains("startTime")) body["startTime"] = "8:00";
    if (!body.contains("endTime")) body["endTime"] = "16:00";
    auto req = org::WorkShiftWriteRequest::fromJSON(body);
    EXPECT_TRUE(req) << body.dump();
    return *req;
  }
  // Runs the checks without a create or update after them. Id 0 stands for a shift not stored yet.
  static org::WorkShiftWrite normalize(const nlohmann::json& body, int64_t id = 0) {
    return inTx([&](db::Tx& tx) { return org::normalizeWorkShiftWrite(ctx, tx, id, request(body)); });
  }
  // The checks and the write in one transaction, as the handlers run them.
  static nlohmann::json create(const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::createWorkShift(ctx, tx, 3, org::normalizeWorkShiftWrite(ctx, tx, 0, request(body)));
    });
  }
  // The id goes to the checks as well as to the write: the name check must pass over the shift
  // being updated, or saving it under an unchanged name would fail with nameExists.
  static nlohmann::json update(int64_t id, const nlohmann::json& body) {
    return inTx([&](db::Tx& tx) {
      return org::updateWorkShift(ctx, tx, 3, id, org::normalizeWorkShiftWrite(ctx, tx, id, request(body)));
    });
  }
};

// Hours take one or two digits up to 23, minutes exactly two up to 59. Spaces are refused here, so
// whoever accepts " 8:00 " must trim before asking.
TEST(WorkShiftTimes, Form) {
  for (const char* ok : {"0:00", "8:00", "08:00", "23:59", "19:30", "9:05"}) EXPECT_TRUE(org::isShiftTime(ok)) << ok;
  for (const char* bad :
       {"24:00", "7:5", "07:60", "", ":00", "8:", "008:00", "8:000", "8.00", "-1:00", "8:00:00", "a8:00", " 8:00"}) {
    EXPECT_FALSE(org::isShiftTime(bad)) << bad;
  }
  // Minutes since midnight: 8 * 60 = 480 and 23 * 60 + 59 = 1439.
  EXPECT_EQ(org::shiftMinutes("8:00"), 480);
  EXPECT_EQ(org::shiftMinutes("23:59"), 1439);
  // Malformed text does not throw. Without exactly one colon the result is 0, while an unreadable
  // hour counts as 0 and the minutes still add up, so "x:30" gives 30.
  EXPECT_EQ(org::shiftMinutes("8"), 0);
  EXPECT_EQ(org::shiftMinutes("1:2:3"), 0);
  EXPECT_EQ(org::shiftMinutes("x:30"), 30);
}

// Without the flag the end must be later than the start, so equal times are refused too. The flag
// lifts that rule but not the form check: "24:00" fails either way.
TEST_F(WorkShifts, TimesAndTheMidnightFlag) {
  struct Case {
    std::string start, end;
    bool crosses;
    std::string err;
  } cases[] = {
      {"8:00", "16:00", false, ""},
      {" 0:00 ", "23:59", false, ""},
      {"16:00", "08:00", false, "invalidShiftTimes"},
      {"16:00", "08:00", true, ""},
      {"08:00", "08:00", false, "invalidShiftTimes"},
      {"08:00", "08:00", true, ""},
      {"24:00", "08:00", true, "invalidShiftTimes"},
      {"7:5", "08:00", true, "invalidShiftTimes"},
      {"07:00", "07:60", true, "invalidShiftTimes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    nlohmann::json body{{"txt", "Shift " + std::to_string(++n)},
                        {"startTime", c.start},
                        {"endTime", c.end},
                        {"crossesMidnight", c.crosses}};
    // errorOf gives an empty string when nothing is thrown, which is what the valid cases expect.
    EXPECT_EQ(errorOf([&] { normalize(body); }), c.err) << c.start << "-" << c.end << " " << c.crosses;
  }
  auto row = create({{"txt", "Day"}, {"startTime", " 8:00 "}, {"endTime", "16:00"}});
  EXPECT_EQ(row["startTime"], "8:00");  // trimmed, not normalised
  EXPECT_EQ(row["endTime"], "16:00");
  EXPECT_EQ(row["crossesMidnight"], false);
}

// Names are compared without regard to case, and only within one branch. Shifts without a branch
// form a group of their own, so "Morning" can stand in branch 1, in branch 2 and once more with no
// branch.
TEST_F(WorkShifts, NamesArePerBranch) {
  create({{"txt", "Morning"}, {"branchId", 1}});
  EXPECT_EQ(errorOf([] { create({{"txt", "morning"}, {"branchId", 1}}); }), "nameExists");
  EXPECT_EQ(create({{"txt", "Morning"}, {"branchId", 2}})["branchTxt"], "Branch 2");
  auto every = create({{"txt", "Morning"}});
  EXPECT_EQ(every["branchId"], nullptr);
  // Branch -5 is read as no branch, so this meets the shift made just above and not those of
  // branches 1 and 2.
  EXPECT_EQ(errorOf([] { create({{"txt", "MORNING"}, {"branchId", -5}}); }), "nameExists");
  // Its own name is no clash on update.
  EXPECT_EQ(update(every["id"], {{"txt", "Morning"}, {"notes", "x"}})["notes"], "x");
}

// Unlike names, codes are compared over all branches, after trimming and without regard to case: "
// ws-001 " in branch 2 meets "WS-001" in branch 1.
TEST_F(WorkShifts, CodesAreUniqueAcrossBranches) {
  create({{"txt", "A"}, {"code", "WS-001"}, {"branchId", 1}});
  EXPECT_EQ(errorOf([] { create({{"txt", "B"}, {"code", " ws-001 "}, {"branchId", 2}}); }), "codeExists");
  create({{"txt", "C"}});
  // A blank code counts as none, and shifts without a code do not clash with each other.
  create({{"txt", "D"}, {"code", "  "}});
}

TEST_F(WorkShifts, BranchCheck) {
  EXPECT_EQ(errorOf([] { create({{"txt", "X"}, {"branchId", 99}}); }), "invalidBranch");
  EXPECT_EQ(errorOf([] { create({{"txt", "X"}, {"branchId", 5}}); }), "invalidBranch");
  // Too large for the INTEGER key of the branch table. It must come back as an unknown branch, not
  // as a database error.
  EXPECT_EQ(errorOf([] { create({{"txt", "X"}, {"branchId", 5'000'000'000}}); }), "invalidBranch");
  // Zero and negative ids mean no branch and are not an error.
  for (int none : {0, -5}) EXPECT_EQ(normalize({{"txt", "X"}, {"branchId", none}}).BranchID, std::nullopt);
  // The checks run in order: a missing name before a bad branch.
  EXPECT_EQ(errorOf([] { normalize({{"txt", ""}, {"branchId", 99}}); }), "nameRequired");

  // Without a branch table an id names no branch, and none is made.
  testsupport::TempDb bare("bare.fdb");
  org::ensureWorkShiftSchema(ctx, bare.db());
  const auto req = request({{"txt", "X"}, {"branchId", 1}});
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { return org::normalizeWorkShiftWrite(ctx, tx, 0, req); }, bare.db()); }),
            "invalidBranch");
  EXPECT_FALSE(db::tableExists(ctx, bare.db(), "branch"));
}

TEST_F(WorkShifts, WritesReplaceTheWholeRecord) {
  auto row =
      create({{"txt", "Night"}, {"closeAlertMinutes", 15}, {"isActive", false}, {"sortOrder", -2}, {"txt2", " Nuit "}});
  EXPECT_EQ(row["closeAlertMinutes"], 15);
  EXPECT_EQ(row["sortOrder"], -2);
  EXPECT_EQ(row["txt2"], "Nuit");
  // Fields left out of an update fall back to their defaults instead of keeping the stored value:
  // 15 becomes null, false becomes true and -2 becomes 0.
  auto after = update(row["id"], {{"txt", "Night"}});
  EXPECT_EQ(after["closeAlertMinutes"], nullptr);
  EXPECT_EQ(after["isActive"], true);
  EXPECT_EQ(after["sortOrder"], 0);
  // An alert of zero or fewer minutes is stored as no alert.
  for (int minutes : {0, -10}) {
    EXPECT_EQ(create({{"txt", "Alert " + std::to_string(minutes)}, {"closeAlertMinutes", minutes}})["closeAlertMinutes"],
              nullptr);
  }
  const int64_t id = row["id"];
  inTx([&](db::Tx& tx) { org::deleteWorkShift(ctx, tx, 3, id); });
  // A deleted shift is gone for later writes: a second delete and an update both answer notFound.
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteWorkShift(ctx, tx, 3, id); }); }), "notFound");
  EXPECT_EQ(errorOf([&] { update(id, {{"txt", "Night"}}); }), "notFound");
  EXPECT_EQ(errorOf([&] { update(5'000'000'000, {{"txt", "Night"}}); }), "notFound");
  // The deleted shift's name is free again.
  create({{"txt", "Night"}});

  // Wrong types are refused by the parser, before any check runs. 3000000000 is a number but
  // exceeds the 32-bit maximum of 2147483647.
  for (const char* bad : {R"({"txt": 1})", R"({"branchId": "1"})", R"({"sortOrder": 3000000000})",
                          R"({"crossesMidnight": 1})", R"("text")"}) {
    EXPECT_FALSE(org::WorkShiftWriteRequest::fromJSON(nlohmann::json::parse(bad))) << bad;
  }
}

TEST_F(WorkShifts, SuggestedCodes) {
  testsupport::TempDb fresh("fresh.fdb");
  org::ensureWorkShiftSchema(ctx, fresh.db());
  auto suggest = [&](const std::shared_ptr<db::Database>& d) {
    return inTx([&](db::Tx& tx) { return handler::suggestPrefixedCode(ctx, tx, org::workShiftCodeSpec(), 0); }, d);
  };
  EXPECT_EQ(suggest(fresh.db()), "WS-001");
  create({{"txt", "A"}, {"code", "WS-007"}});
  // The suggestion follows the number in use: with WS-007 as the only code it is neither the first
  // free one, WS-001, nor the row count plus one, WS-002.
  EXPECT_EQ(suggest(handle()), "WS-008");
}

TEST_F(WorkShifts, List) {
  create({{"txt", "Early"}, {"code", "WS-002"}, {"branchId", 3}, {"startTime", "6:00"}, {"endTime", "9:00"}});
  create({{"txt", "Late"}, {"code", "WS-001"}, {"branchId", 4}, {"startTime", "18:00"}, {"endTime", "23:00"}});
  create({{"txt", "All day"}, {"txt2", "Journee"}, {"startTime", "10:00"}, {"endTime", "20:00"}});
  // A shift stored with branch 0 counts as one of every branch.
  handle()->exec(ctx, "UPDATE \"workShift\" SET \"workShiftBranchId\" = 0 WHERE \"workShiftTxt\" = 'All day'");

  // The branch filter arrives as raw text. " 3 " is trimmed and keeps that branch's shifts plus
  // those of every branch; "abc" and "0" filter nothing; an id too large for any branch leaves
  // only the shifts of every branch.
  auto list = [](http::ListQuery q, std::string_view branch = "") {
    return inTx([&](db::Tx& tx) { return org::listWorkShifts(ctx, tx, q, branch); });
  };
  auto names = [](const org::WorkShiftListPage& p) { return testsupport::rowNames(p.Items); };
  EXPECT_EQ(names(list({}, " 3 ")), (std::vector<std::string>{"Early", "All day"}));
  EXPECT_EQ(names(list({}, "abc")).size(), 3u);
  EXPECT_EQ(names(list({}, "0")).size(), 3u);
  EXPECT_EQ(names(list({}, "5000000000")), std::vector<std::string>{"All day"});

  // Sort names match without regard to case. Times sort as text, so "10:00" and "18:00" come
  // before "6:00". A missing code or branch comes first in ascending order, and "sortOrder" falls
  // back to the id, here the order of creation.
  const testsupport::SortCase cases[] = {
      {"StartTime", "asc", "startTime", {"All day", "Late", "Early"}},  // by text
      {"endtime", "desc", "endTime", {"Early", "Late", "All day"}},
      {"code", "asc", "code", {"All day", "Late", "Early"}},
      {"branch", "asc", "branch", {"All day", "Early", "Late"}},
      {"sortOrder", "asc", "id", {"Early", "Late", "All day"}},
      {"TXT", "desc", "txt", {"Late", "Early", "All day"}},
  };
  testsupport::expectSorts([&](const std::string& by,
                               const std::string& dir) { return list({.SortBy = by, .SortDir = dir}); },
                           cases);
  // The search ignores case and also looks in the second name, "Journee", and in the codes.
  EXPECT_EQ(names(list({.Search = "journ"})), std::vector<std::string>{"All day"});
  EXPECT_EQ(names(list({.Search = "ws-00"})).size(), 2u);
  EXPECT_EQ(list({}).Items[0]["branchTxt"], "Branch 3");
}

}  // namespace
