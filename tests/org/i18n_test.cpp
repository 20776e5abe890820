// UI languages and message overrides: the schema with its built-ins, the
// merges of PUT and PATCH, the save and the import bundle.
#include "org/i18n.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "db/schema.hpp"
#include "org/org_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// Sends payloads through the path a request takes: parse the JSON, merge it with what is stored,
// save the merged result and load it again. The merge decides what survives, and the load decides
// what is served, so the checks look at the state after the load. put() and patch() differ only in
// their merge step. Each I18n case gets its own database, and most start from seed(). The bundle
// cases at the end cover the stricter import parser and touch no database.
const std::string kArabic = "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9";  // العربية

// A body that cannot be read fails the test, but the case goes on with an empty payload instead of
// dereferencing nothing.
org::I18nPayload payload(const char* json) {
  auto p = org::I18nPayload::fromJSON(nlohmann::json::parse(json));
  EXPECT_TRUE(p) << json;
  return p.value_or(org::I18nPayload{});
}

// Replaces the suite's shared database before each case, so languages and overrides left by one
// case cannot affect the next.
class I18n : public testsupport::OrgSuite {
 protected:
  void SetUp() override {
    // Every case starts from a fresh database: dropping the tables of a
    // shared one and making them again was seen to leave the builtin rows'
    // insert waiting for ever.
    delete tdb;
    tdb = new testsupport::TempDb("org.fdb");
    org::ensureI18nSchema(ctx, handle());
  }

  static org::I18nState state() {
    return inTx([](db::Tx& tx) { return org::loadI18n(ctx, tx); });
  }
  // PUT and import.
  static org::I18nState put(const org::I18nPayload& in) {
    // The merge reads the stored state, so it shares a transaction with the save: no other write
    // can slip in unseen between the steps, and an error in either leaves the old state. The final
    // load sees the rows just saved.
    return inTx([&](db::Tx& tx) {
      auto s = org::mergeI18nPayloadBeforeSave(ctx, tx, in);
      org::saveI18n(ctx, tx, s.languages, s.overrides);
      return org::loadI18n(ctx, tx);
    });
  }
  // The save takes a complete state, not a difference. Whatever the patch leaves alone must
  // therefore be in the merged result.
  static org::I18nState patch(const org::I18nPayload& in) {
    return inTx([&](db::Tx& tx) {
      auto s = org::mergeI18nPatchBeforeSave(ctx, tx, in);
      org::saveI18n(ctx, tx, s.languages, s.overrides);
      return org::loadI18n(ctx, tx);
    });
  }
  // Keeps the order of the state, so comparing the result also checks that languages come sorted
  // by id.
  static std::vector<std::string> ids(const org::I18nState& s) {
    std::vector<std::string> out;
    for (const auto& l : s.languages) out.push_back(l.id);
    return out;
  }
  // The result points into the given state. With a temporary it may be used only within the same
  // expression, as in lang(state(), "ur").direction.
  static const org::LanguageDTO& lang(const org::I18nState& s, std::string_view id) {
    for (const auto& l : s.languages) {
      if (l.id == id) return l;
    }
    throw core::Error("no language " + std::string(id));
  }
  // ar, en, de and fr with overrides for en and de.
  static void seed() {
    // The Arabic name differs from the built-in one on purpose: later cases can then tell a kept
    // name from a restored one.
    put(payload(R"({"languages":[{"id":"ar","displayName":"Arabiyya"},{"id":"en"},{"id":"de","displayName":"Deutsch"},
                   {"id":"fr","displayName":"Francais"}],
                   "overrides":{"en":{"a.one":"One","a.two":"Two"},"de":{"a.one":"Eins"}}})"));
  }
};

