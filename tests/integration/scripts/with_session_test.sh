#!/usr/bin/env bash
# scripts/with-session stops, when its command ends, the very process that the session bus names
# as the keyring's owner. The bus's answer comes from a stand-in gdbus that names a sleeper of
# this test, so a misread pid leaves the sleeper running.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
sleep 300 &
sleeper=$!
trap 'kill $sleeper 2>/dev/null; rm -rf "$work"' EXIT

real=$(command -v gdbus)
cat >"$work/gdbus" <<STUB
#!/bin/sh
case " \$* " in
  *" -m org.freedesktop.DBus.GetConnectionUnixProcessID "*) echo "(uint32 $sleeper,)" ;;
  *) exec "$real" "\$@" ;;
esac
STUB
chmod +x "$work/gdbus"

PATH=$work:$PATH "$root/scripts/with-session" --no-display -- true || { echo "FAIL: with-session failed" >&2; exit 1; }
for _ in $(seq 100); do kill -0 $sleeper 2>/dev/null || break; sleep 0.05; done
if kill -0 $sleeper 2>/dev/null; then
  echo "FAIL: the process the bus named (pid $sleeper) still runs after the session ended" >&2
  exit 1
fi
echo "ok"
