// The desktop host: one window with a system web view on the page's files,
// which are served from inside the executable through the "pellatra:" scheme.
//
//   velkor-pellatra [--automation FILE.js --screenshot FILE.png [--timeout SECONDS]]
//
// With --automation the window runs the script's body as an async function in
// the page once the automation entry exists, prints its JSON result, saves a
// screenshot of the window and closes: the window test drives it this way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host/assets.h"
#include "host/opener.h"

namespace {

// Every request on this scheme is answered by serve_asset; main also registers the scheme as
// secure and CORS-enabled.
constexpr const char* kScheme = "pellatra";
// serve_asset looks up only the path, so the host part of this address plays no role in which file
// is served.
constexpr const char* kStartUrl = "pellatra://app/index.html";

// Runs in every page before its own scripts: links and window.open to outside
// web sites go to the default browser through the host's opener.
constexpr const char* kExternalLinkScript = R"js((function(){
function ext(u){try{var r=new URL(u,location.href);var h=r.hostname;
if((r.protocol==="http:"||r.protocol==="https:")&&h!=="localhost"&&!h.endsWith(".localhost"))return r.href}catch(e){}return null}
function openExt(u){try{window.webkit.messageHandlers.opener.postMessage(u)}catch(e){}}
var previous=window.open;
window.open=function(u){var x=ext(u);if(x){openExt(x);return null}return previous.apply(this,arguments)};
document.addEventListener("click",function(e){var a=e.target&&e.target.closest?e.target.closest("a[href]"):null;
if(!a)return;var x=ext(a.getAttribute("href"));if(x&&!a.hasAttribute("download")){e.preventDefault();openExt(x)}},true);
})();)js";

// An empty automation or screenshot string means that option was not given; timeout_s is in
// seconds.
struct Options {
  std::string automation, screenshot;
  int timeout_s = 60;
};

// Holds the state shared by the automation callbacks, which receive it as a raw pointer while main
// keeps it on its stack until gtk_main returns. started makes the script run only once, and
// exit_code keeps a script failure even when the screenshot afterwards succeeds.
struct Host {
  Options options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string script;
  int exit_code = 0;
  bool started = false;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = pm::host::find_asset(path ? path : "/");
  std::string body = asset ? std::move(asset->bytes) : std::string("not found");
  const char* type = asset ? asset->content_type : "text/plain";
  gsize size = body.size();
  // The body is a local string, so its bytes are copied into a block that the stream frees with
  // g_free. At least one byte is allocated so an empty file still has a block, while the stream
  // length stays 0.
  auto* copy = static_cast<char*>(g_memdup2(body.data(), size ? size : 1));
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // A path that is not in the table, or a damaged entry, is answered with 404 and the plain text
  // body "not found".
  webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
  // Setting headers replaces the content type, so it goes among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_opener_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Only strings are passed on, and open_url checks the address again, so whatever the page posts,
  // only outside http and https sites are launched.
  if (!jsc_value_is_string(value)) return;
  char* url = jsc_value_to_string(value);
  pm::host::open_url(url);
  g_free(url);
}

// Walks the full feature list and turns on three entries by identifier; an identifier the list
// lacks is simply never matched.
void enable_storage_features(WebKitSettings* settings) {
  // The origin-private file system is off by default in this web view.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(f);
    if (!std::strcmp(id, "StorageAPI") || !std::strcmp(id, "FileSystem") ||
        !std::strcmp(id, "FileSystemWritableStream"))
      webkit_settings_set_feature_enabled(settings, f, TRUE);
  }
  webkit_feature_list_unref(features);
}

void set_icon(GtkWindow* window) {
  auto icon = pm::host::find_asset("/assets/appicons/icon-512.png");
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A missing asset, or a PNG the loader cannot decode, leaves the window without an icon.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
}

// --- automation (the window test) ---------------------------------------------

void finish(Host* host, int code) {
  // Every automation path ends here, and the code set here is what main returns once gtk_main
  // stops.
  host->exit_code = code;
  gtk_main_quit();
}

void on_snapshot(GObject* object, GAsyncResult* result, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!surface) {
    std::fprintf(stderr, "screenshot failed: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    finish(host, 1);
    return;
  }
  // A failure to take the snapshot or to write the PNG gives exit code 1. A good screenshot keeps
  // the code the script left, so a failed script still exits with 1.
  cairo_status_t status = cairo_surface_write_to_png(surface, host->options.screenshot.c_str());
  cairo_surface_destroy(surface);
  finish(host, status == CAIRO_STATUS_SUCCESS ? host->exit_code : 1);
}

