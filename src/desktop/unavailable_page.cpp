#include "desktop/unavailable_page.hpp"

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/text.hpp"
#include "installation/local_client.hpp"

namespace qorvan::desktop {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

struct Words {
  const char* dir;
  const char* title;
  const char* noAnswer;      // {port}
  const char* startService;  // {service}
  const char* checkProgram;  // {port}
  const char* logAt;
  const char* noLog;  // {folder}
  const char* reasonLabel;
  const char* retry;
};

constexpr Words kArabic{
    "rtl",
    "تعذّر الوصول إلى خادم النظام",
    "لا يجيب أي خادم على المنفذ {port} في هذا الجهاز، ولم يمكن تشغيله.",
    "الخادم مثبت كخدمة للمستخدم: شغّلها بالأمر <code dir=\"ltr\">systemctl --user start {service}</code> ثم أعد المحاولة.",
    "تأكد أن برنامج الخادم qorvan-server موجود مع هذا البرنامج، وأن إعدادات قاعدة البيانات صحيحة، وأن المنفذ {port} "
    "غير مستخدم من برنامج آخر ولا يحجبه جدار الحماية، ثم أعد فتح البرنامج.",
    "سجل الخادم:",
    "لم يُكتب سجل للخادم: لم يُعثر على برنامج الخادم بجانب هذا البرنامج في المجلد <code dir=\"ltr\">{folder}</code>.",
    "السبب كما في سجل البرنامج:",
    "إعادة المحاولة",
};

constexpr Words kEnglish{
    "ltr",
    "The system's server cannot be reached",
    "No server answers on port {port} on this machine, and none could be started.",
    "The server is installed as a user service: start it with <code>systemctl --user start {service}</code>, then try "
    "again.",
    "Check that the server program qorvan-server sits with this program, that the database settings are right, and that "
    "port {port} is not used by another program nor blocked by a firewall, then open the program again.",
    "The server's log:",
    "No server log was written: no server program was found beside this program in <code>{folder}</code>.",
    "The reason, as in the program's log:",
    "Try again",
};

std::string filled(std::string text, std::string_view mark, std::string_view value) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace

std::string shellLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string raw = core::env::get(name);
    const std::string v(core::text::trim_space(raw));
    if (v.empty()) continue;
    return core::text::to_lower(v).rfind("en", 0) == 0 ? "en" : "ar";
  }
  return "ar";
}

std::string backendUnavailableTitle(std::string_view language) {
  return language == "en" ? kEnglish.title : kArabic.title;
}

std::string backendUnavailablePage(const BackendReadiness& r, int port, std::string_view serviceName,
                                   std::string_view exeDir, std::string_view language) {
  const Words& w = language == "en" ? kEnglish : kArabic;
  const std::string portText = std::to_string(port);
  std::string body = fmt::format("<h1>{}</h1>\n<p>{}</p>\n", w.title, filled(w.noAnswer, "{port}", portText));
  if (r.serviceInstalled) {
    body += fmt::format("<p>{}</p>\n", filled(w.startService, "{service}", escaped(serviceName)));
  } else {
    body += fmt::format("<p>{}</p>\n", filled(w.checkProgram, "{port}", portText));
  }
  if (!r.logFile.empty()) {
    body += fmt::format("<p>{} <code dir=\"ltr\">{}</code></p>\n", w.logAt, escaped(r.logFile));
  } else if (!r.serviceInstalled) {
    body += fmt::format("<p>{}</p>\n", filled(w.noLog, "{folder}", escaped(exeDir)));
  }
  if (!r.reason.empty()) {
    body += fmt::format("<p>{}</p>\n<pre dir=\"ltr\">{}</pre>\n", w.reasonLabel, escaped(r.reason));
  }
  body += fmt::format("<p><a href=\"{}://{}/\">{}</a></p>\n", setup::kDesktopShellScheme, setup::kDesktopShellHost,
                      w.retry);
  return fmt::format(
      "<!doctype html>\n<html lang=\"{}\" dir=\"{}\"><head><meta charset=\"utf-8\"><title>{}</title>"
      "<style>body{{font-family:sans-serif;margin:2em;line-height:1.6;color:#222;background:#fff}}"
      "h1{{font-size:1.4em;color:#a40000}}code,pre{{background:#f3f3f3;padding:0 .3em}}"
      "pre{{white-space:pre-wrap;padding:.6em}}</style></head>\n"
      "<body><div id=\"root\">\n{}</div></body></html>\n",
      language == "en" ? "en" : "ar", w.dir, w.title, body);
}

}  // namespace qorvan::desktop
