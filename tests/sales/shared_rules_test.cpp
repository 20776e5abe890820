/*
 * Checks the rules that the writing paths of sales invoices share: the word a client gets for a
 * failure, how the fulfillment mode is settled, where the write log lies and who may read it, and
 * which invoices can be locked for editing. The first groups call plain functions, largely through
 * tables of cases, while the row-lock tests work on database rows through a fixture. A thrown
 * error is turned into its code, so results and refusals are compared as plain strings. Some tests
 * lean on the process environment, so what one of them sets must be put back before the next reads
 * it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "sales/till/fulfillment.hpp"
#include "sales/invoice_numbers.hpp"
#include "sales_fixture.hpp"
#include "support/log_capture.hpp"

using namespace qorvan;

namespace {

TEST(SalesClientMessage, KeepsItsCodesAndSanitisesTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    std::string want;
  } cases[] = {
      {"no error", std::nullopt, "dataError"},
      {"a code of the list", "heldConflict", "heldConflict"},
      {"another listed code", "invalidLine", "invalidLine"},
      {"a lock conflict", "lock conflict on no wait transaction\ndeadlock", "recordLocked"},
      {"a trailing business code", "giftCardIssueFailed: insufficientBalance", "insufficientBalance"},
      {"a technical text", "Dynamic SQL Error\nSQL error code = -204", "dataError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No error object at all is a valid input: the null pointer must give the general dataError.
    if (!c.error) {
      EXPECT_EQ(sales::salesInvoiceWriteClientMessage(nullptr), c.want);
      continue;
    }
    // Listed codes pass unchanged, also when they trail a longer text, as insufficientBalance
    // does; database text such as the SQL error is replaced, so that it does not reach the client.
    core::Error e(*c.error);
    EXPECT_EQ(sales::salesInvoiceWriteClientMessage(&e), c.want);
  }
}

TEST(SalesFulfillment, WritesAndStoredValues) {
  // A blank input takes DineIn when a table is given and the default mode otherwise. The profile
  // is checked after that choice: RestaurantCafe with a blank input and no table ends at Immediate
  // and is refused.
  struct Case {
    const char* name;
    std::string raw, profile;
    std::optional<int64_t> table;
    std::string defaultMode, want;  // want: a mode or an error code
  } cases[] = {
      {"blanks around", " delivery ", "", std::nullopt, "Immediate", "Delivery"},
      {"upper case", "DINEIN", "", 5, "Immediate", "DineIn"},
      {"blank with a table", "", "", 3, "Immediate", "DineIn"},
      {"blank without a table", "", "", std::nullopt, "Immediate", "Immediate"},
      {"cafe refuses the default", "", "RestaurantCafe", std::nullopt, "Immediate", "fulfillmentProfileMismatch"},
      {"pharmacy in any case refuses dine-in", "DineIn", " pharmacy ", 4, "Immediate", "fulfillmentProfileMismatch"},
      {"pickup with a table", "Pickup", "", 4, "Immediate", "fulfillmentTableConflict"},
      {"blank default", "", "", std::nullopt, "", "invalidFulfillment"},
      {"legacy word under reject", "TakeAway", "", std::nullopt, "Immediate", "invalidFulfillment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    // Mode and error code share one string, so a case that should be refused but returns a mode
    // fails too, and the other way round.
    try {
      got = pos::validateFulfillmentWrite(c.raw, c.profile, c.table, c.defaultMode);
    } catch (const core::Error& e) {
      got = e.code();
    }
    EXPECT_EQ(got, c.want);
  }
  // Stored values are read leniently and without an error: the legacy word becomes Pickup, an
  // unknown word is trimmed but keeps its spelling, and blank stays blank instead of taking a
  // default.
  EXPECT_EQ(pos::coerceStoredFulfillment("TakeAway"), "Pickup");
  EXPECT_EQ(pos::coerceStoredFulfillment(" counter "), "counter");
  EXPECT_EQ(pos::coerceStoredFulfillment("pickup"), "Pickup");
  EXPECT_EQ(pos::coerceStoredFulfillment(""), "");
}

// A mode that is not recognised falls back to the strict one: "warning" is no spelling of "warn"
// and gives reject.
TEST(SalesFulfillment, ValidationModes) {
  EXPECT_EQ(pos::normalizeFulfillmentValidationMode(""), "reject");
  EXPECT_EQ(pos::normalizeFulfillmentValidationMode(" WARN "), "warn");
  EXPECT_EQ(pos::normalizeFulfillmentValidationMode("warning"), "reject");
  // The environment in this test process leaves the variable unset.
  EXPECT_EQ(pos::fulfillmentValidationMode(), "reject");
  EXPECT_THROW(pos::normalizeFulfillmentInputMode("TakeAway", ""), core::Error);

  // The capture has to start before the first accepted legacy word, or its log line would be
  // missed.
  testsupport::LogCapture logs;
  EXPECT_EQ(pos::normalizeFulfillmentInputMode("takeaway", "WARN"), "Pickup");
  EXPECT_EQ(pos::normalizeFulfillmentInputMode("TakeAway", "WARN"), "Pickup");
  EXPECT_EQ(pos::normalizeFulfillmentInputMode(" TAKEAWAY ", "warn"), "Pickup");
  int lines = 0;
  for (const auto& l : logs.lines()) {
    if (l.find("accepted legacy value") != std::string::npos) ++lines;
  }
  // Three accepted calls leave one line, so the notice is not repeated per call, nor for another
  // spelling of the word or the mode.
  EXPECT_EQ(lines, 1);
}

TEST(SalesWriteLog, AppendsOwnerOnly) {
  // The process id in the name keeps test processes that run side by side out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("si-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "tmp_last_si_error.log").string();
  {
    std::ofstream f(path);  // an older file, readable by all
    f << "old\n";
  }
  ::chmod(path.c_str(), 0644);
  // The file exists with mode 0644 by now, so the append must tighten the rights of an old file
  // and not just set them on a new one.
  sales::appendSalesInvoiceWriteLog(path, "x SI create.insert: boom\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "old\nx SI create.insert: boom\n");
  std::filesystem::remove_all(dir);
}

// The write log goes where the installation keeps its logs; a process
// without an installation folder (a test run) writes no file at all, least of
// all into its working folder.
TEST(SalesWriteLog, LivesInTheInstallationsLogsFolder) {
  const auto before = core::env::lookup("QORVAN_INSTALL_DIR");
  auto dir = std::filesystem::temp_directory_path() / ("si-install-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would bring its old log along and could
  // satisfy the search below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto cwdLog = std::filesystem::current_path() / sales::kSalesInvoiceWriteLogFile;
  // Compared again at the end, so a file that already lay in the working folder does not fail the
  // test.
  const bool cwdHadLog = std::filesystem::exists(cwdLog);

  core::env::set("QORVAN_INSTALL_DIR", dir.string());
  const auto want = dir / "logs" / sales::kSalesInvoiceWriteLogFile;
  EXPECT_EQ(sales::salesInvoiceWriteLogPath(), want.string());
  // The test creates the installation folder but not "logs" in it; the writer has to make that
  // itself.
  sales::logSalesInvoiceWriteInfo("create.body", "{}");
  std::ifstream in(want);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A search and not an equality, because the writer puts a prefix of its own before " SI ".
  EXPECT_NE(all.find(" SI create.body: {}\n"), std::string::npos) << all;

  core::env::unset("QORVAN_INSTALL_DIR");
  EXPECT_EQ(sales::salesInvoiceWriteLogPath(), "");
  sales::logSalesInvoiceWriteInfo("create.body", "{}");
  EXPECT_EQ(std::filesystem::exists(cwdLog), cwdHadLog);

  // If the variable was unset at the start, the unset above already leaves it as it was found.
  if (before) core::env::set("QORVAN_INSTALL_DIR", *before);
  std::filesystem::remove_all(dir);
}

class SalesRowLock : public testsupport::SalesDb {};

TEST_F(SalesRowLock, EditableInvoicesOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool deleted;
    std::string want;
  } cases[] = {
      {"no status reads as Draft", std::nullopt, false, ""},
      {"held", "Held", false, ""},
      {"posted", "Posted", false, "documentLocked"},
      {"cancelled", "Cancelled", false, "documentLocked"},
      {"deleted", "Draft", true, "notFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = insert(norm()).id;
    // The state is written straight into the row; an absent status is stored as NULL, which the
    // lock must treat like Draft.
    exec(
        "UPDATE \"salesInvoice\" SET \"salesInvoiceStatus\" = ?, \"salesInvoiceIsDeleted\" = ? "
        "WHERE \"salesInvoiceId\" = ?",
        {c.status, c.deleted, id});
    db::Tx tx = d()->begin(ctx);
    std::string got;
    try {
      sales::lockSalesInvoiceEditableTx(ctx, tx, id);
    } catch (const core::Error& e) {
      got = e.code();
    }
    // An empty string means that the lock was granted.
    EXPECT_EQ(got, c.want);
  }
  db::Tx tx = d()->begin(ctx);
  EXPECT_THROW(sales::lockSalesInvoiceEditableTx(ctx, tx, 999999), core::Error);
}

TEST_F(SalesRowLock, ASecondLockerMeetsTheConflict) {
  auto id = insert(norm()).id;
  db::Tx first = d()->begin(ctx);
  sales::lockSalesInvoiceEditableTx(ctx, first, id);
  db::Tx second = d()->begin(ctx);
  try {
    // Both transactions live on this one thread and the first stays open to the end of the test,
    // so the second lock has to fail by itself; an endless wait would hang here.
    sales::lockSalesInvoiceEditableTx(ctx, second, id);
    ADD_FAILURE() << "two transactions held the row lock";
  } catch (const core::Error& e) {
    EXPECT_EQ(sales::salesInvoiceWriteClientMessage(&e), "recordLocked");
  }
}

}  // namespace

namespace {

// Run by ctest a second time with QORVAN_FULFILLMENT_VALIDATION_MODE=WARN
// (sales_fulfillment_warn): the process then takes the legacy word.
TEST(SalesFulfillmentWarnEnv, LegacyWordAcceptedUnderWarn) {
  // ValidationModes expects reject from the same variable, so a run with WARN set has to leave
  // that test out.
  if (core::env::trimmed(pos::kFulfillmentValidationModeEnv) != "WARN") GTEST_SKIP() << "variable not set";
  EXPECT_EQ(pos::fulfillmentValidationMode(), "warn");
  // The same arguments give invalidFulfillment in the table of WritesAndStoredValues, where the
  // mode is reject.
  EXPECT_EQ(pos::validateFulfillmentWrite("TakeAway", "", std::nullopt, "Immediate"), "Pickup");
}

}  // namespace
