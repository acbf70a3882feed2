/*
 * Decides whether an address the page asks to open is an outside web site, and if so hands it to
 * the desktop's default handler for it. is_external_web_url parses the address with GLib and
 * lower-cases the scheme and host. It then rejects anything that is not http or https or that
 * points at this machine. open_url calls it first and launches only when it answers yes.
 */
#include "host/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace pm::host {

bool is_external_web_url(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri);
  const char* host_text = g_uri_get_host(uri);
  std::string host = host_text ? host_text : "";
  g_uri_unref(uri);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return false;
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host == "localhost") return false;
  if (host.size() > 10 && host.substr(host.size() - 10) == ".localhost") return false;
  // Loopback addresses reach this machine just as localhost names do.
  if (host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]" || host == "0.0.0.0") return false;
  return true;
}

bool open_url(const std::string& url) {
  if (!is_external_web_url(url)) return false;
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) {
    g_warning("can't open %s: %s", url.c_str(), error->message);
    g_error_free(error);
  }
  return ok;
}

}  // namespace pm::host