TEST_F(I18n, FreshDatabaseHasTheBuiltinsLocked) {
  testsupport::TempDb fresh("fresh.fdb");
  EXPECT_FALSE(db::tableExists(ctx, fresh.db(), "language"));
  org::ensureI18nSchema(ctx, fresh.db());
  EXPECT_TRUE(db::tableExists(ctx, fresh.db(), "uiMessage"));
  EXPECT_EQ(fresh->query_row(ctx, "SELECT COUNT(*) FROM \"language\" WHERE \"isLocked\"")->get_int64(0), 2);
  // Ensuring twice must not insert the built-in rows again; the full comparison below would show
  // it.
  org::ensureI18nSchema(ctx, fresh.db());  // again: nothing more
  auto s = inTx([](db::Tx& tx) { return org::loadI18n(ctx, tx); }, fresh.db());
  EXPECT_EQ(s.replyJSON(), nlohmann::json::parse(R"({"status":"ok","languages":[
      {"id":"ar","code":"ar","displayName":")" + kArabic +
                                                 R"(","direction":"rtl","locked":true},
      {"id":"en","code":"en","displayName":"English","direction":"ltr","locked":true}],"overrides":{}})"));
}

// A list holding nothing but built-in languages is taken as an edit of those, not as a demand to
// delete the others, so de and fr stay.
TEST_F(I18n, PutOfOnlyBuiltinsKeepsTheCustomLanguages) {
  seed();
  auto s = put(payload(R"({"languages":[{"id":"en","displayName":"British English"}]})"));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"ar", "de", "en", "fr"}));
  EXPECT_EQ(lang(s, "en").displayName, "British English");
  EXPECT_EQ(lang(s, "ar").displayName, "Arabiyya");  // the stored name, kept
  EXPECT_TRUE(s.overrides.empty());                  // a PUT's overrides replace all
}

// One custom language in the list changes its meaning: custom languages not named are removed, and
// a built-in one not named returns to its default.
TEST_F(I18n, PutWithACustomLanguageIsTheWholeList) {
  seed();
  auto s = put(payload(R"({"languages":[{"id":"en"},{"id":"fr"}],
                           "overrides":{"de":{"a.one":"Eins"},"FR ":{" a.one ":" Un "," a.two ":"  "}}})"));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"ar", "en", "fr"}));
  EXPECT_EQ(lang(s, "ar").displayName, kArabic);  // the built-in name is back
  // The overrides for de go with their language. "FR " is matched as fr, keys and values are
  // trimmed, and the blank value of a.two is not kept.
  EXPECT_EQ(s.overrides, (org::I18nOverrides{{"fr", {{"a.one", "Un"}}}}));

  // An empty list also counts as the whole list, unlike a list with only built-in languages.
  auto empty = put(payload(R"({"languages":[]})"));
  EXPECT_EQ(ids(empty), (std::vector<std::string>{"ar", "en"}));
  EXPECT_EQ(lang(empty, "en").displayName, "English");
}

// Ids are trimmed and put in lower case, and an entry whose id is blank is skipped.
TEST_F(I18n, NormalisedLanguages) {
  auto s = put(payload(R"({"languages":[{"id":"  FR "},{"id":"ur","direction":" RTL ","code":" ur-PK "},
                                        {"id":"ar","displayName":"","direction":"ltr","code":"xx"},
                                        {"id":"  "},{"id":"ur","displayName":"Urdu","direction":"rtl"}]})"));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"ar", "en", "fr", "ur"}));
  // The id stands in for the missing code and display name, and ltr for the missing direction.
  EXPECT_EQ(lang(s, "fr"), (org::LanguageDTO{"fr", "fr", "fr", "ltr", false}));
  // The later entry replaces the earlier one entirely. The code "ur-PK" is not carried over, and
  // the id takes its place.
  EXPECT_EQ(lang(s, "ur"), (org::LanguageDTO{"ur", "ur", "Urdu", "rtl", false}));  // the later entry wins
  // ar keeps its code and direction; its empty display name reads as its id.
  EXPECT_EQ(lang(s, "ar"), (org::LanguageDTO{"ar", "ar", "ar", "rtl", true}));

  // A stored direction other than exactly rtl or ltr reads as ltr.
  handle()->exec(ctx, "UPDATE \"language\" SET \"direction\" = 'RTL' WHERE \"languageId\" = 'ur'");
  EXPECT_EQ(lang(state(), "ur").direction, "ltr");
}

