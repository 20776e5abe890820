// Our report engine on the real node and Debian's chromium, through the PDF
// row: an Arabic report comes back right to left in the Cairo font, A5 when
// asked, and images that are not data: URLs are never fetched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "org/files_images.hpp"
#include "support/authority_standin.hpp"
#include "support/signed_in_http.hpp"
#include "engine_fixture.hpp"

namespace qorvan::printingtest {
namespace {

using nlohmann::json;

// A blue banner: an image the engine draws without fetching anything.
const std::string kBanner =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="40"><rect width="400" height="40" fill="#1d4ed8"/></svg>)";

// One word of pdftotext's -bbox output. The text stays as the tool wrote it, with XML characters
// still escaped, and yMax - yMin stands for the line height when the title is looked for.
struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};

// A failing tool is recorded as a test failure with its output, not thrown, so the caller goes on
// with whatever text came back. Each tool gets at most 60 seconds.
std::string run(const std::vector<std::string>& argv) {
  auto r = platform::runProcess(argv, std::chrono::seconds(60));
  EXPECT_EQ(platform::processFailure(r), "") << argv[0] << ": " << r.output;
  return r.output;
}

class RealEngine : public testsupport::SignedInHttp {
 protected:
  // The tools are checked before the installation is built, so a skipped test leaves work empty
  // and TearDown has nothing to stop or remove.
  void SetUp() override {
    const fs::path engine = fs::path(QORVAN_SOURCE_DIR) / "report-engine";
    if (!fs::is_directory(engine / "node_modules") || platform::lookPath("chromium").empty() ||
        platform::lookPath("pdftoppm").empty() || platform::lookPath("node").empty()) {
      GTEST_SKIP() << "needs report-engine/node_modules (npm ci), chromium, poppler-utils and node";
    }
    SignedInHttp::SetUp();
    // The sign-in's warm-up has to end before the engine's root is set below, or it could run
    // while the settings change under it.
    ASSERT_TRUE(printing::reportengine::waitPrewarmIdle(std::chrono::seconds(10)));
    // mkdtemp writes the final name over the X's, so this must be a writable array, and work is
    // read from it only after the call.
    char tmpl[] = "/tmp/qorvan-real-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    work = tmpl;
    core::env::set("QORVAN_REPORT_ENGINE_ROOT", engine.string());
    core::env::set("QORVAN_REPORT_ENGINE_PORT", std::to_string(testsupport::freePort()));
    // The branch of the signed-in user, with its print header.
    auto files = inst.install().open_files();
    // The image goes in first and is committed, because the branch row below stores its id.
    org::ensureImageSchema(inst.ctx(), files);
    db::Tx tx = files->begin(inst.ctx());
    const int64_t header = org::uploadImage(inst.ctx(), tx, 1, kBanner);
    tx.commit();
    const int64_t branch = inst.insertID(
        "INSERT INTO \"branch\" (\"branchTxt\", \"branchPrintHeaderImageId\") VALUES ('الفرع الرئيسي', ?) "
        "RETURNING \"branchId\"",
        {header});
    // The role's menu holds a report screen, without which the engine's rows answer 403, and the
    // user's branch is the one with the banner. The token then replaces the fixture's, so later
    // calls run as this user.
    inst.addUser({.username = "hala",
                  .password = "pass-word-2",
                  .roleID = testsupport::addMenuRole(inst, "Sales reports", {"report-sales-period"}),
                  .branchID = branch});
    token = testsupport::signInThrough(*router, inst, "hala", "pass-word-2");
  }
  // An empty work means SetUp skipped or stopped before the folder was made. Otherwise the daemon
  // is asked to stop and waited for, and the health check shows that it no longer answers before
  // the folder goes.
  void TearDown() override {
    if (work.empty()) return;
    printing::reportengine::shutdownDaemon();
    printing::reportengine::waitDaemonStopped(std::chrono::seconds(10));
    EXPECT_FALSE(printing::reportengine::isDaemonHealthyNow());
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // Rows run from C-101 with 10.50 to C-140 with 400.50. The columns are listed in reading order,
  // code first, so a right-to-left page has to place the code at the right edge. The first row's
  // code and amount are the words the layout test searches for.
  static json arabicReport() {
    json rows = json::array();
    for (int i = 1; i <= 40; ++i) {
      rows.push_back({{"code", "C-" + std::to_string(100 + i)},
                      {"name", "صنف رقم " + std::to_string(i)},
                      {"amount", std::to_string(i * 10) + ".50"}});
    }
    return {{"meta", {{"title", "تقرير المبيعات"}}},
            {"table",
             {{"columns",
               {{{"key", "code"}, {"label", "الرمز"}},
                {{"key", "name"}, {"label", "الصنف"}},
                {{"key", "amount"}, {"label", "المبلغ"}}}},
              {"rows", rows}}}};
  }

  // Goes through the HTTP row and saves the body under work for the command-line tools. The checks
  // do not stop the test, so an error body is written too and then shows up in the tool that reads
  // it.
  fs::path pdf(const json& config, const std::string& name) {
    auto r = call("POST", "/api/v1/reports/engine/pdf", json{{"config", config}, {"fileName", name}}.dump());
    EXPECT_EQ(r.status, 200) << r.res.body;
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    fs::path out = work / (name + ".pdf");
    writeFile(out, r.res.body);
    return out;
  }

  // The words of page 1 with their boxes (points, origin top left).
  static std::pair<double, std::vector<Word>> words(const fs::path& file) {
    std::string html = run({"pdftotext", "-f", "1", "-l", "1", "-bbox", file.string(), "-"});
    std::smatch m;
    double width = 0;
    // The width stays 0 when no page element is found, which the caller's check for an A4 width
    // turns into a failure.
    if (std::regex_search(html, m, std::regex(R"re(<page width="([0-9.]+)")re"))) width = std::stod(m[1]);
    std::vector<Word> out;
    std::regex re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) {
      out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    }
    return {width, out};
  }

