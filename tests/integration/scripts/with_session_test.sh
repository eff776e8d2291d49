#!/usr/bin/env bash
# scripts/with-session as a desktop session is:
# - when its command ends it stops the very process that the session bus names as the keyring's
#   owner (the bus's answer comes from a stand-in gdbus that names a sleeper of this test, so a
#   misread pid leaves the sleeper running);
# - its X server never resets: what a client left on the root window is still there after that
#   client, and the session's own held client, have gone;
# - sessions started at once get displays of their own, also from another network namespace
#   that shares /tmp (as root).
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
sleeper="" failed=0
trap '[ -z "$sleeper" ] || kill $sleeper 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; failed=1; }

# -- the keyring's owner is stopped by its pid
sleep 300 &
sleeper=$!
real=$(command -v gdbus)
mkdir "$work/bin"
cat >"$work/bin/gdbus" <<STUB
#!/bin/sh
case " \$* " in
  *" -m org.freedesktop.DBus.GetConnectionUnixProcessID "*) echo "(uint32 $sleeper,)" ;;
  *) exec "$real" "\$@" ;;
esac
STUB
chmod +x "$work/bin/gdbus"
PATH=$work/bin:$PATH "$root/scripts/with-session" --no-display -- true || fail "with-session failed"
for _ in $(seq 100); do kill -0 $sleeper 2>/dev/null || break; sleep 0.05; done
if kill -0 $sleeper 2>/dev/null; then
  fail "the process the bus named (pid $sleeper) still runs after the session ended"
fi

# -- no reset when the last client leaves. The held client is the session's child beside this
# script: ended here by its pid, as if the window manager had crashed.
cat >"$work/no-reset.sh" <<'SCRIPT'
set -u
xprop -root -f _QL_MARK 8s -set _QL_MARK kept || { echo "cannot set a root property"; exit 1; }
held=$(ps -o pid=,comm= --ppid "$PPID" | awk '$2 == "xprop" { print $1 }')
[ -n "$held" ] || { echo "the session holds no X client"; exit 1; }
kill $held
for _ in $(seq 100); do kill -0 $held 2>/dev/null || break; sleep 0.05; done
sleep 0.5  # a resetting server resets now, with no client left
got=$(timeout 10 xprop -root _QL_MARK) || { echo "no client connects after the last one left"; exit 1; }
[ "$got" = '_QL_MARK(STRING) = "kept"' ] || { echo "the server reset: $got"; exit 1; }
SCRIPT
out=$("$root/scripts/with-session" --no-keyring -- bash "$work/no-reset.sh" 2>&1) || fail "$out"

# -- distinct displays for sessions at once
session_display() {  # out-file
  "$root/scripts/with-session" --no-keyring -- bash -c 'echo "$DISPLAY" >"$1"; sleep 3' _ "$1"
}
n=4
for i in $(seq $n); do session_display "$work/display-$i" & done
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  # Another network namespace has abstract sockets of its own; only /tmp is shared.
  unshare -n bash -c "$(declare -f session_display); root=$root; session_display $work/display-ns" &
fi
wait
displays=$(cat "$work"/display-* 2>/dev/null)
[ "$(wc -l <<<"$displays")" -ge $n ] || fail "not every session reported its display: $displays"
[ -z "$(sort <<<"$displays" | uniq -d)" ] || fail "sessions at once shared a display: $(echo $displays)"

((failed == 0)) && echo "ok"
exit $failed
