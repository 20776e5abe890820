#pragma once
// UI languages and message overrides: the languages the web client offers
// and per-language texts it shows instead of its own, kept in tables
// "language" and "uiMessage" of the main database. Arabic and English are
// built in and always present.
//
// A write goes: ensureI18nSchema on the handle, then inside one write
// transaction mergeI18nPayloadBeforeSave (PUT, import) or
// mergeI18nPatchBeforeSave (PATCH), saveI18n and loadI18n for the reply. A
// failure anywhere rolls the transaction back and leaves the former state.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::org {

inline constexpr std::string_view ErrInvalidJsonBundle = "invalid json bundle";
inline constexpr std::string_view ErrMissingFile = "missing file";

struct LanguageDTO {
  std::string id;
  std::string code;
  std::string displayName;
  std::string direction;
  bool locked = false;

  bool operator==(const LanguageDTO&) const = default;
};

// Language id -> (message key -> text).
using I18nOverrides = std::map<std::string, std::map<std::string, std::string>>;

// The body of PUT and PATCH and the content of an import bundle. Language
// keys of the overrides are kept as sent; a null object is left out.
struct I18nPayload {
  std::vector<LanguageDTO> languages;
  I18nOverrides overrides;

  // Unknown keys are ignored; nothing for a value of the wrong type.
  static std::optional<I18nPayload> fromJSON(const nlohmann::json& body);
};

// The state as served: languages by id in byte order.
struct I18nState {
  std::vector<LanguageDTO> languages;
  I18nOverrides overrides;

  // {"status":"ok","languages":[...],"overrides":{...}}.
  nlohmann::json replyJSON() const;
};

// The 29 message keys whose stored overrides are never served.
const std::vector<std::string_view>& strippedOverrideKeys();

// Creates "language" in a DDL transaction of its own and, after that commit,
// its two built-in rows; then "uiMessage".
void ensureI18nSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The state as served: live languages with the built-ins put in, and every
// stored override but the stripped keys.
I18nState loadI18n(const core::Context& ctx, db::Tx& tx);

// The id lower-cased and trimmed (empty: the caller skips the entry); code
// and display name trimmed, the id when empty; direction "rtl" or "ltr"; ar
// and en always locked.
LanguageDTO normalizeLanguageDTO(const LanguageDTO& in);
// Normalised entries (the later of one id wins) with both built-ins, by id.
std::vector<LanguageDTO> ensureBuiltinLanguagesInList(const std::vector<LanguageDTO>& list);
// The incoming list as the whole list, except that a list of only built-ins
// keeps the current custom languages.
std::vector<LanguageDTO> mergeI18nLanguages(const std::vector<LanguageDTO>& incoming,
                                            const std::vector<LanguageDTO>& current);
// Only languages of the list, only entries with a key and a text (both
// trimmed).
I18nOverrides sanitizeI18nOverrides(const std::vector<LanguageDTO>& languages, const I18nOverrides& overrides);
// Texts of the patch replace those of base; an empty text removes its key,
// and a language left without keys goes.
void mergeI18nOverridesPatch(I18nOverrides& base, const I18nOverrides& patch);

// What a PUT stores: the merged languages and the incoming overrides alone.
I18nState mergeI18nPayloadBeforeSave(const core::Context& ctx, db::Tx& tx, const I18nPayload& in);
// What a PATCH stores: the current state changed by the patch.
I18nState mergeI18nPatchBeforeSave(const core::Context& ctx, db::Tx& tx, const I18nPayload& patch);

// Replaces both tables in the caller's transaction. Keys are cut to 128
// bytes and texts to 2000 bytes, never inside a character; a language value
// longer than its column fails the save.
void saveI18n(const core::Context& ctx, db::Tx& tx, const std::vector<LanguageDTO>& languages,
              const I18nOverrides& overrides);

// An import bundle: exactly one JSON value (what follows it is ignored) that
// decodes as a payload with no unknown key; else "invalid json bundle".
I18nPayload parseI18nBundle(std::string_view content);
// The bundle of an import request: the multipart file part "file" ("missing
// file" without one), parsed by parseI18nBundle.
I18nPayload readI18nImport(std::string_view contentType, std::string_view body);

}  // namespace qorvan::org
