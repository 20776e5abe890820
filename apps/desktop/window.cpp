/*
 * Runs the GTK window that shows the web client and carries messages between the page and
 * ShellService. runWindow sets up one Shell record that the signal handlers and the scheme handler
 * share, then blocks in the GTK loop. The page posts JSON through the injected runtime; onMessage
 * answers short requests itself and hands bound calls to a worker thread and file dialogs to a
 * later response. Events travel the other way through GtkShellWindow, which evaluates a script in
 * the view. Widgets are touched on the toolkit's thread, so code on other threads goes through
 * onUi.
 */
#include "window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "installation/local_client.hpp"
#include "installation/paths.hpp"

namespace qorvan::desktop::app {
namespace {

namespace paths = setup::paths;
using nlohmann::json;

// The same name is spelled out by hand in the runtime script (webkit.messageHandlers.qorvanShell)
// and in the signal detail connected in runWindow. Change all of them together, or messages from
// the page no longer reach onMessage.
constexpr const char* kHandler = "qorvanShell";

// The page's side of the runtime (web/src/bridge/runtime.ts reads it).
constexpr const char* kRuntimeScript = R"JS((() => {
  if (window.qorvanShell) return;
  const post = (msg) => window.webkit.messageHandlers.qorvanShell.postMessage(JSON.stringify(msg));
  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));
  const listeners = new Map();
  window.__qorvanShellDeliver = (event, data) => {
    for (const l of [...(listeners.get(event) || [])]) {
      try { l(data); } catch (e) { console.error(e); }
    }
  };
  window.qorvanShell = {
    os: "linux",
    // The port of the server this shell started or found.
    apiPort: API_PORT,
    call: (target, args) => post({ kind: "call", target: target || {}, args: args || [] }).catch((e) => { throw asError(e); }),
    emit: (event, data) => void post({ kind: "emit", event: String(event), data: data === undefined ? null : data }),
    on(event, listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(listener);
      return () => listeners.get(event).delete(listener);
    },
    windowMaximise: () => void post({ kind: "window", op: "maximise" }),
    windowSetTitle: (title) => void post({ kind: "window", op: "title", title: String(title) }),
    windowClose: () => void post({ kind: "window", op: "close" }),
    quit: () => void post({ kind: "window", op: "quit" }),
    openFileDialog: (options) => post({ kind: "dialog", options: options || {} }).catch((e) => { throw asError(e); }),
    browserOpenURL: (url) => void post({ kind: "window", op: "openURL", url: String(url) }),
  };
  // Tells the shell once the client has drawn its first screen.
  const drawn = () => requestAnimationFrame(() => void post({ kind: "drawn" }));
  document.addEventListener("DOMContentLoaded", () => {
    const root = document.getElementById("root");
    if (!root || root.childElementCount > 0) return drawn();
    const watch = new MutationObserver(() => {
      if (root.childElementCount === 0) return;
      watch.disconnect();
      drawn();
    });
    watch.observe(root, { childList: true });
  });
})();)JS";

// Reads the steady clock, the one main uses for its launch time, so the difference of the two is a
// real duration even when the wall clock is changed.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs f on the toolkit's thread: at once when called there, else queued.
void onUi(std::function<void()> f) {
  // The function is moved to the heap because it may run after onUi has returned. The callback
  // below owns it from here.
  auto* task = new std::function<void()>(std::move(f));
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::function<void()>*>(p);
        (*t)();
        delete t;
        // Removes the source after one run; a second run would use the task just deleted.
        return G_SOURCE_REMOVE;
      },
      task);
}

