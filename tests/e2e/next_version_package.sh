#!/usr/bin/env bash
# Builds the Debian package of the next patch version from a copy of this tree, for the package
# test's upgrade under a running program: the same program with another version in every
# place that names it (the web-view module checks it). Reuses the built front end.
#   tests/e2e/next_version_package.sh OUT_DIR      (prints the .deb's path last)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(sed -n 's/.*kVersion = "\([0-9]*\.[0-9]*\.[0-9]*\)";.*/\1/p' "$root/src/package/config.hpp")
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))

tree=$out/tree
rm -rf "$tree"
mkdir -p "$tree"
# The sources as they are now (committed or not), without build outputs; the front end's
# packages and a fetched Node.js are shared, not copied.
(cd "$root" && git ls-files -co --exclude-standard -z | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
  tar -xf - -C "$tree"
cp -r "$root/dist" "$tree/dist"
ln -s "$root/web/node_modules" "$tree/web/node_modules"
[ -d "$root/build-node" ] && ln -s "$root/build-node" "$tree/build-node"

# Every place that names the version.
grep -rlF "$version" "$tree/src" | xargs sed -i "s/$(sed 's/\./\\./g' <<<"$version")/$next/g"
sed -i "s/SemVer{$major, $minor, $patch,/SemVer{$major, $minor, $((patch + 1)),/" "$tree/src/package/config.hpp"
{
  printf 'quillora-vumo (%s) bookworm; urgency=medium\n\n  * Next patch version, for the package test.\n\n' "$next"
  printf ' -- quillora <desktop@quillora.example>  %s\n\n' "$(date -R)"
  cat "$root/packaging/debian/changelog"
} >"$tree/packaging/debian/changelog"
sed -i "0,/<release /s||<release version=\"$next\" date=\"$(date +%F)\"/>\n    <release |" \
  "$tree/packaging/com.quillora.client.metainfo.xml"

# Built where the package build of the tree itself is, so that with the cache's paths taken
# relative to the copy the objects of every unchanged file are cache hits.
if [ -n "${CCACHE_DIR:-}" ]; then export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1; fi
(cd "$tree" && QL_WEB_BUILT=1 scripts/package build-package | tail -n1 | sed "s|^|$tree/|")
