#pragma once
// Files and images in the session's files database: table "file" (any
// document, with a name and a MIME type) and table "image" (pictures that
// records link to by id). Rows never change after their upload; deleting
// only marks them.
//
// The operations other subsystems call (fileExists, resolveFileNames,
// imageExists) take the files database handle. The upload, download and
// delete cores take the caller's transaction on that database, after
// ensureFileSchema / ensureImageSchema on the handle.
//
// Failures are thrown as coded errors (the upload texts below answer
// "dataError" with the text as technical detail), 400 refusals ("empty image
// body"), or the database's error.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrMultipartFileRequired = "multipart field file required";
inline constexpr std::string_view ErrImageBodyRequired = "multipart field file or image/* body required";
inline constexpr std::string_view ErrEmptyImageBody = "empty image body";

inline constexpr std::size_t kFileNameMaxChars = 222;
inline constexpr std::size_t kFileMimeMaxChars = 222;

void ensureFileSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
void ensureImageSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// False for an id of 0 or below without a query; else ensures "file" and
// tells whether a live row has the id.
bool fileExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
// Names of the live files among the ids (any number, duplicates allowed), in
// one read transaction; ids of deleted or missing files are absent. An empty
// list answers without touching the database.
std::map<int64_t, std::string> resolveFileNames(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                                std::span<const int64_t> ids);
// Whether a live image has the id. Neither ensures the table nor screens the
// id: callers pass ids above 0, and a database without "image" fails.
bool imageExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);

// The stored name of an uploaded file name: its last path element ('/' and
// '\' separate, a drive prefix goes), trimmed, "upload" when that leaves
// nothing or ".", at most 222 characters.
std::string uploadFileName(std::string_view sent);
// The stored type: the declared one trimmed, or the sniffed one when it is
// empty or "application/octet-stream"; at most 222 characters.
std::string uploadFileMime(std::string_view declared, std::string_view content);

// An upload as read from the request; content views the request body.
struct UploadedFile {
  std::string name;
  std::string mime;
  std::string_view content;
};
// The first file part "file" of a multipart/form-data body, with its name
// and type as stored; else "multipart field file required".
UploadedFile readUploadFileMultipart(std::string_view contentType, std::string_view body);
// The picture of an image upload: the multipart file part "file", else the
// whole body of a request whose type (trimmed, lower-cased) starts with
// "image/"; else "multipart field file or image/* body required". No bytes
// are refused: "empty image body".
std::string_view readUploadImageBytes(std::string_view contentType, std::string_view body);

struct StoredFile {
  int64_t id = 0;
  std::string fileName;
  std::string fileMime;
};
// Inserts the file; an empty content is stored too. userID not above 0 is
// stored as NULL.
StoredFile uploadFile(const core::Context& ctx, db::Tx& tx, int64_t userID, const UploadedFile& f);

// A download: the content, and the headers it is sent with.
struct FileDownload {
  std::string content;
  std::string contentType;         // the stored type, or sniffed when none is stored
  std::string contentDisposition;  // for the stored name, or "file-<id>"
};
// "notFound" for no live row or an empty content.
FileDownload getFile(const core::Context& ctx, db::Tx& tx, int64_t id);
// The stored name and type ("" for NULL, nothing sniffed); "notFound" for no
// live row, an empty content is found.
StoredFile getFileMeta(const core::Context& ctx, db::Tx& tx, int64_t id);
// Marks the live row deleted; "notFound" when there is none.
// Another user's file is deleted only with anyUploader (full access or the
// settings token); otherwise 403 "forbiddenOperation".
void deleteFile(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id, bool anyUploader = true);

// The new image id.
int64_t uploadImage(const core::Context& ctx, db::Tx& tx, int64_t userID, std::string_view bytes);
struct ImageDownload {
  std::string content;
  std::string contentType;  // detectImageContentType of the bytes
};
// "notFound" for no live row or empty bytes.
ImageDownload getImage(const core::Context& ctx, db::Tx& tx, int64_t id);
void deleteImage(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::org
