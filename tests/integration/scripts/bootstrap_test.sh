#!/usr/bin/env bash
# scripts/bootstrap counts a Debian package as installed by dpkg's status: one whose triggers
# another dpkg run is processing is installed, one with only its configuration left is not. A
# stand-in dpkg-query answers with the status under test; a stand-in apt-get records its calls.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

for row in "installed:install ok installed" "installed:install ok triggers-pending" \
    "installed:install ok triggers-awaited" "installed:hold ok installed" \
    "missing:deinstall ok config-files" "missing:install ok half-configured" "missing:"; do
  expect=${row%%:*} status=${row#*:}
  rm -rf "$work/bin" "$work/apt-calls"
  mkdir "$work/bin"
  printf '#!/bin/sh\n[ -n "%s" ] || exit 1\necho "%s"\n' "$status" "$status" >"$work/bin/dpkg-query"
  printf '#!/bin/sh\necho "$*" >>%s\n' "$work/apt-calls" >"$work/bin/apt-get"
  printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
  chmod +x "$work"/bin/*
  out=$(PATH=$work/bin:$PATH "$root/scripts/bootstrap" 2>&1) || { echo "FAIL ($status): $out" >&2; failed=1; continue; }
  if [ "$expect" = installed ] && [ -e "$work/apt-calls" ]; then
    echo "FAIL: '$status' counted as missing: apt-get $(head -n1 "$work/apt-calls")" >&2; failed=1
  elif [ "$expect" = missing ] && ! grep -q '^install' "$work/apt-calls" 2>/dev/null; then
    echo "FAIL: '$status' counted as installed" >&2; failed=1
  fi
done
((failed == 0)) && echo ok
exit $failed
