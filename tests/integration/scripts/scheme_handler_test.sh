#!/usr/bin/env bash
# scripts/scheme-handler in a throwaway HOME: what xdg-mime answers and which program a callback
# URL starts after register, and what is left after unregister, for each earlier state.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
handler=$root/scripts/scheme-handler
scheme=x-scheme-handler/quillora-desktop
dev=quillora-vumo-dev.desktop
url='quillora-desktop://auth/callback?code=abc&state=1'
failures=0
fail() { echo "FAIL [$case_name] $*" >&2; failures=$((failures + 1)); }

# A fresh HOME; the program (at the given path below it) records the arguments it got.
fresh_home() {
  export HOME XDG_CONFIG_HOME XDG_DATA_HOME
  HOME=$(mktemp -d) XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  mkdir -p "$XDG_DATA_HOME/applications"
  program=$HOME/$1
  mkdir -p "$(dirname "$program")"
  printf '#!/bin/sh\necho "$#:$*" > "%s/args"\n' "$HOME" >"$program"
  chmod +x "$program"
}
other_entry() {
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %%u\nMimeType=%s;\n' "$scheme" \
    >"$XDG_DATA_HOME/applications/other.desktop"
}
choose_other() { other_entry; xdg-mime default other.desktop "$scheme"; }
query() { xdg-mime query default "$scheme"; }
launch() {
  rm -f "$HOME/args"
  /usr/bin/python3 -c 'import sys
from gi.repository import Gio
Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch_uris([sys.argv[2]], None)' "$1" "$url" \
    || fail "launching the entry failed"
  for _ in $(seq 100); do [ -s "$HOME/args" ] && break; sleep 0.05; done
  [ "$(cat "$HOME/args" 2>/dev/null)" = "1:$url" ] || fail "the program got '$(cat "$HOME/args" 2>/dev/null)'"
}

# case | program path under HOME | set-up | registrations | xdg-mime after register | after unregister
# xdg-mime reads only bare Exec paths: for a quoted one it names another handler (or none).
cases=(
  "no earlier choice|src/quillora-vumo|:|1|$dev|"
  "the user chose another handler|src/quillora-vumo|choose_other|1|$dev|other.desktop"
  "a second register after a run that did not clean up|src/quillora-vumo|choose_other|2|$dev|other.desktop"
  "another handler installed but never chosen|src/quillora-vumo|other_entry|1|$dev|other.desktop"
  "a path with a space, a dollar, quotes and a backslash|my \$1 \"x\" a\\b/quillora-vumo|:|1|-|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name path setup times registered expected <<<"$row"
  fresh_home "$path"
  $setup
  for _ in $(seq "$times"); do "$handler" register "$program" || fail "register failed"; done
  [ "$registered" = - ] || [ "$(query)" = "$registered" ] || fail "after register xdg-mime names '$(query)', not '$registered'"
  entry=$XDG_DATA_HOME/applications/$dev
  desktop-file-validate "$entry" || fail "entry does not validate"
  launch "$entry"
  "$handler" unregister || fail "unregister failed"
  [ ! -e "$entry" ] || fail "entry left behind"
  ! grep -q "=$dev" "$XDG_CONFIG_HOME/mimeapps.list" 2>/dev/null || fail "association left in mimeapps.list"
  [ "$(query)" = "$expected" ] || fail "after unregister xdg-mime names '$(query)', not '$expected'"
  rm -rf "$HOME"
done

# Programs that register refuses, writing nothing: case | path under HOME | change after set-up
refused=(
  "a program that is not executable|src/quillora-vumo|chmod -x"
  "a path with a percent sign, which GLib cannot read back|src 5%/quillora-vumo|:"
)
for row in "${refused[@]}"; do
  IFS='|' read -r case_name path change <<<"$row"
  fresh_home "$path"
  $change "$program"
  if "$handler" register "$program" 2>/dev/null; then fail "register accepted it"; fi
  [ -z "$(ls -A "$XDG_DATA_HOME/applications")" ] || fail "register wrote an entry"
  [ ! -e "$XDG_CONFIG_HOME/mimeapps.list" ] || fail "register chose a default"
  rm -rf "$HOME"
done

exit $((failures > 0))
