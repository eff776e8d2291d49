#!/usr/bin/env bash
# Installs the Debian package on this machine, checks what a fresh user gets from it, starts the
# installed program once, and removes the package again. Needs root; run it inside
# scripts/with-session (fresh HOME, Xvfb, session bus, fake tray watcher).
#   tests/e2e/package_install.sh path/to/quillora-vumo_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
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
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'installed'; then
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
grep -q '^Exec=/usr/bin/quillora-vumo$' /etc/xdg/autostart/com.quillora.client.desktop \
  || fail "autostart entry does not start /usr/bin/quillora-vumo"
[ ! -e "$XDG_CONFIG_HOME/mimeapps.list" ] || fail "the session is not fresh: $XDG_CONFIG_HOME/mimeapps.list"
handler=$(xdg-mime query default "$scheme")
[ "$handler" = com.quillora.client.desktop ] || fail "xdg-mime names '$handler' for $scheme"
for size in 32x32 128x128 256x256; do
  [ -f /usr/share/icons/hicolor/$size/apps/com.quillora.client.png ] || fail "no $size icon"
done

# One start: the tray item registers with the session's watcher.
run_log=$(mktemp)
/usr/bin/quillora-vumo >"$run_log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  [ -s "$QL_SNI_LOG" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$run_log" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
[ -s "$QL_SNI_LOG" ] || { cat "$run_log" >&2; fail "no tray item appeared within 60 s"; }

# A second start with a callback URL hands it over to the running one and ends with 0.
rc=0
timeout 60 /usr/bin/quillora-vumo 'quillora-desktop://auth/callback?code=package-test' >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || { cat "$run_log" >&2; fail "the second start ended with $rc"; }
kill -0 "${pids[0]}" 2>/dev/null || { cat "$run_log" >&2; fail "the first instance ended on the hand-over"; }
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()
rm -f "$run_log"

# Removal (with the conffile in /etc, hence --purge) leaves no file of the package behind.
"${apt[@]}" remove --purge "$pkg" >/dev/null
left=()
for f in "${files[@]}"; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed || fail "still listed by dpkg"
echo "package test: installed, started, handed a callback over and removed $(basename "$deb")"
