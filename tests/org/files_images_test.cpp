// Files and images: upload rules, downloads, soft deletes and the lookups
// other records make.
#include "org/files_images.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "db/schema.hpp"
#include "org/org_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// Follows uploads from the raw request body to the stored row and back to the download reply. The
// first groups call the parsing and naming functions alone and need no database; the FilesImages
// cases then store, serve and delete rows in transactions. Multipart bodies are built by hand with
// the boundary named here, which form() must repeat exactly or the parser finds no part. Rows stay
// between the cases of the suite, so these cases work with the ids they get back and not with row
// counts.
const std::string kFormType = "multipart/form-data; boundary=qorvan-part";

// Builds a body of a single part. An empty type leaves the Content-Type line out altogether, which
// is how a client that declares nothing is imitated.
std::string form(std::string_view disposition, std::string_view type, std::string_view content) {
  std::string b = "--qorvan-part\r\nContent-Disposition: form-data; " + std::string(disposition) + "\r\n";
  if (!type.empty()) b += "Content-Type: " + std::string(type) + "\r\n";
  // The line break before the closing boundary belongs to the boundary, so empty content really
  // gives a part of zero bytes.
  return b + "\r\n" + std::string(content) + "\r\n--qorvan-part--\r\n";
}
// The name goes between the quotes as it is, without escaping, so it must not contain a quote
// itself.
std::string filePart(std::string_view filename, std::string_view type, std::string_view content) {
  return form("name=\"file\"; filename=\"" + std::string(filename) + "\"", type, content);
}

class FilesImages : public testsupport::OrgSuite {
 protected:
  // This hides the base class's function of the same name, and GoogleTest would not run that one
  // by itself. It must be called first, as the schema calls need its database.
  static void SetUpTestSuite() {
    OrgSuite::SetUpTestSuite();
    org::ensureFileSchema(ctx, handle());
    org::ensureImageSchema(ctx, handle());
  }
  // The body is parsed before the transaction opens, so a malformed upload does not reach the
  // database.
  static org::StoredFile upload(const std::string& body, int64_t user = 4) {
    const auto f = org::readUploadFileMultipart(kFormType, body);
    return inTx([&](db::Tx& tx) { return org::uploadFile(ctx, tx, user, f); });
  }
};

// Only the last part of a path survives, with slash and backslash both taken as separators and a
// drive prefix removed. When nothing usable is left, the name becomes "upload".
TEST(FileUploads, StoredNames) {
  // 300 letters of two bytes each. The expected 444 bytes are 222 letters, so the limit counts
  // characters and not bytes.
  const std::string arabic300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xD8\xB9";
    return s;
  }();
  // Names holding a zero byte are built with an explicit length, since a plain literal would end
  // at that byte. In the C1 case the two bytes C2 85 are one control character and must go
  // together.
  struct Case {
    std::string sent, stored;
  } cases[] = {
      {"C:\\scans\\contract.pdf", "contract.pdf"},
      {"/home/u/docs/report.txt", "report.txt"},
      {"a/b\\c.txt", "c.txt"},
      {"folder/", "folder"},
      {"C:contract.pdf", "contract.pdf"},
      {"C:\\", "upload"},
      {"   ", "upload"},
      {".", "upload"},
      {"", "upload"},
      {"  my file.pdf  ", "my file.pdf"},
      {std::string(300, 'a'), std::string(222, 'a')},
      {arabic300, arabic300.substr(0, 444)},
      // Never a way up, never a control character.
      {"..", "upload"},
      {"../..", "upload"},
      {"a/../..", "upload"},
      {"../../etc/passwd", "passwd"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"line\r\nbreak\t.txt", "linebreak.txt"},
      {"esc\x1b[31m.txt\x7f", "esc[31m.txt"},
      {"c1\xc2\x85x.txt", "c1x.txt"},
      {std::string("\0\n", 2), "upload"},
  };
  for (const auto& c : cases) EXPECT_EQ(org::uploadFileName(c.sent), c.stored) << c.sent;
}

