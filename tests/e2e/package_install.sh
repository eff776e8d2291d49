#!/usr/bin/env bash
# Installs the Debian package on this machine, checks what a fresh user gets from it, starts the
# installed program, upgrades it under a running instance (given a package of another version),
# and removes, then purges, the package again. Needs root; run it inside scripts/with-session
# (fresh HOME, Xvfb, session bus, keyring, fake tray watcher).
#   tests/e2e/package_install.sh path/to/quillora-vumo_<version>_<arch>.deb [path/to/other-version.deb]
set -euo pipefail
deb=$(realpath "$1")
other_deb=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
autostart=/etc/xdg/autostart/com.quillora.client.desktop
pkg=quillora-vumo
scheme=x-scheme-handler/quillora-desktop
fail() { echo "package test: $*" >&2; exit 1; }
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive

# Never replace or remove an installation that was there before the test.
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
  fail "$pkg is already installed here; the test installs and removes it itself"
fi
[ -n "${QL_SNI_LOG:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "run me inside scripts/with-session"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qE ' (installed|config-files)$'; then
    "${apt[@]}" remove --purge "$pkg" >/dev/null || true
  fi
}
trap cleanup EXIT

# The session services are the private session's own; the package's Recommends stay out.
"${apt[@]}" install --no-install-recommends "$deb" >/dev/null
mapfile -t files < <(dpkg -L "$pkg" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
((${#files[@]})) || fail "dpkg -L lists no files"

# The entries name the installed binary; a fresh user gets the scheme from the installed entry.
grep -qx 'Exec=/usr/bin/quillora-vumo %u' /usr/share/applications/com.quillora.client.desktop \
  || fail "desktop entry does not start /usr/bin/quillora-vumo with the URL"
grep -q '^Exec=/usr/bin/quillora-vumo$' "$autostart" \
  || fail "autostart entry does not start /usr/bin/quillora-vumo"
grep -q '^TryExec=/usr/bin/quillora-vumo$' "$autostart" \
  || fail "autostart entry does not try /usr/bin/quillora-vumo"
[ ! -e "$XDG_CONFIG_HOME/mimeapps.list" ] || fail "the session is not fresh: $XDG_CONFIG_HOME/mimeapps.list"
handler=$(xdg-mime query default "$scheme")
[ "$handler" = com.quillora.client.desktop ] || fail "xdg-mime names '$handler' for $scheme"
# The desktop matches the window to its entry by this class (on Wayland by the app_id, the same).
wm_class=com.quillora.client
for entry in /usr/share/applications/com.quillora.client.desktop "$autostart"; do
  grep -qx "StartupWMClass=$wm_class" "$entry" || fail "$entry does not name the window class $wm_class"
done
for size in 32x32 128x128 256x256; do
  [ -f /usr/share/icons/hicolor/$size/apps/com.quillora.client.png ] || fail "no $size icon"
done

# GLib reads the installed autostart entry as a session does, and would start it.
/usr/bin/python3 -c 'import sys, gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio
try: Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError: sys.exit(1)' "$autostart" || fail "the session would not start $autostart"

run_log=$(mktemp)
# Starts the installed program; returns once its tray item has registered with the watcher.
start_program() {
  local before
  before=$(wc -l <"$QL_SNI_LOG" 2>/dev/null || echo 0)
  /usr/bin/quillora-vumo >"$run_log" 2>&1 &
  pids=($!)
  for _ in $(seq 600); do
    (($(wc -l <"$QL_SNI_LOG" 2>/dev/null || echo 0) > before)) && return 0
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$run_log" >&2; fail "the installed program ended at start"; }
    sleep 0.1
  done
  cat "$run_log" >&2; fail "no tray item appeared within 60 s"
}
stop_program() {
  kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
  pids=()
}
# The main window shows the front end's sign-in screen (its page is loaded and drawn).
sign_in_drawn() {
  /usr/bin/python3 "$here/main_window_sign_in.py" --running >/dev/null \
    || { cat "$run_log" >&2; fail "$1: the sign-in screen was not drawn"; }
}

# One start, signed out: the tray item registers and the sign-in window opens by itself.
start_program
sign_in_drawn "a signed-out start"
window=$(xdotool search --name '^quillora Vumo$' | head -n1 || true)
seen=$(xprop -id "$window" WM_CLASS 2>&1)
[ "$seen" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] \
  || fail "the main window's class is not $wm_class: $seen"

# A second start with a callback URL hands it over to the running one and ends with 0.
rc=0
timeout 60 /usr/bin/quillora-vumo 'quillora-desktop://auth/callback?code=package-test' >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { cat "$run_log" >&2; fail "the second start ended with $rc"; }
kill -0 "${pids[0]}" 2>/dev/null || { cat "$run_log" >&2; fail "the first instance ended on the hand-over"; }
stop_program

# An upgrade under a tray-only instance (signed in: no window, WebKit not mapped): asked for its
# window afterwards, it opens one from the module it started with.
upgraded=""
if [ -n "$other_deb" ]; then
  echo -n package-test-token | secret-tool store --label="package test" \
    service quillora-vumo username refresh-token
  start_program
  ! grep -q libwebkit2gtk "/proc/${pids[0]}/maps" || fail "a tray-only start mapped WebKit"
  ! grep -q libgtk-3 "/proc/${pids[0]}/maps" || fail "a tray-only start mapped GTK"
  # Its first request comes 10 s after its first snapshot: until then no HTTP stack either, and
  # no libsecret, which only reading the token needs.
  ! grep -q libcurl "/proc/${pids[0]}/maps" || fail "a start mapped libcurl before any request"
  ! grep -q libsecret "/proc/${pids[0]}/maps" || fail "a start mapped libsecret before any request"
  "${apt[@]}" install --no-install-recommends "$other_deb" >/dev/null
  upgraded=$(dpkg-query -W -f='${Version}' "$pkg")
  [ "$upgraded" = "$(dpkg-deb -f "$other_deb" Version)" ] || fail "$other_deb did not install"
  secret-tool clear service quillora-vumo username refresh-token  # so the page shows sign-in
  rc=0
  timeout 60 /usr/bin/quillora-vumo >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || { cat "$run_log" >&2; fail "the second start after the upgrade ended with $rc"; }
  sign_in_drawn "the window asked for after the upgrade"
  for module in gtk webview; do
    grep -q "quillora-vumo-$module.so (deleted)" "/proc/${pids[0]}/maps" \
      || fail "the running program did not load the $module module it started with"
  done
  for module in http secret; do
    if grep -q "quillora-vumo-$module.so" "/proc/${pids[0]}/maps"; then
      grep -q "quillora-vumo-$module.so (deleted)" "/proc/${pids[0]}/maps" \
        || fail "the running program did not load the $module module it started with"
    fi
  done
  ! grep -q "Failed to create window" "$run_log" || { cat "$run_log" >&2; fail "a window failed"; }
  stop_program
  upgraded=" upgraded it to $upgraded under a running instance,"
fi
rm -f "$run_log"

# Removal keeps the autostart entry (a conffile), which the session then skips: its TryExec is
# gone. Purging leaves no file of the package behind.
"${apt[@]}" remove "$pkg" >/dev/null
[ ! -e /usr/bin/quillora-vumo ] || fail "the program is still there after removal"
if [ -e "$autostart" ]; then
  try_exec=$(sed -n 's/^TryExec=//p' "$autostart")
  [ -n "$try_exec" ] && [ ! -x "$try_exec" ] || fail "after removal the session would still start $autostart"
fi
"${apt[@]}" purge "$pkg" >/dev/null
left=()
for f in "${files[@]}"; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed || fail "still listed by dpkg"
echo "package test: installed, started, handed a callback over,$upgraded removed and purged $(basename "$deb")"
