/*
 * Loads, merges and stores the languages and message overrides kept in the tables "language" and
 * "uiMessage". A JSON body or an uploaded bundle is decoded into an I18nPayload; a merge function
 * combines it with the loaded state, and saveI18n then rewrites both tables from the result. Merge
 * and save are separate calls on the caller's transaction, so nothing is stored until saveI18n
 * runs. Ids are lower-cased and trimmed before they are compared, and the built-ins "ar" and "en"
 * are put back into every merged or loaded list. ensureI18nSchema has to come first, as loading
 * and saving expect both tables to exist.
 */
#include "org/i18n.hpp"

#include <algorithm>
#include <set>

#include "core/error.hpp"
#include "core/fault.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/schema.hpp"
#include "http/multipart.hpp"
#include "masters/records.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::org {
namespace {

// The two limits repeat the VARCHAR sizes in ensureI18nSchema and have to change with them. They
// count bytes, so a cut UTF-8 text can't have more characters than its column holds.
constexpr std::size_t kMessageKeyBytes = 128;
constexpr std::size_t kMessageTextBytes = 2000;
// Nesting a bundle may have; a payload needs four levels.
constexpr std::size_t kBundleMaxDepth = 32;

// The built-ins serve three times: as seed rows of a new table, as the fixed entries of
// withBuiltins, and as what saveI18n writes for an empty list.
const LanguageDTO kBuiltinAr{"ar", "ar", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9", "rtl",
                             true};  // العربية
const LanguageDTO kBuiltinEn{"en", "en", "English", "ltr", true};

using core::text::trimmed;
// The one form in which ids are compared: " AR " becomes "ar". An id that skips this step would
// miss its entry in the maps and sets below.
std::string languageKey(std::string_view s) { return trimmed(core::text::to_lower(s)); }

// Expects an id that has been through languageKey; "EN" would not match.
bool isBuiltin(std::string_view id) { return id == "ar" || id == "en"; }

// Normalised entries by id, empty ids skipped, the later entry winning.
std::map<std::string, LanguageDTO> normalizedById(const std::vector<LanguageDTO>& list) {
  std::map<std::string, LanguageDTO> byId;
  for (const auto& in : list) {
    LanguageDTO l = normalizeLanguageDTO(in);
    // The map key is the normalised id, so "EN" and " en " share one slot and the second replaces
    // the first.
    if (!l.id.empty()) byId[l.id] = std::move(l);
  }
  return byId;
}

// Puts in both built-ins; only a non-blank display name of an entry with a
// built-in id is kept. The map's order is the byte order of the ids.
std::vector<LanguageDTO> withBuiltins(std::map<std::string, LanguageDTO> byId) {
  for (const LanguageDTO* b : {&kBuiltinAr, &kBuiltinEn}) {
    LanguageDTO l = *b;
    // Code, direction and lock come from the constant. An incoming "en" named "Inglizi" with
    // direction "rtl" ends up as "Inglizi", "ltr", locked.
    if (auto it = byId.find(b->id); it != byId.end() && !trimmed(it->second.displayName).empty()) {
      l.displayName = trimmed(it->second.displayName);
    }
    // Inserts the built-in when it is absent, so a map holding just "fr" gives ar, en, fr.
    byId[b->id] = std::move(l);
  }
  std::vector<LanguageDTO> out;
  out.reserve(byId.size());
  for (auto& [id, l] : byId) out.push_back(std::move(l));
  return out;
}

// Being noreturn lets parseI18nBundle dereference its optional right after the check.
[[noreturn]] void invalidBundle() { refuse(ErrInvalidJsonBundle); }

// Null succeeds and leaves out as it was; false means a wrong type. A null override text thus
// arrives as an empty string, which mergeI18nOverridesPatch takes as an order to remove the key.
bool readText(const nlohmann::json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Decodes a payload with the rules of a typed decode: null leaves the zero
// value, a wrong type fails, and with strictKeys an unknown key fails too.
std::optional<I18nPayload> decodePayload(const nlohmann::json& body, bool strictKeys) {
  // A body that is itself null is refused here; the leniency towards null starts one level down.
  if (!body.is_object()) return std::nullopt;
  I18nPayload p;
  for (const auto& [key, v] : body.items()) {
    if (key == "languages") {
      if (v.is_null()) continue;
      if (!v.is_array()) return std::nullopt;
      for (const auto& e : v) {
        LanguageDTO l;
        // A null element still adds a blank language; its empty id makes normalizedById drop it
        // later.
        if (!e.is_null()) {
          if (!e.is_object()) return std::nullopt;
          for (const auto& [k, f] : e.items()) {
            bool ok = true;
            // In the branch for "locked" the comma expression yields true after the assignment, so
            // a JSON false is stored without being mistaken for a failed decode.
            if (k == "id") ok = readText(f, l.id);
            else if (k == "code") ok = readText(f, l.code);
            else if (k == "displayName") ok = readText(f, l.displayName);
            else if (k == "direction") ok = readText(f, l.direction);
            else if (k == "locked") ok = f.is_null() || (f.is_boolean() && (l.locked = f.get<bool>(), true));
            else ok = !strictKeys;
            if (!ok) return std::nullopt;
          }
        }
        p.languages.push_back(std::move(l));
      }
    } else if (key == "overrides") {
      if (v.is_null()) continue;
      if (!v.is_object()) return std::nullopt;
      for (const auto& [lang, texts] : v.items()) {
        // A null language adds no entry, while an empty object adds one with no texts.
        if (texts.is_null()) continue;
        if (!texts.is_object()) return std::nullopt;
        auto& m = p.overrides[lang];
        for (const auto& [k, t] : texts.items()) {
          std::string text;
          if (!readText(t, text)) return std::nullopt;
          m[k] = std::move(text);
        }
      }
    } else if (strictKeys) {
      return std::nullopt;
    }
  }
  return p;
}

// Builds the document of the first JSON value of a text through the
// library's own DOM builder, refusing deeper nesting than the bound.
class BoundedDom {
 public:
  // With false the DOM builder records a parse error instead of throwing it. The builder writes
  // into out by reference, so out has to outlive this object.
  explicit BoundedDom(nlohmann::json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(nlohmann::json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(nlohmann::json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(nlohmann::json::binary_t& v) { return dom_.binary(v); }
  // The depth is checked before the builder sees the container: level 32 is accepted, level 33
  // returns false, which makes the parser stop.
  bool start_object(std::size_t n) { return ++depth_ <= kBundleMaxDepth && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  // Leaving a container gives its level back, so siblings don't add up: [[],[]] reaches depth 2,
  // not 3.
  bool end_object() { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) { return ++depth_ <= kBundleMaxDepth && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, tok, e);
  }
  bool failed() const { return dom_.is_errored(); }

 private:
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  std::size_t depth_ = 0;
};

}  // namespace

// Unknown keys are ignored here, unlike in an uploaded bundle. The result is empty when the body
// is no object or a known field has the wrong type.
std::optional<I18nPayload> I18nPayload::fromJSON(const nlohmann::json& body) { return decodePayload(body, false); }

nlohmann::json I18nState::replyJSON() const {
  // Started as an explicit array, and the overrides below as an object, so that empty state is
  // sent as [] and {} and not as null.
  nlohmann::json langs = nlohmann::json::array();
  for (const auto& l : languages) {
    langs.push_back({{"id", l.id},
                     {"code", l.code},
                     {"displayName", l.displayName},
                     {"direction", l.direction},
                     {"locked", l.locked}});
  }
  nlohmann::json ov = nlohmann::json::object();
  for (const auto& [lang, texts] : overrides) ov[lang] = texts;
  return {{"status", "ok"}, {"languages", std::move(langs)}, {"overrides", std::move(ov)}};
}

// loadI18n removes these keys from every language it has read, so stored texts under them reach
// neither its callers nor a merge. The views point at string literals, which live as long as the
// program.
const std::vector<std::string_view>& strippedOverrideKeys() {
  static const std::vector<std::string_view> keys{
      // Names and texts of the product itself.
      "about.footer", "app.name", "dashboard.welcome", "databaseBackup.subtitle", "databaseRestore.subtitle",
      "login.companyName", "login.productName", "pos.receipt.vendorAdLine1", "pos.receipt.vendorAdLine2",
      "report.printNotes", "setup.onboardingTitle",
      // Hints about the installation and the connection.
      "auth.backendOutdated", "connection.systemFolderHint", "connection.systemFolderBrowseWebHint",
      "connection.systemFolderPathPlaceholder", "databaseBackup.warningFilesDb", "settings.databaseBackup.hint",
      "login.freeWelcomeHeadline", "pos.connectivity.serverDownLocal", "errorDetail.causeDbOrServer",
      "setup.subClientPathsNote",
      // Kitchen production states.
      "production.status.pending", "production.status.sent", "production.status.preparing", "production.status.ready",
      "production.status.pickedUp", "production.status.served", "production.status.rejected",
      "production.status.cancelled"};
  return keys;
}

// The built-in rows are seeded only when "language" was absent at the check; for an existing table
// without them, loadI18n supplies the two in memory.
void ensureI18nSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "language")) {
    // The new table takes rows only once its DDL has committed.
    createTableIfMissing(ctx, db, "language",
                         "CREATE TABLE \"language\" ("
                         "\"languageId\" VARCHAR(32) NOT NULL, "
                         "\"languageCode\" VARCHAR(16) NOT NULL, "
                         "\"displayName\" VARCHAR(128) NOT NULL, "
                         "\"direction\" VARCHAR(3) NOT NULL, "
                         "\"isLocked\" BOOLEAN DEFAULT FALSE NOT NULL, "
                         "\"isDeleted\" BOOLEAN DEFAULT FALSE NOT NULL, "
                         "\"languageDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                         "CONSTRAINT \"PK_language\" PRIMARY KEY (\"languageId\"))");
    db::Tx tx = db->begin(ctx);
    // RDB$DATABASE is Firebird's one-row system table, so each statement inserts one row or none.
    // The casts give the parameters a type, which the engine can't infer in a select list. The id
    // is bound twice, the second time for the existence test.
    for (const LanguageDTO* b : {&kBuiltinAr, &kBuiltinEn}) {
      // A request that lost the race to create the table finds the rows there.
      tx.exec(ctx,
              "INSERT INTO \"language\" (\"languageId\", \"languageCode\", \"displayName\", \"direction\", "
              "\"isLocked\") SELECT CAST(? AS VARCHAR(32)), CAST(? AS VARCHAR(16)), CAST(? AS VARCHAR(128)), "
              "CAST(? AS VARCHAR(3)), TRUE FROM RDB$DATABASE "
              "WHERE NOT EXISTS (SELECT 1 FROM \"language\" WHERE \"languageId\" = CAST(? AS VARCHAR(32)))",
              {b->id, b->code, b->displayName, b->direction, b->id});
    }
    tx.commit();
  }
  // The primary key allows one text for each pair of key and language; saveI18n checks the same
  // pair before it inserts.
  createTableIfMissing(ctx, db, "uiMessage",
                       "CREATE TABLE \"uiMessage\" ("
                       "\"messageKey\" VARCHAR(128) NOT NULL, "
                       "\"languageId\" VARCHAR(32) NOT NULL, "
                       "\"messageText\" VARCHAR(2000) NOT NULL, "
                       "\"messageDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                       "CONSTRAINT \"PK_uiMessage\" PRIMARY KEY (\"messageKey\", \"languageId\"))");
}

I18nState loadI18n(const core::Context& ctx, db::Tx& tx) {
  std::vector<LanguageDTO> stored;
  db::Rows rows = tx.query(ctx,
                           "SELECT \"languageId\", \"languageCode\", \"displayName\", \"direction\", \"isLocked\" "
                           "FROM \"language\" WHERE \"isDeleted\" = FALSE ORDER BY \"languageId\"");
  while (rows.next()) {
    LanguageDTO l{rows.get_string("languageId"), rows.get_string("languageCode"), rows.get_string("displayName"),
                  rows.get_string("direction"), rows.opt_bool("isLocked").value_or(false)};
    // The comparison is exact, which fits rows written by saveI18n, as those hold the lower-case
    // form. Other values fall back to "ltr".
    if (l.direction != "rtl" && l.direction != "ltr") l.direction = "ltr";
    stored.push_back(std::move(l));
  }
  I18nState s;
  // Even an empty table yields the two built-ins, so callers never get an empty language list.
  s.languages = ensureBuiltinLanguagesInList(stored);

  db::Rows msgs = tx.query(ctx,
                           "SELECT \"languageId\", \"messageKey\", \"messageText\" FROM \"uiMessage\" "
                           "ORDER BY \"languageId\", \"messageKey\"");
  // Texts are taken for every stored language id, including ids not in s.languages;
  // sanitizeI18nOverrides is what drops those before a save.
  while (msgs.next())
    s.overrides[msgs.get_string("languageId")][msgs.get_string("messageKey")] = msgs.get_string("messageText");
  for (auto& [lang, texts] : s.overrides) {
    for (std::string_view k : strippedOverrideKeys()) {
      texts.erase(std::string(k));
    }
  }
  return s;
}

LanguageDTO normalizeLanguageDTO(const LanguageDTO& in) {
  LanguageDTO l;
  l.id = languageKey(in.id);
  // An empty id is the signal to skip the entry, and callers test for it. Otherwise blanks are
  // filled from the id: {" FR ", "", "", "RTL "} becomes id, code and name "fr" with direction
  // "rtl".
  if (l.id.empty()) return l;
  l.code = trimmed(in.code);
  if (l.code.empty()) l.code = l.id;
  l.direction = core::text::to_lower(trimmed(in.direction)) == "rtl" ? "rtl" : "ltr";
  l.displayName = trimmed(in.displayName);
  if (l.displayName.empty()) l.displayName = l.id;
  l.locked = in.locked || isBuiltin(l.id);
  return l;
}

std::vector<LanguageDTO> ensureBuiltinLanguagesInList(const std::vector<LanguageDTO>& list) {
  return withBuiltins(normalizedById(list));
}

// The incoming list replaces the current one, so a language left out is dropped: [en, de] over
// [ar, en, fr] gives ar, de, en. The exception is a list naming only built-ins, which keeps the
// others: [en] over the same list gives ar, en, fr.
std::vector<LanguageDTO> mergeI18nLanguages(const std::vector<LanguageDTO>& incoming,
                                            const std::vector<LanguageDTO>& current) {
  std::map<std::string, LanguageDTO> byId = normalizedById(incoming);
  // The test for empty is needed because all_of is true for an empty range. An empty list
  // therefore doesn't bring in the current languages and results in the two built-ins alone.
  const bool onlyBuiltins =
      !byId.empty() && std::all_of(byId.begin(), byId.end(), [](const auto& e) { return isBuiltin(e.first); });
  if (onlyBuiltins) {
    // emplace leaves an existing entry alone, so the incoming version of a built-in wins over the
    // current one.
    for (const auto& [id, l] : normalizedById(current)) byId.emplace(id, l);
  }
  return withBuiltins(std::move(byId));
}

// Keeps texts of listed languages only, and drops blank keys and blank texts. With languages ar
// and en, an entry "EN" is stored under "en" and an entry "fr" disappears.
I18nOverrides sanitizeI18nOverrides(const std::vector<LanguageDTO>& languages, const I18nOverrides& overrides) {
  std::set<std::string, std::less<>> allowed;
  for (const auto& l : languages) allowed.insert(languageKey(l.id));
  I18nOverrides out;
  for (const auto& [rawLang, texts] : overrides) {
    const std::string lang = languageKey(rawLang);
    if (lang.empty() || !allowed.contains(lang)) continue;
    auto& dst = out[lang];
    for (const auto& [rawKey, rawText] : texts) {
      std::string key = trimmed(rawKey), text = trimmed(rawText);
      if (!key.empty() && !text.empty()) dst[std::move(key)] = std::move(text);
    }
  }
  return out;
}

// Changes base in place; keys the patch doesn't name stay. A blank text removes its key: {save:
// "Save", ok: "OK"} patched with {save: "", ok: "Okay"} leaves {ok: "Okay"}.
void mergeI18nOverridesPatch(I18nOverrides& base, const I18nOverrides& patch) {
  for (const auto& [rawLang, texts] : patch) {
    const std::string lang = languageKey(rawLang);
    if (lang.empty()) continue;
    auto& dst = base[lang];
    for (const auto& [rawKey, rawText] : texts) {
      std::string key = trimmed(rawKey);
      if (key.empty()) continue;
      std::string text = trimmed(rawText);
      if (text.empty()) {
        dst.erase(key);
      } else {
        dst[std::move(key)] = std::move(text);
      }
    }
    // Also undoes the entry that base[lang] created when the patch brought nothing to keep. dst is
    // invalid after this.
    if (dst.empty()) base.erase(lang);
  }
}

// Full replacement: the current state contributes languages at most, through mergeI18nLanguages,
// and current overrides absent from the payload are lost on saving.
I18nState mergeI18nPayloadBeforeSave(const core::Context& ctx, db::Tx& tx, const I18nPayload& in) {
  const I18nState current = loadI18n(ctx, tx);
  I18nState s;
  s.languages = mergeI18nLanguages(in.languages, current.languages);
  s.overrides = sanitizeI18nOverrides(s.languages, in.overrides);
  return s;
}

I18nState mergeI18nPatchBeforeSave(const core::Context& ctx, db::Tx& tx, const I18nPayload& patch) {
  I18nState s = loadI18n(ctx, tx);
  // Without this guard, a patch that carries only texts would cut the languages down to the
  // built-ins.
  if (!patch.languages.empty()) s.languages = mergeI18nLanguages(patch.languages, s.languages);
  mergeI18nOverridesPatch(s.overrides, patch.overrides);
  // Has to follow both merges: it drops texts of languages the patch has just removed, and patched
  // texts for languages that aren't listed.
  s.overrides = sanitizeI18nOverrides(s.languages, s.overrides);
  return s;
}

void saveI18n(const core::Context& ctx, db::Tx& tx, const std::vector<LanguageDTO>& languages,
              const I18nOverrides& overrides) {
  // The save replaces everything, so the arguments must be the complete state. Deletes and inserts
  // share the caller's transaction, which must not be committed if a later step throws.
  tx.exec(ctx, "DELETE FROM \"uiMessage\"");
  // Takes rows marked isDeleted too; loadI18n doesn't return those, so they aren't written back.
  tx.exec(ctx, "DELETE FROM \"language\"");
  const std::vector<LanguageDTO> builtins{kBuiltinAr, kBuiltinEn};
  std::set<std::string, std::less<>> seen;
  for (const auto& in : languages.empty() ? builtins : languages) {
    LanguageDTO l = normalizeLanguageDTO(in);
    // A repeated id would break the primary key. Here the first entry wins, whereas normalizedById
    // keeps the last; lists from the merge functions have no repeats.
    if (l.id.empty() || !seen.insert(l.id).second) continue;
    tx.exec(ctx,
            "INSERT INTO \"language\" (\"languageId\", \"languageCode\", \"displayName\", \"direction\", "
            "\"isLocked\", \"isDeleted\") VALUES (?, ?, ?, ?, ?, FALSE)",
            {l.id, l.code, l.displayName, l.direction, l.locked});
  }
  // Two keys that differ only past the column's size would be one stored
  // key: the request's data, refused before the engine's key clash.
  std::set<std::pair<std::string, std::string>> stored;
  for (const auto& [rawLang, texts] : overrides) {
    const std::string lang = languageKey(rawLang);
    if (lang.empty()) continue;
    for (const auto& [rawKey, rawText] : texts) {
      const std::string key = trimmed(rawKey), text = trimmed(rawText);
      if (key.empty() || text.empty()) continue;
      std::string storedKey = core::text::cut_bytes(key, kMessageKeyBytes);
      // The language is part of the pair, so the same key in ar and en is fine. emplace copies
      // storedKey, which leaves it intact for the move in the insert.
      if (!stored.emplace(storedKey, lang).second) throw core::DataFault("two message keys are one after the cut");
      tx.exec(ctx, "INSERT INTO \"uiMessage\" (\"messageKey\", \"languageId\", \"messageText\") VALUES (?, ?, ?)",
              {std::move(storedKey), lang, core::text::cut_bytes(text, kMessageTextBytes)});
    }
  }
}

I18nPayload parseI18nBundle(std::string_view content) {
  nlohmann::json doc;
  BoundedDom sax(doc);
  // Not strict: the first value counts and whatever follows it is ignored.
  const bool ok =
      nlohmann::json::sax_parse(content.begin(), content.end(), &sax, nlohmann::json::input_format_t::json, false);
  // A bundle nested too deeply shows only in ok, because stopping the parser from start_object or
  // start_array doesn't set the builder's error flag.
  if (!ok || sax.failed()) invalidBundle();
  // Strict decoding: a misspelt key such as "langauges" refuses the whole bundle instead of
  // importing part of it.
  auto p = decodePayload(doc, true);
  if (!p) invalidBundle();
  return std::move(*p);
}

// Takes the multipart field named "file". A missing part has its own error, separate from the one
// for a part whose content can't be decoded.
I18nPayload readI18nImport(std::string_view contentType, std::string_view body) {
  auto part = http::formFile(contentType, body, "file");
  if (!part) refuse(ErrMissingFile);
  return parseI18nBundle(part->body);
}

}  // namespace qorvan::org