// The content is examined when the declared type is empty or exactly application/octet-stream.
// That comparison respects case, so "Application/Octet-Stream" counts as a real type and is kept.
// Declared types are trimmed and cut to 222 characters.
TEST(FileUploads, StoredTypes) {
  struct Case {
    std::string declared, content, stored;
  } cases[] = {
      {"application/octet-stream", "%PDF-1.4\n", "application/pdf"},
      {"", "%PDF-1.4\n", "application/pdf"},
      {"", "just text", "text/plain; charset=utf-8"},
      {" image/png ", "%PDF-1.4\n", "image/png"},  // a declared type is kept whatever the content
      {"Application/Octet-Stream", "%PDF-1.4\n", "Application/Octet-Stream"},
      {"", "", "text/plain; charset=utf-8"},
      {std::string(300, 't'), "", std::string(222, 't')},
  };
  for (const auto& c : cases) EXPECT_EQ(org::uploadFileMime(c.declared, c.content), c.stored) << c.declared;
}

// The bodies fail for different reasons: no multipart at all, a part without a filename, and a
// file under another field name.
TEST(FileUploads, MultipartFieldRequired) {
  for (std::string body : {std::string("plain"), form("name=\"file\"", "", "not a file part"),
                           form("name=\"other\"; filename=\"a.txt\"", "", "x")}) {
    EXPECT_EQ(errorOf([&] { org::readUploadFileMultipart(kFormType, body); }), "multipart field file required");
  }
  // Here the body is fine, but the request's own type does not announce multipart.
  EXPECT_EQ(errorOf([] { org::readUploadFileMultipart("text/plain", filePart("a.txt", "", "x")); }),
            "multipart field file required");
}

// An image may come as the raw body or as the file part. The declared type decides, ignoring case
// and outer spaces.
TEST(ImageUploads, Bytes) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  EXPECT_EQ(org::readUploadImageBytes("image/PNG ", png), png);
  EXPECT_EQ(org::readUploadImageBytes(" Image/svg+xml", "<svg/>"), "<svg/>");
  auto part = filePart("x.png", "image/png", png);
  EXPECT_EQ(org::readUploadImageBytes(kFormType, part), png);
  // Real PNG bytes do not help when the declared type is not an image.
  EXPECT_EQ(errorOf([&] { org::readUploadImageBytes("application/octet-stream", png); }),
            "multipart field file or image/* body required");
  EXPECT_EQ(errorOf([&] { org::readUploadImageBytes(kFormType, form("name=\"img\"; filename=\"a\"", "", png)); }),
            "multipart field file or image/* body required");
  // No bytes, raw or in the part, are refused before any database work.
  EXPECT_EQ(errorOf([] { org::readUploadImageBytes("image/png", ""); }), "empty image body");
  EXPECT_EQ(errorOf([] { org::readUploadImageBytes(kFormType, filePart("x.png", "image/png", "")); }),
            "empty image body");
}

TEST_F(FilesImages, UploadAndDownload) {
  // The length of 20 is 9 for the header line, 4 raw bytes and 7 for the text. Without it the
  // string would end at the zero byte and the round trip would not test binary content.
  const std::string pdf = std::string("%PDF-1.4\n\x00\x01\x02\xFF binary", 20);
  // The path is dropped from the name, and the generic type is replaced by the one found from the
  // content.
  auto stored = upload(filePart("C:\\scans\\contract.pdf", "application/octet-stream", pdf));
  EXPECT_GT(stored.id, 0);
  EXPECT_EQ(stored.fileName, "contract.pdf");
  EXPECT_EQ(stored.fileMime, "application/pdf");

  auto d = inTx([&](db::Tx& tx) { return org::getFile(ctx, tx, stored.id); });
  EXPECT_EQ(d.content, pdf);
  EXPECT_EQ(d.contentType, "application/pdf");
  EXPECT_EQ(d.contentDisposition, "attachment; filename=contract.pdf");
  auto meta = inTx([&](db::Tx& tx) { return org::getFileMeta(ctx, tx, stored.id); });
  EXPECT_EQ(meta.fileName, "contract.pdf");
  EXPECT_EQ(meta.fileMime, "application/pdf");
  EXPECT_EQ(
      handle()->query_row(ctx, "SELECT \"fileUserId\" FROM \"file\" WHERE \"fileId\" = ?", {stored.id})->get_int64(0),
      4);
}