void on_script_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* host = static_cast<Host*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    std::fprintf(stderr, "automation script failed: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    host->exit_code = 1;
  } else {
    char* json = jsc_value_to_json(value, 0);
    // Prints one compact line per run on stdout, and a result that yields no JSON text prints as
    // null. Flushing sends the line out before the window closes.
    std::printf("%s\n", json ? json : "null");
    std::fflush(stdout);
    g_free(json);
    g_object_unref(value);
  }
  // The screenshot is taken even after a script failure, so the window's state is still saved.
  if (host->options.screenshot.empty()) {
    finish(host, host->exit_code);
    return;
  }
  webkit_web_view_get_snapshot(host->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, host);
}

void on_started_check(GObject* object, GAsyncResult* result, gpointer data) {
  auto* host = static_cast<Host*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
  // An evaluation error, such as a page that has not loaded yet, counts as not ready.
  bool ready = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  // Checks run asynchronously and can overlap, so started is set before the script is called. This
  // keeps a later true answer from running the script a second time.
  if (ready && !host->started) {
    host->started = true;
    webkit_web_view_call_async_javascript_function(host->view, host->script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_script_done, host);
  }
}

gboolean poll_started(gpointer data) {
  auto* host = static_cast<Host*>(data);
  // Runs every 200 ms until the page's automation object exists, then removes itself.
  if (host->started) return G_SOURCE_REMOVE;
  const char* check = "typeof globalThis.photonmill === 'object'";
  webkit_web_view_evaluate_javascript(host->view, check, -1, nullptr, nullptr, nullptr, on_started_check, host);
  return G_SOURCE_CONTINUE;
}

gboolean on_timeout(gpointer data) {
  // The timeout is counted from launch rather than from the script's start, so it also ends a
  // script that runs too long.
  std::fprintf(stderr, "the page did not start in time\n");
  finish(static_cast<Host*>(data), 1);
  return G_SOURCE_REMOVE;
}

// Each option takes a value, and a later copy of an option wins. An unknown option, or one missing
// its value at the end, fails: for "--timeout" alone, i + 1 equals argc and the answer is false.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--automation") o.automation = argv[++i];
    else if (a == "--screenshot") o.screenshot = argv[++i];
    else if (a == "--timeout") o.timeout_s = std::atoi(argv[++i]);
    else return false;
  }
  // A screenshot is only taken after an automation script, so asking for a screenshot on its own
  // is refused.
  return o.screenshot.empty() || !o.automation.empty();
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("velkor-pellatra");
  gtk_init(&argc, &argv);
  Host host;
  // A refused command line prints the usage and exits with 2, and so does an unreadable script
  // file.
  if (!parse_options(argc, argv, host.options)) {
    std::fprintf(stderr, "usage: velkor-pellatra [--automation FILE.js [--screenshot FILE.png] [--timeout SECONDS]]\n");
    return 2;
  }
  if (!host.options.automation.empty()) {
    std::ifstream in(host.options.automation);
    if (!in) {
      std::fprintf(stderr, "can't read %s\n", host.options.automation.c_str());
      return 2;
    }
    // The whole file becomes the script. An empty file leaves script empty, and then no polling or
    // timeout is set up below.
    host.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kExternalLinkScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The signal detail and the handler name both match "opener", the messageHandlers name the
  // injected script posts to.
  g_signal_connect(content, "script-message-received::opener", G_CALLBACK(on_opener_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "opener");

  WebKitSettings* settings = webkit_settings_new();
  enable_storage_features(settings);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, "settings", settings, nullptr));
  GdkRGBA background = {0x18 / 255.0, 0x18 / 255.0, 0x18 / 255.0, 1.0};
  webkit_web_view_set_background_color(host.view, &background);

  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host.window), "Velkor Pellatra");
  gtk_window_set_role(GTK_WINDOW(host.window), "main");
  gtk_window_set_default_size(GTK_WINDOW(host.window), 1440, 900);
  // The smallest inner size the window accepts.
  gtk_widget_set_size_request(GTK_WIDGET(host.view), 960, 600);
  set_icon(GTK_WINDOW(host.window));
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
  // Closing the window also quits the loop, and exit_code then keeps whatever the automation had
  // set, or 0.
  g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(host.window);
  webkit_web_view_load_uri(host.view, kStartUrl);

  if (!host.script.empty()) {
    // Both callbacks receive &host, which stays valid because host outlives gtk_main.
    g_timeout_add(200, poll_started, &host);
    g_timeout_add_seconds(static_cast<guint>(host.options.timeout_s), on_timeout, &host);
  }
  gtk_main();
  return host.exit_code;
}