// Overrides are merged key by key. From a.one and a.two in en, the blank value removes a.one,
// a.two stays, and the "EN" block is folded into en, adding a.four.
TEST_F(I18n, Patch) {
  seed();
  auto s = patch(payload(R"({"overrides":{"en":{"a.one":"  ","a.three":"Three"},"EN":{"a.four":"Four"}}})"));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"ar", "de", "en", "fr"}));
  EXPECT_EQ(s.overrides.at("en"),
            (std::map<std::string, std::string>{{"a.four", "Four"}, {"a.three", "Three"}, {"a.two", "Two"}}));
  // A language the patch does not mention keeps its texts.
  EXPECT_EQ(s.overrides.at("de").at("a.one"), "Eins");

  // One custom language drops the other custom ones with their overrides.
  auto one = patch(payload(R"({"languages":[{"id":"fr"}]})"));
  EXPECT_EQ(ids(one), (std::vector<std::string>{"ar", "en", "fr"}));
  EXPECT_FALSE(one.overrides.contains("de"));
  // The list did not name en either, but as a built-in language it stays, and so do its overrides.
  EXPECT_TRUE(one.overrides.contains("en"));

  // Removing a language's last key removes the language from the overrides.
  auto last = patch(payload(R"({"overrides":{"en":{"a.two":"","a.three":"","a.four":""},"xx":{"k":"v"}}})"));
  // The text for xx disappears as well, because there is no such language.
  EXPECT_TRUE(last.overrides.empty());
}

TEST_F(I18n, StrippedKeysAreStoredButNeverServed) {
  // Changing the list of stripped keys means changing this count.
  EXPECT_EQ(org::strippedOverrideKeys().size(), 29u);
  auto s = put(payload(R"({"overrides":{"en":{"app.name":"Mine","production.status.ready":"Up","a.b":"c"},
                                        "ar":{"login.productName":"x"}}})"));
  // ar keeps an empty entry, since its one row is stored but hidden. Code reading the overrides
  // must expect a language without keys.
  EXPECT_EQ(s.overrides, (org::I18nOverrides{{"ar", {}}, {"en", {{"a.b", "c"}}}}));
  // Three keys for en and one for ar, three of the four hidden from the reply.
  EXPECT_EQ(handle()->query_row(ctx, "SELECT COUNT(*) FROM \"uiMessage\"")->get_int64(0), 4);
  // A later write that does not send them again drops them.
  patch(payload(R"({"overrides":{"en":{"a.b":"d"}}})"));
  EXPECT_EQ(handle()->query_row(ctx, "SELECT COUNT(*) FROM \"uiMessage\"")->get_int64(0), 1);
}

// The limits count bytes, 2000 for a text and 128 for a key, but a cut never splits a character.
TEST_F(I18n, LongTextsAreCutOnCharacterBoundaries) {
  const std::string ascii(2500, 'x');
  std::string arabic;
  for (int i = 0; i < 1001; ++i) arabic += "\xD8\xB9";  // 2002 bytes
  // The key is 129 bytes long. Cutting at 128 would halve the last letter, so the whole letter
  // goes and 127 bytes remain.
  const std::string longKey = std::string(127, 'k') + "\xD8\xB9";
  nlohmann::json body{{"overrides", {{"en", {{"a.ascii", ascii}, {"a.arabic", arabic}, {longKey, "v"}}}}}};
  auto s = put(*org::I18nPayload::fromJSON(body));
  const auto& en = s.overrides.at("en");
  EXPECT_EQ(en.at("a.ascii"), ascii.substr(0, 2000));
  // Of the 1001 letters, 1000 are left.
  EXPECT_EQ(en.at("a.arabic").size(), 2000u);
  EXPECT_EQ(en.at(std::string(127, 'k')), "v");
}