// An empty file is accepted and its meta reply works, but a download answers notFound as if it did
// not exist. Code that sees fileExists return true must not conclude that there is content to
// serve.
TEST_F(FilesImages, EmptyFileIsStoredButNotServed) {
  auto stored = upload(filePart("empty.txt", "text/plain", ""), 0);
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getFile(ctx, tx, stored.id); }); }), "notFound");
  EXPECT_EQ(inTx([&](db::Tx& tx) { return org::getFileMeta(ctx, tx, stored.id); }).fileName, "empty.txt");
  EXPECT_TRUE(org::fileExists(ctx, handle(), stored.id));
  // The upload passed user 0, which is stored as null.
  EXPECT_TRUE(
      handle()->query_row(ctx, "SELECT \"fileUserId\" FROM \"file\" WHERE \"fileId\" = ?", {stored.id})->is_null(0));
}

// A plain name is sent bare, one with a space is quoted, and one outside ASCII is percent-encoded
// in filename*. If cleaning removes every character the name is "download"; if there was no name
// it is built from the id.
TEST_F(FilesImages, DownloadHeaders) {
  struct Case {
    std::optional<std::string> name, mime;
    std::string disposition, type;
  } cases[] = {
      {std::nullopt, std::nullopt, "attachment; filename=file-{}", "text/plain; charset=utf-8"},
      {"\x01\"\\\"", "text/csv", "attachment; filename=download", "text/csv"},
      {"my report.txt", "", "attachment; filename=\"my report.txt\"", "text/plain; charset=utf-8"},
      {"\xD8\xB9\xD9\x82\xD8\xAF.txt", "text/plain", "attachment; filename*=utf-8''%D8%B9%D9%82%D8%AF.txt",
       "text/plain"},
  };
  for (const auto& c : cases) {
    // Inserts directly because an upload would clean the name and fill in the type, so null and
    // control characters could not get into the row that way.
    const int64_t id = inTx([&](db::Tx& tx) {
      return tx
          .query_row(ctx,
                     "INSERT INTO \"file\" (\"fileData\", \"fileName\", \"fileMime\") VALUES ('hello', ?, ?) "
                     "RETURNING \"fileId\"",
                     {c.name, c.mime})
          ->get_int64(0);
    });
    auto d = inTx([&](db::Tx& tx) { return org::getFile(ctx, tx, id); });
    std::string disposition = c.disposition;
    // The id is known only after the insert, so {} in the expected text is filled in here.
    if (auto at = disposition.find("{}"); at != std::string::npos) disposition.replace(at, 2, std::to_string(id));
    EXPECT_EQ(d.contentDisposition, disposition);
    EXPECT_EQ(d.contentType, c.type);
    // The meta reply sniffs nothing.
    EXPECT_EQ(inTx([&](db::Tx& tx) { return org::getFileMeta(ctx, tx, id); }).fileMime, c.mime.value_or(""));
  }
}

// A second delete answers notFound, like a read, so repeating the call is not silently accepted.
TEST_F(FilesImages, DeletesAreSoftAndFinal) {
  auto stored = upload(filePart("a.txt", "", "a"));
  inTx([&](db::Tx& tx) { org::deleteFile(ctx, tx, 9, stored.id); });
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteFile(ctx, tx, 9, stored.id); }); }), "notFound");
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getFile(ctx, tx, stored.id); }); }), "notFound");
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getFileMeta(ctx, tx, stored.id); }); }), "notFound");
  EXPECT_FALSE(org::fileExists(ctx, handle(), stored.id));
  auto row =
      handle()->query_row(ctx, "SELECT \"fileUserId\", \"fileData\" FROM \"file\" WHERE \"fileId\" = ?", {stored.id});
  // The row now names the user who deleted it: the 4 from the upload has been overwritten by 9.
  EXPECT_EQ(row->get_int64(0), 9);
  EXPECT_EQ(row->get_string(1), "a");  // the content stays
}