  fs::path work;
};

TEST_F(RealEngine, ArabicReportRightToLeftInCairo) {
  const fs::path file = pdf(arabicReport(), "sales");
  // Page 1 as the user sees it (kept beside the PDF while the test runs).
  run({"pdftoppm", "-f", "1", "-l", "1", "-r", "60", "-png", file.string(), (work / "page").string()});
  // pdftoppm adds the page number to the prefix, padded to the digits of the page count, so the
  // name is page-1 as long as the report has fewer than ten pages.
  EXPECT_TRUE(fs::exists(work / "page-1.png"));

  auto [width, ws] = words(file);
  // 210 mm is 210 / 25.4 * 72 = 595.3 points; an A5 page, 419.5 points wide, fails here.
  ASSERT_GT(width, 590.0);  // A4
  ASSERT_FALSE(ws.empty());
  // The title is the tallest line; its ink ends at the right margin (10 mm).
  double tallest = 0;
  for (const auto& w : ws) tallest = std::max(tallest, w.yMax - w.yMin);
  // Starts as an inverted box, so the first word's edges replace all four values and later words
  // only widen it.
  Word title{1e9, 1e9, 0, 0, ""};
  for (const auto& w : ws) {
    // Half a point of tolerance gathers the title's words into one box even when their heights
    // differ slightly.
    if (w.yMax - w.yMin > tallest - 0.5) {
      title = {std::min(title.xMin, w.xMin), std::min(title.yMin, w.yMin), std::max(title.xMax, w.xMax),
               std::max(title.yMax, w.yMax), title.text + w.text};
    }
  }
  // 10 mm is 28.3 points, so on A4 the title should end near 595.3 - 28.3 = 567.
  const double margin = width - 10 / 25.4 * 72;
  EXPECT_NEAR(title.xMax, margin, 3.0) << "title ends at " << title.xMax << " of " << width;
  // The same on the rendered page, at 72 dpi (a pixel a point): the
  // rightmost dark pixel of the title's rows.
  run({"pdftoppm", "-f", "1", "-l", "1", "-r", "72", "-gray", file.string(), (work / "gray").string()});
  const std::string pgm = readFile(work / "gray-1.pgm");
  int w = 0, h = 0, maxv = 0, used = 0;
  // The %n conversion is not counted in sscanf's result, hence 3. It gives the offset just after
  // the maximum grey value; one whitespace byte follows it, and then the pixels begin.
  ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &maxv, &used), 3);
  const size_t pixels = static_cast<size_t>(used) + 1;
  // One byte for each pixel and nothing more: a wrong offset or a second byte per pixel would
  // break this equality.
  ASSERT_EQ(pgm.size(), pixels + static_cast<size_t>(w) * static_cast<size_t>(h));
  int inkRight = -1;
  for (int y = static_cast<int>(title.yMin); y <= static_cast<int>(title.yMax) && y < h; ++y) {
    // Scans from the right edge and only as far as the best column so far, so inkRight can only
    // grow. It stays -1 when no pixel is dark, and the check below then fails.
    for (int x = w - 1; x > inkRight; --x) {
      // Where char is signed, a white pixel of 255 would read as -1 and count as dark without the
      // cast.
      if (static_cast<unsigned char>(pgm[pixels + static_cast<size_t>(y) * w + x]) < 128) inkRight = x;
    }
  }
  EXPECT_NEAR(inkRight, margin, 4.0) << "the title's ink ends at pixel " << inkRight << " of " << w;
  // The first column is the rightmost: the row's code right of its amount.
  auto find = [&](const std::string& t) {
    for (const auto& w : ws) {
      if (w.text == t) return w;
    }
    // The empty word returned after the failure has a box of zeros, so the comparisons below still
    // run.
    ADD_FAILURE() << "no word " << t;
    return Word{};
  };
  const Word code = find("C-101"), amount = find("10.50");
  EXPECT_GT(code.xMin, amount.xMax);
  // On A4 the code must end right of about 446 points and the amount left of about 238, so the
  // columns span the page and are not merely in the right order.
  EXPECT_GT(code.xMax, width * 0.75);
  EXPECT_LT(amount.xMax, width * 0.4);

  std::string fonts = run({"pdffonts", file.string()});
  // The closing yes is pdffonts' column for embedded fonts: Cairo must travel inside the file, not
  // just be named in it.
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(Cairo-\w+\s+CID TrueType\s+Identity-H\s+yes)"))) << fonts;
}