// Each payload is refused in a way that could leave half a save behind. The complete reply is
// compared, so a lost language or override would show up.
TEST_F(I18n, AFailedSaveLeavesTheFormerState) {
  seed();
  const auto before = state();
  const std::string id33(33, 'q');
  // An id of 33 characters and a code of 17 are too long. The valid en entry comes first, so there
  // is something to undo when the bad one fails.
  for (std::string lang : {R"({"id":")" + id33 + R"("})", R"({"id":"qq","code":")" + std::string(17, 'c') + R"("})"}) {
    auto in = payload((R"({"languages":[{"id":"en"},)" + lang + "]}").c_str());
    EXPECT_NE(errorOf([&] { put(in); }), "");
    EXPECT_EQ(state().replyJSON(), before.replyJSON()) << lang;
  }
  // Two keys that become one after the cut.
  nlohmann::json clash{
      {"overrides", {{"en", {{std::string(128, 'k') + "1", "a"}, {std::string(128, 'k') + "2", "b"}}}}}};
  // Both keys have 129 characters and differ only in the last. After the cut to 128 they are
  // equal, and the save must fail instead of letting one silently replace the other.
  EXPECT_NE(errorOf([&] { put(*org::I18nPayload::fromJSON(clash)); }), "");
  EXPECT_EQ(state().replyJSON(), before.replyJSON());
}

TEST(I18nBundle, ReadsOneValueWithKnownKeysOnly) {
  const std::string body =
      R"({"languages":[{"id":"fr","code":"fr","displayName":"Francais","direction":"ltr","locked":false}],
                               "overrides":{"fr":{"a":"b"},"de":null}})";
  // Reading stops at the end of the first JSON value, so the broken text after it does no harm.
  // The null block for de is skipped and leaves no entry.
  auto p = org::parseI18nBundle(body + "\n}} trailing text is ignored");
  ASSERT_EQ(p.languages.size(), 1u);
  EXPECT_EQ(p.languages[0].displayName, "Francais");
  EXPECT_EQ(p.overrides, (org::I18nOverrides{{"fr", {{"a", "b"}}}}));

  // Unknown keys, wrong types, truncated or missing JSON and deep nesting share one message, so
  // the sender does not learn which it was.
  for (std::string bad : {
           std::string(""),
           std::string("   "),
           std::string(R"({"languages":[],"extra":1})"),
           std::string(R"({"languages":[{"id":"fr","flag":"x"}]})"),
           std::string(R"({"languages":{}})"),
           std::string(R"({"languages":[{"id":7}]})"),
           std::string(R"({"overrides":{"en":{"k":1}}})"),
           std::string(R"({"languages":[)"),
           std::string(R"([])"),
           std::string(64, '[') + std::string(64, ']'),
       }) {
    EXPECT_EQ(errorOf([&] { org::parseI18nBundle(bad); }), "invalid json bundle") << bad;
  }
  // The same body with an extra key passes as a PUT or PATCH body.
  EXPECT_TRUE(org::I18nPayload::fromJSON(nlohmann::json::parse(R"({"languages":[],"extra":1})")));
  // Extra keys are tolerated there, but a wrong type is still refused.
  EXPECT_FALSE(org::I18nPayload::fromJSON(nlohmann::json::parse(R"({"languages":"en"})")));
}

TEST(I18nBundle, ImportTakesTheFilePart) {
  const std::string ct = "multipart/form-data; boundary=XyZ";
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bundle.json\"\r\n"
      "Content-Type: application/json\r\n\r\n{\"languages\":[{\"id\":\"fr\"}]}\r\n--XyZ--\r\n";
  EXPECT_EQ(org::readI18nImport(ct, body).languages.at(0).id, "fr");
  EXPECT_EQ(errorOf([&] { org::readI18nImport("application/json", "{}"); }), "missing file");
  // The field has the right name but no filename, so it is an ordinary form field and does not
  // count as a file.
  const std::string field = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n{}\r\n--XyZ--\r\n";
  EXPECT_EQ(errorOf([&] { org::readI18nImport(ct, field); }), "missing file");
}

}  // namespace
