/*
 * Checks report configurations and fills in what they lack before printing. ValidateConfig
 * collects readable errors and changes nothing, while EnrichConfig adds the locale, print details,
 * branch name and branch images, keeping values already given. The branch data comes from one
 * database and the images from another, with the images turned into data URIs and held in a cache
 * shared by the whole process. The two entry points are independent: enriching does not validate
 * first.
 */
#include "printing/server/report_config.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "org/files_images.hpp"
#include "masters/records.hpp"
#include "printing/report_engine.hpp"
#include "security/crypto.hpp"

namespace qorvan::printing {
namespace {

using json = nlohmann::json;
// Applies to each context made from it: the branch name has its own limit, while the image ids and
// both images share another.
constexpr std::chrono::seconds kReadTimeout{30};

// A member of another type counts as missing, so a title of 5 is refused like a blank one.
bool nonBlankText(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !core::text::trim_space(it->get_ref<const std::string&>()).empty();
}

// Adds to the list instead of stopping at the first error, so one pass reports them together. It
// returns early only without a table, when there is nothing further to look at.
void checkTable(const json& cfg, std::vector<std::string>& errors) {
  auto t = cfg.find("table");
  if (t == cfg.end() || !t->is_object()) {
    errors.emplace_back("table is required");
    return;
  }
  auto cols = t->find("columns");
  if (cols == t->end() || !cols->is_array() || cols->empty()) {
    errors.emplace_back("table.columns must be a non-empty array");
  } else {
    for (size_t i = 0; i < cols->size(); ++i) {
      const json& c = (*cols)[i];
      if (!c.is_object()) {
        errors.push_back(fmt::format("table.columns[{}] must be an object", i));
        continue;
      }
      if (!nonBlankText(c, "key")) errors.push_back(fmt::format("table.columns[{}].key is required", i));
      if (!nonBlankText(c, "label")) errors.push_back(fmt::format("table.columns[{}].label is required", i));
    }
  }
  auto rows = t->find("rows");
  // Unlike the columns, the rows may be empty: a report without data is valid.
  if (rows == t->end() || !rows->is_array()) errors.emplace_back("table.rows must be an array");
}

// A member that is a text and not empty.
const std::string* nonEmptyText(const json& cfg, const char* key) {
  auto it = cfg.find(key);
  if (it == cfg.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  // Points into cfg, so it holds only while that member is left unchanged.
  return &it->get_ref<const std::string&>();
}

// Returns a copy, so callers must store it back in cfg for their changes to count. A member of
// another type is treated as an empty object and so gets replaced.
json objectOr(json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_object() ? *it : json::object();
}

std::string nowRFC3339() {
  auto t = std::chrono::system_clock::to_time_t(core::systemClock().wallNow());
  std::tm tm{};
  // The _r form fills a local struct instead of a shared one, so threads can call it together. Its
  // years count from 1900 and its months from 0, hence the additions below.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

struct CachedImage {
  std::string uri;
  std::chrono::steady_clock::time_point expiresAt;
};
// items and order hold the same ids, each once in order with the oldest entry in front. Both must
// change together under the exclusive lock.
struct ImageCache {
  std::shared_mutex mu;
  std::map<int64_t, CachedImage> items;
  std::deque<int64_t> order;
};
ImageCache& imageCache() {
  static ImageCache c;
  return c;
}

// The branch name and the image ids each call this, so each has its own short read-only
// transaction. An id outside the key range or a deleted branch gives no row.
std::optional<db::Row> liveBranchRow(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t branchID) {
  if (!org::fitsIntegerKey(branchID)) return std::nullopt;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  auto row = tx.query_row(ctx,
                          "SELECT \"branchTxt\", \"branchPrintHeaderImageId\", \"branchPrintFooterImageId\" "
                          "FROM \"branch\" WHERE \"branchId\" = ? AND \"branchIsDeleted\" IS DISTINCT FROM TRUE",
                          {branchID});
  tx.commit();
  return row;
}

}  // namespace

nlohmann::ordered_json validationJSON(const ValidationResult& r) {
  nlohmann::ordered_json j{{"ok", r.ok}};
  if (!r.errors.empty()) j["errors"] = r.errors;
  return j;
}

ValidationResult ValidateConfig(std::string_view config) {
  ValidationResult r;
  if (config.empty()) {
    r.errors = {"config is empty"};
    return r;
  }
  json cfg;
  try {
    cfg = json::parse(config);
  } catch (const json::exception& e) {
    r.errors = {std::string("invalid json: ") + e.what()};
    return r;
  }
  // A JSON null is read as an empty object, so it yields the list of missing members and not a
  // parse error.
  if (cfg.is_null()) cfg = json::object();
  if (!cfg.is_object()) {
    r.errors = {"invalid json: cannot unmarshal " + std::string(cfg.type_name()) + " into an object"};
    return r;
  }
  auto meta = cfg.find("meta");
  if (meta == cfg.end() || !meta->is_object() || !nonBlankText(*meta, "title")) {
    r.errors.emplace_back("meta.title is required");
  }
  checkTable(cfg, r.errors);
  if (auto chart = cfg.find("chart"); chart != cfg.end() && chart->is_object()) {
    auto en = chart->find("enabled");
    // The type matters only when enabled is the boolean true; a text "true" or a disabled chart
    // passes without a look at its type.
    if (en != chart->end() && en->is_boolean() && en->get<bool>()) {
      auto type = chart->find("type");
      const bool known =
          type != chart->end() && type->is_string() && (*type == "bar" || *type == "line" || *type == "pie");
      if (!known) r.errors.emplace_back("chart.type must be bar, line, or pie when chart.enabled is true");
    }
  }
  if (const std::string* ps = nonEmptyText(cfg, "pageSize")) {
    // Case and outer spaces are ignored, so " A4 " passes. An empty text counts as not given, but
    // one of only spaces trims to nothing and is refused. The locale below gets no such leniency:
    // "EN" is an error.
    std::string p = core::text::ascii_lower(core::text::trim_space(*ps));
    if (p != "a4" && p != "a5") r.errors.emplace_back("pageSize must be A4 or A5");
  }
  if (const std::string* loc = nonEmptyText(cfg, "locale"); loc && *loc != "ar" && *loc != "en") {
    r.errors.emplace_back("locale must be ar or en");
  }
  r.ok = r.errors.empty();
  return r;
}

// A branch that is not text counts as empty, and EnrichConfig may then overwrite it.
bool metaBranchEmpty(const json& v) {
  return !v.is_string() || reportengine::stringsTrim(v.get_ref<const std::string&>()).empty();
}

bool imageFieldEmpty(const json& v) { return !v.is_string() || v.get_ref<const std::string&>().empty(); }

// Values already in the config win over the arguments. Unlike ValidateConfig, it throws on broken
// JSON or a non-object, but an empty text is accepted and starts from an empty object.
std::string EnrichConfig(std::string_view config, const std::string& userName, const std::string& locale,
                         int64_t branchID, const std::shared_ptr<db::Database>& mainDB,
                         const std::shared_ptr<db::Database>& filesDB) {
  json cfg = json::object();
  if (!config.empty()) {
    try {
      cfg = json::parse(config);
    } catch (const json::exception& e) {
      throw core::Error("invalid config json: ", core::Error(e.what()));
    }
    if (cfg.is_null()) cfg = json::object();
    if (!cfg.is_object()) throw core::Error("invalid config json: ", core::Error("not an object"));
  }
  // Tests for presence, not content: a locale given as null or "" stays as it is.
  if (!locale.empty() && !cfg.contains("locale")) cfg["locale"] = locale;

  json pm = objectOr(cfg, "printMeta");
  if (!userName.empty() && !pm.contains("userFullName")) pm["userFullName"] = userName;
  if (!pm.contains("printedAt")) pm["printedAt"] = nowRFC3339();
  if (!locale.empty() && !pm.contains("language")) pm["language"] = locale;
  cfg["printMeta"] = std::move(pm);

  json meta = objectOr(cfg, "meta");
  // The contains test comes first because indexing a missing key would insert a null member.
  // Without a branch id or a database the field simply stays unfilled.
  if (metaBranchEmpty(meta.contains("branch") ? meta["branch"] : json()) && branchID > 0 && mainDB) {
    // No context comes in from the caller, so the lookup starts its own with a time limit.
    auto ctx = core::Context::with_timeout(core::Context::background(), kReadTimeout);
    if (std::string name = branchDisplayName(ctx, mainDB, branchID); !name.empty()) meta["branch"] = name;
  }
  cfg["meta"] = std::move(meta);

  json images = objectOr(cfg, "images");
  const bool needHeader = imageFieldEmpty(images.contains("header") ? images["header"] : json());
  const bool needFooter = imageFieldEmpty(images.contains("footer") ? images["footer"] : json());
  if ((needHeader || needFooter) && branchID > 0 && mainDB && filesDB) {
    auto ctx = core::Context::with_timeout(core::Context::background(), kReadTimeout);
    PrintImageIDs ids = branchPrintImageIDs(ctx, mainDB, branchID);
    if (needHeader && ids.header > 0) {
      // An image that is not found gives an empty text, and the key is then left as it was instead
      // of being set to nothing.
      if (std::string uri = ImageDataURI(ctx, filesDB, ids.header); !uri.empty()) images["header"] = uri;
    }
    if (needFooter && ids.footer > 0) {
      if (std::string uri = ImageDataURI(ctx, filesDB, ids.footer); !uri.empty()) images["footer"] = uri;
    }
  }
  // Written only when there is something in it, so a config without images gets no empty member.
  if (!images.empty()) cfg["images"] = std::move(images);
  return cfg.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string branchDisplayName(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  auto row = liveBranchRow(ctx, db, branchID);
  if (!row) return {};
  return reportengine::stringsTrim(row->opt_string("branchTxt").value_or(""));
}

PrintImageIDs branchPrintImageIDs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID) {
  auto row = liveBranchRow(ctx, db, branchID);
  if (!row) return {};
  // Null and negative ids become 0, which EnrichConfig takes as "no image".
  auto positive = [&](const char* col) { return std::max<int64_t>(0, row->opt_int64(col).value_or(0)); };
  return {positive("branchPrintHeaderImageId"), positive("branchPrintFooterImageId")};
}

std::string ImageDataURI(const core::Context& ctx, const std::shared_ptr<db::Database>& filesDB, int64_t imageID) {
  if (imageID <= 0) return {};
  // Asked before the database, so a hit opens no transaction. Only found images are stored, so a
  // missing one is looked up again each time.
  if (auto hit = imageCacheGet(imageID)) return *hit;
  org::ImageDownload img;
  try {
    db::Tx tx = filesDB->begin(ctx, db::TxOptions::read_only());
    img = org::getImage(ctx, tx, imageID);
    tx.commit();
  } catch (const core::Error& e) {
    // Only "not found" becomes an empty result; other errors reach the caller, so a failed read is
    // not mistaken for a missing image.
    if (e.is(org::ErrNotFound)) return {};
    throw;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(img.content.data());
  std::string uri = "data:" + img.contentType + ";base64," +
                    security::base64_encode(std::span<const uint8_t>(bytes, img.content.size()));
  imageCacheSet(imageID, uri);
  return uri;
}

std::optional<std::string> imageCacheGet(int64_t id) {
  ImageCache& c = imageCache();
  std::shared_lock lock(c.mu);
  auto it = c.items.find(id);
  // An expired entry counts as a miss but stays in place, because the shared lock allows no
  // erasing; the next imageCacheSet for that id overwrites it.
  if (it == c.items.end() || core::systemClock().now() > it->second.expiresAt) return std::nullopt;
  return it->second.uri;
}

void imageCacheSet(int64_t id, const std::string& uri) {
  if (uri.empty()) return;
  ImageCache& c = imageCache();
  std::unique_lock lock(c.mu);
  // Only new ids join the queue. Refreshing an entry keeps its old place, so removal follows the
  // order of first storing, not of last use.
  if (!c.items.contains(id)) {
    c.order.push_back(id);
    // The new id is already counted here, so in a full cache the oldest entry makes room and the
    // size returns to the limit.
    if (c.order.size() > kImageCacheMax) {
      c.items.erase(c.order.front());
      c.order.pop_front();
    }
  }
  c.items[id] = {uri, core::systemClock().now() + kImageCacheLife};
}

void imageCacheClear() {
  ImageCache& c = imageCache();
  std::unique_lock lock(c.mu);
  // Both go together: ids left in the queue would later count toward the limit without having an
  // image.
  c.items.clear();
  c.order.clear();
}

}  // namespace qorvan::printing