TEST_F(RealEngine, A5WhenAsked) {
  json config = arabicReport();
  config["pageSize"] = "A5";
  std::string info = run({"pdfinfo", pdf(config, "small").string()});
  // pdfinfo derives the paper name from the page's dimensions, so this checks the size produced,
  // not the setting sent.
  EXPECT_NE(info.find("(A5)"), std::string::npos) << info;
}

TEST_F(RealEngine, ImagesOtherThanDataURLsAreNeverFetched) {
  // Answers 200 to whatever it is asked, so a fetch would succeed and leave a request in the
  // record.
  testsupport::AuthorityStandin standin([](const testsupport::StandinRequest&) {
    return testsupport::StandinReply{200, "GIF89a"};
  });
  json config = arabicReport();
  config["images"] = {{"header", "file:///etc/hostname"}, {"footer", standin.base() + "/footer.png"}};
  // Besides the two image settings, markup goes into a text field of the heading and into a table
  // cell, the other places from which a page could load something.
  config["meta"]["subtitle"] = "<img src=\"" + standin.base() + "/inline.png\">";
  config["table"]["rows"][0]["name"] = "<img src=\"" + standin.base() + "/cell.png\">";
  const fs::path file = pdf(config, "no-fetch");
  // Checked before the record, so that an empty record comes from a rendered report and not from a
  // failed one.
  EXPECT_TRUE(printing::reportengine::isAcceptedPDF(readFile(file)));
  EXPECT_TRUE(standin.requests().empty());
  // The markup was written as text.
  auto [width, ws] = words(file);
  bool shown = false;
  // Angle brackets and quotes arrive escaped from pdftotext, so the search uses a piece of the
  // markup that has none.
  for (const auto& w : ws) shown = shown || w.text.find("src=") != std::string::npos;
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace qorvan::printingtest