// Takes the type from the end of the path, case-sensitively: "/assets/app.js" gives
// text/javascript, while "/LOGO.PNG" falls through to the generic binary type.
const char* mimeOf(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},  {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},   {".woff", "font/woff"},       {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},     {".map", "application/json"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

struct Shell;

// Lets ShellService and QuitGuard act on the window from whatever thread they run on. Each method
// queues its work with onUi and tests the Shell pointer inside the queued function, because the
// window may be destroyed between the request and its turn.
class GtkShellWindow final : public ShellWindow {
 public:
  explicit GtkShellWindow(Shell& s) : s_(s) {}
  void maximise() override;
  void close() override;
  void emit(const std::string& event) override;

 private:
  Shell& s_;
};

// State shared by all handlers, living on runWindow's stack. The window and view pointers are set
// there and become null again in the destroy handler, so null means there is nothing left to act
// on.
struct Shell {
  ShellService& service;
  QuitGuard& quit;
  std::string webRoot;
  long long launched;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool drawnLogged = false;
};

void GtkShellWindow::maximise() {
  onUi([&s = s_] {
    if (s.window) gtk_window_maximize(GTK_WINDOW(s.window));
  });
}

// Asks for a close as the user would: it raises delete-event, so QuitGuard can still refuse.
void GtkShellWindow::close() {
  onUi([&s = s_] {
    if (s.window) gtk_window_close(GTK_WINDOW(s.window));
  });
}

void GtkShellWindow::emit(const std::string& event) {
  // json(event).dump() yields a quoted and escaped string, so an event name holding quotes or
  // backslashes stays one JavaScript argument. The && test makes the script do nothing on a page
  // without the runtime. Listeners receive null as their data.
  const std::string script =
      fmt::format("window.__qorvanShellDeliver && window.__qorvanShellDeliver({}, null);", json(event).dump());
  onUi([&s = s_, script] {
    if (s.view)
      webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The built client's files; paths outside its folder are not served, and a
// path without a file extension is a screen of the client (index.html).
void serveFile(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& s = *static_cast<Shell*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  // A folder stands for its index page: "/" becomes "/index.html".
  if (path.empty() || path.back() == '/') path += "index.html";
  const std::string root = paths::real(s.webRoot);
  // Links and ".." are resolved before the containment test below, so that test compares the real
  // location of the file and not the text of the request.
  std::string file = paths::real(root + path);
  // Screens of the client exist only in its router. "/orders/12" matches no file and its last part
  // has no dot, so index.html is served; a missing "/app.js" has a dot and stays an error, so a
  // script request is not answered with HTML.
  if (file.empty() && paths::base(path).find('.') == std::string::npos) file = paths::real(root + "/index.html");
  gchar* bytes = nullptr;
  gsize size = 0;
  if (root.empty() || file.empty() || !paths::inside(file, root) ||
      !g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream takes over the bytes and releases them with g_free, so they must not be freed here.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mimeOf(file));
  // Drops only the local reference; the request holds its own while it reads.
  g_object_unref(stream);
}

// A bound call runs on a thread of its own (a restart takes seconds); its
// answer goes back on the toolkit's thread.
void answerCall(Shell& s, json message, JSCContext* context, WebKitScriptMessageReply* reply) {
  std::thread([&s, message = std::move(message), context, reply] {
    // The lambda is not mutable, so message is const here, and operator[] on a const object must
    // not be given a missing key; hence the contains tests. The fallback makes the expression a
    // temporary, which the const reference keeps alive to the end of the thread's function.
    const json& target = message.contains("target") ? message["target"] : json::object();
    const json& args = message.contains("args") ? message["args"] : json::array();
    ShellService::Reply r = s.service.call(target, args);
    core::log_debug("shell: {} {}", r.method.empty() ? target.dump() : r.method,
                    r.ok ? "answered" : "failed: " + r.error);
    // JavaScript values and the reply are handled on the toolkit's thread, so only the plain Reply
    // crosses over from the worker.
    onUi([r = std::move(r), context, reply] {
      if (!r.ok) {
        webkit_script_message_reply_return_error_message(reply, r.error.c_str());
      } else {
        // Only string results reach the page as values; a successful call with any other JSON type
        // resolves to null.
        JSCValue* v = r.result.is_string() ? jsc_value_new_string(context, r.result.get<std::string>().c_str())
                                           : jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
      // Gives back the two references onMessage took before handing the call over.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }).detach();
}

void openDialog(Shell& s, const json& options, JSCContext* context, WebKitScriptMessageReply* reply) {
  // Folders are picked only when files were not asked for as well; with both options set the
  // dialog picks files.
  const bool folders = options.value("chooseFolders", false) && !options.value("chooseFiles", false);
  const std::string title =
      options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s.window),
                                  folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.value("multiple", false));
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", "").c_str());
      std::string patterns = f.value("pattern", "*");
      // Splits the pattern at semicolons. "*.pdf;*.png" has 11 characters: the first pass takes 0
      // to 4 and sets at to 6, the second finds no semicolon, takes 6 to 10 and sets at to 12,
      // which ends the loop. Empty pieces, as from a trailing semicolon, are skipped.
      for (size_t at = 0; at <= patterns.size();) {
        size_t semi = patterns.find(';', at);
        if (semi == std::string::npos) semi = patterns.size();
        std::string one = patterns.substr(at, semi - at);
        // As a glob "*.*" would match only names containing a dot, so it is widened to "*" to list
        // every file.
        if (!one.empty()) gtk_file_filter_add_pattern(filter, one == "*.*" ? "*" : one.c_str());
        at = semi + 1;
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  // What the response handler needs once openDialog has returned. The handler deletes it after
  // answering.
  struct Pending {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    bool multiple;
  };
  auto* pending = new Pending{context, reply, options.value("multiple", false)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     JSCValue* v = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json picked = json::array();
                       for (GSList* n = names; n; n = n->next) picked.push_back(static_cast<char*>(n->data));
                       g_slist_free_full(names, g_free);
                       // The shape follows the request: with multiple set the page gets an array
                       // even for one file, otherwise a single path string. A cancelled dialog
                       // gives null in both cases.
                       json answer = p->multiple ? picked : (picked.empty() ? json() : picked[0]);
                       v = jsc_value_new_from_json(p->context, answer.dump().c_str());
                     } else {
                       v = jsc_value_new_null(p->context);
                     }
                     webkit_script_message_reply_return_value(p->reply, v);
                     g_object_unref(v);
                     webkit_script_message_reply_unref(p->reply);
                     g_object_unref(p->context);
                     delete p;
                     // Releases the reference from gtk_file_chooser_native_new, which has kept the
                     // dialog alive since it was shown.
                     g_object_unref(d);
                   }),
                   pending);
  // Returns at once; the answer comes from the response handler while the main loop keeps running.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The shell's own pages, and no other, reach the bindings.
bool ownPage(const char* uri) {
  // The slash at the end makes the host match in full: a longer host that merely begins with the
  // same letters does not pass.
  const std::string origin = fmt::format("{}://{}/", setup::kDesktopShellScheme, setup::kDesktopShellHost);
  return uri && std::string_view(uri).starts_with(origin);
}

// Links away from the client open in the user's browser, never in the
// window that holds the bindings.
gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Response decisions keep WebKit's default handling. They must leave here, since the cast below
  // holds only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string_view u = uri ? uri : "";
  const bool local = ownPage(uri) || u.starts_with("about:") || u.starts_with("blob:") || u.starts_with("data:");
  // A new-window request is refused even for a local address, because this shell has just one
  // view; it goes on to OpenExternalURL like any other link.
  if (local && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  Shell& s = *static_cast<Shell*>(data);
  std::string target = uri ? uri : "";
  // Opening a link gets its own thread so that the main loop does not wait for it. The address is
  // copied, as the uri pointer belongs to the request.
  std::thread([&s, target] {
    if (std::string err = s.service.OpenExternalURL(target); !err.empty())
      core::log_warn("window: link not opened: {}", err);
  }).detach();
  return TRUE;
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  // The address is checked for each message, not once at load, since the view can show different
  // pages over its life. A null view means the window is already destroyed.
  if (!s.view || !ownPage(webkit_web_view_get_uri(s.view))) {
    webkit_script_message_reply_return_error_message(reply, "not the shell's page");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  gchar* text = jsc_value_to_string(value);
  // With exceptions turned off, bad text gives a discarded value, which is not an object and so
  // gets the error reply below.
  json message = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  auto answerNull = [&] {
    JSCValue* v = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid shell message");
    return TRUE;
  }
  const std::string kind = message["kind"];
  if (kind == "call" || kind == "dialog") {
    // These answers come after this handler has returned, so the reply and context need references
    // of their own. answerCall and openDialog each release both once they have answered.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    if (kind == "call") {
      answerCall(s, std::move(message), context, reply);
    } else {
      openDialog(s, message.contains("options") && message["options"].is_object() ? message["options"] : json::object(),
                 context, reply);
    }
    return TRUE;
  }
  if (kind == "emit") {
    const std::string event = message.value("event", "");
    for (const char* e : kMaximiseEvents) {
      if (event == e) gtk_window_maximize(GTK_WINDOW(s.window));
    }
  } else if (kind == "drawn") {
    // Every page load injects the runtime again and posts "drawn" again; the flag keeps the log to
    // the first one, which measures start-up.
    if (!s.drawnLogged) core::log_info("window: page drawn {} ms after launch", nowMs() - s.launched);
    s.drawnLogged = true;
  } else if (kind == "window") {
    const std::string op = message.value("op", "");
    if (op == "maximise") gtk_window_maximize(GTK_WINDOW(s.window));
    if (op == "title") gtk_window_set_title(GTK_WINDOW(s.window), message.value("title", "").c_str());
    if (op == "close") gtk_window_close(GTK_WINDOW(s.window));
    if (op == "quit") s.service.QuitApplication();
    if (op == "openURL") {
      std::string url = message.value("url", "");
      std::thread([&s, url] { (void)s.service.OpenExternalURL(url); }).detach();
    }
  }
  // The page's post returns a promise, so messages without a result, unknown kinds included, are
  // still answered to let it settle.
  answerNull();
  return TRUE;
}

}  // namespace

// Looks in exeDir and up to four folders above it, trying web/dist before web in each. From
// /a/b/bin it tries /a/b/bin/web/dist, /a/b/bin/web, then /a/b/web/dist and so on. The root is its
// own parent, which ends the walk early.
std::string findWebClient(const std::string& exeDir) {
  std::string folder = exeDir;
  for (int i = 0; i < 5 && !folder.empty(); ++i) {
    for (const char* sub : {"web/dist", "web"}) {
      const std::string candidate = paths::join(folder, sub);
      if (paths::file_exists(paths::join(candidate, "index.html"))) return candidate;
    }
    std::string parent = paths::dir(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return {};
}

std::string runtimeScript(int apiPort) {
  std::string script = kRuntimeScript;
  const std::string_view mark = "API_PORT";
  // Replaces the first API_PORT only, which must stay the value of apiPort in the script. A port
  // outside 1 to 65535 is written as 0: 70000 gives "apiPort: 0".
  script.replace(script.find(mark), mark.size(), std::to_string(apiPort > 0 && apiPort <= 65535 ? apiPort : 0));
  return script;
}

int runWindow(ShellService& service, QuitGuard& quit, const std::string& webRoot, long long launchedAtMs, int apiPort,
              const ShownInstead& instead) {
  if (!gtk_init_check(nullptr, nullptr)) {
    core::log_error("window: cannot open the display");
    return 1;
  }
  g_set_application_name("Qorvan ERP");
  Shell s{service, quit, webRoot, launchedAtMs};
  GtkShellWindow window(s);

  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme and its security settings are in place before the view loads its first address
  // under it.
  webkit_web_context_register_uri_scheme(context, setup::kDesktopShellScheme, serveFile, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, setup::kDesktopShellScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup::kDesktopShellScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = runtimeScript(apiPort);
  // Injected at document start so that window.qorvanShell exists before the client's own scripts
  // run, and in the top frame only, so embedded frames do not get the runtime.
  WebKitUserScript* runtime = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, runtime);
  webkit_user_script_unref(runtime);
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::qorvanShell", G_CALLBACK(onMessage), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

  s.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(s.view, &white);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(s.window), kWidth, kHeight);
  GdkGeometry hints{};
  // The smallest size equals the default size: the user can enlarge the window but not shrink it
  // below 800 by 650.
  hints.min_width = kWidth;
  hints.min_height = kHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(s.window), TRUE);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // TRUE stops the event and keeps the window open; FALSE lets GTK destroy it.
                     return static_cast<Shell*>(data)->quit.allowClose() ? FALSE : TRUE;
                   }),
                   &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* sh = static_cast<Shell*>(data);
                     // Detaches the guard first, as the GtkShellWindow it points to goes away when
                     // runWindow returns. Clearing the pointers turns work still queued through
                     // onUi into no-ops.
                     sh->quit.attach(nullptr);
                     sh->window = nullptr;
                     sh->view = nullptr;
                     gtk_main_quit();
                   }),
                   &s);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(onPolicy), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       core::log_info("window: page loaded {} ms after launch",
                                      nowMs() - static_cast<Shell*>(data)->launched);
                     }
                   }),
                   &s);
  quit.attach(&window);
  gtk_widget_show_all(s.window);
  gtk_widget_grab_focus(GTK_WIDGET(s.view));
  const std::string home = fmt::format("{}://{}/", setup::kDesktopShellScheme, setup::kDesktopShellHost);
  if (!instead.html.empty()) {
    // Under the shell's own origin: its link back to the client is a page
    // of the shell's.
    core::log_warn("window: no server answers; the window shows why");
    if (!instead.title.empty()) gtk_window_set_title(GTK_WINDOW(s.window), instead.title.c_str());
    // The base address lies under the shell's origin, so ownPage accepts messages from this page
    // too.
    webkit_web_view_load_html(s.view, instead.html.c_str(), (home + "unavailable").c_str());
  } else {
    webkit_web_view_load_uri(s.view, home.c_str());
  }
  gtk_main();
  return 0;
}

}  // namespace qorvan::desktop::app
