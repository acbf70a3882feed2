#!/usr/bin/env bash
# The desktop window under Xvfb: it starts, loads the page from its embedded
# table, answers the automation entry, sends outside links (and only those) to
# the default browser, and leaves a screenshot in build/host-window.png.
#   tests/web/host_window_test.sh PATH/TO/velkor-pellatra
set -euo pipefail
exe="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
shot="${PM_HOST_SCREENSHOT:-$PWD/build/host-window.png}"
mkdir -p "$(dirname "$shot")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A fresh profile, and a stand-in default browser that writes down what it is given.
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat > "$tmp/browser.sh" <<EOF
#!/bin/sh
echo "\$1" >> "$tmp/opened.txt"
EOF
chmod +x "$tmp/browser.sh"
cat > "$XDG_DATA_HOME/applications/pm-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test Browser
Exec=$tmp/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
printf '[Default Applications]\nx-scheme-handler/http=pm-test-browser.desktop\nx-scheme-handler/https=pm-test-browser.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"
touch "$tmp/opened.txt"

# No GPU here, and no user namespaces for the web process sandbox as root.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
[ "$(id -u)" -ne 0 ] || export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

out="$(xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" --automation "$here/host_window_automation.js" \
  --screenshot "$shot" --timeout 90)"
echo "page answered: $out"
sleep 1  # the stand-in browser runs detached

fail() { echo "FAILED: $*"; exit 1; }
node -e '
const r = JSON.parse(process.argv[1]);
const check = (ok, what) => { if (!ok) { console.error("FAILED: " + what); process.exit(1); } };
check(r.info.persistence.photos === 24, "the demonstration library has 24 photos");
check(["opfs", "idb"].includes(r.stats.storage), "persistent browser storage in the web view (got " + r.stats.storage + ")");
check(r.stats.workers.alive > 0 && r.stats.workers.ready === r.stats.workers.alive, "render workers ready");
check(r.secure === true, "the page has a secure context");
check(r.url === "pellatra://app/velkor-pellatra/index.html", "the root page redirected to the app page (got " + r.url + ")");
check(JSON.stringify(r.prevented) === "[true,false]", "outside link taken, download link left to the page");
check(r.opened === null, "window.open of an outside address answers null");
console.log("web view storage: " + r.stats.storage + "; OPFS interfaces: " + JSON.stringify(r.opfs));
' "$out" || exit 1
grep -qx "https://example.org/from-link" "$tmp/opened.txt" || fail "outside link not opened: $(cat "$tmp/opened.txt")"
grep -qx "https://example.org/from-open" "$tmp/opened.txt" || fail "window.open not opened: $(cat "$tmp/opened.txt")"
[ "$(wc -l < "$tmp/opened.txt")" -eq 2 ] || fail "only the two outside addresses may open: $(cat "$tmp/opened.txt")"
[ "$(stat -c %s "$shot")" -gt 2000 ] || fail "no screenshot"
echo "host window test: 1 passed, 0 failed"