// No type is passed to uploadImage, so the one served comes from the bytes. The PNG signature
// gives image/png, while "<svg" is not recognised and falls back to application/octet-stream.
TEST_F(FilesImages, Images) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n\x00\x00", 10);
  const int64_t id = inTx([&](db::Tx& tx) { return org::uploadImage(ctx, tx, 2, png); });
  auto img = inTx([&](db::Tx& tx) { return org::getImage(ctx, tx, id); });
  EXPECT_EQ(img.content, png);
  EXPECT_EQ(img.contentType, "image/png");
  EXPECT_TRUE(org::imageExists(ctx, handle(), id));

  const int64_t svg = inTx([&](db::Tx& tx) { return org::uploadImage(ctx, tx, 2, "<svg"); });
  EXPECT_EQ(inTx([&](db::Tx& tx) { return org::getImage(ctx, tx, svg); }).contentType, "application/octet-stream");

  inTx([&](db::Tx& tx) { org::deleteImage(ctx, tx, 2, id); });
  EXPECT_FALSE(org::imageExists(ctx, handle(), id));
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getImage(ctx, tx, id); }); }), "notFound");
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::deleteImage(ctx, tx, 2, id); }); }), "notFound");
}

TEST_F(FilesImages, LookupsOfOtherRecords) {
  // 5,000,000,000 does not fit a 32-bit integer. Such an id must read as not found and not as a
  // database error.
  for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{5'000'000'000}}) EXPECT_FALSE(org::fileExists(ctx, handle(), id));
  EXPECT_FALSE(org::imageExists(ctx, handle(), 5'000'000'000));
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { org::getFile(ctx, tx, 5'000'000'000); }); }), "notFound");
  EXPECT_TRUE(org::resolveFileNames(ctx, handle(), {}).empty());
  // Neither touches the database: a closed handle would fail.
  auto closed = tdb->open_handle();
  closed->close();
  EXPECT_FALSE(org::fileExists(ctx, closed, 0));
  EXPECT_TRUE(org::resolveFileNames(ctx, closed, {}).empty());

  auto five = upload(filePart("five.txt", "", "5"));
  auto nine = upload(filePart("nine.txt", "", "9"));
  inTx([&](db::Tx& tx) { org::deleteFile(ctx, tx, 1, nine.id); });
  // The duplicate collapses into one entry, while the deleted file and the oversized id are left
  // out without an error.
  const std::vector<int64_t> ids{five.id, five.id, nine.id, 5'000'000'000};
  EXPECT_EQ(org::resolveFileNames(ctx, handle(), ids), (std::map<int64_t, std::string>{{five.id, "five.txt"}}));

  // Any number of ids, past the database's limit of one IN list.
  std::vector<int64_t> many(3000);
  // The 3000 consecutive ids put five.id at index 1500. The deleted nine.id follows closely and is
  // in the range too, so its absence below is due to the delete.
  std::iota(many.begin(), many.end(), five.id - 1500);
  auto names = org::resolveFileNames(ctx, handle(), many);
  EXPECT_EQ(names.at(five.id), "five.txt");
  EXPECT_FALSE(names.contains(nine.id));

  // imageExists on a files database without the image table fails.
  testsupport::TempDb bare("bare-files.fdb");
  // The two lookups differ here: a missing image table is an error, not a false, so callers must
  // be ready for it to throw.
  EXPECT_NE(errorOf([&] { org::imageExists(ctx, bare.db(), 1); }), "");
  EXPECT_FALSE(org::fileExists(ctx, bare.db(), 1));  // ensures the file table
  EXPECT_TRUE(db::tableExists(ctx, bare.db(), "file"));
}

}  // namespace
