#pragma once
// Report configurations as the web client sends them: the minimum shape a
// printable report must have, and what the server adds (locale, who printed
// it and when, the branch's name and its print images as data URIs).
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::printing {

struct ValidationResult {
  bool ok = false;
  std::vector<std::string> errors;  // in the order found
};
nlohmann::ordered_json validationJSON(const ValidationResult& r);

ValidationResult ValidateConfig(std::string_view config);

// Either database may be null, the branch 0. Throws the branch or image read
// failure, or "invalid config json: ...".
std::string EnrichConfig(std::string_view config, const std::string& userName, const std::string& locale,
                         int64_t branchID, const std::shared_ptr<db::Database>& mainDB,
                         const std::shared_ptr<db::Database>& filesDB);

// "data:<type>;base64,..." of a live image; "" for none (never cached).
std::string ImageDataURI(const core::Context& ctx, const std::shared_ptr<db::Database>& filesDB, int64_t imageID);

std::string branchDisplayName(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);
struct PrintImageIDs {
  int64_t header = 0;
  int64_t footer = 0;
};
PrintImageIDs branchPrintImageIDs(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t branchID);

// The process-wide image cache: 200 ids at most, evicted in the order of
// their first insertion; an entry counts for 30 minutes after its store.
inline constexpr std::size_t kImageCacheMax = 200;
inline constexpr std::chrono::minutes kImageCacheLife{30};
std::optional<std::string> imageCacheGet(int64_t id);
void imageCacheSet(int64_t id, const std::string& uri);
// Empties the cache (tests).
void imageCacheClear();

bool metaBranchEmpty(const nlohmann::json& v);
bool imageFieldEmpty(const nlohmann::json& v);

}  // namespace qorvan::printing
