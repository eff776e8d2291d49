#!/usr/bin/env bash
# Runs the README's test command on a plain Debian 12: makes a minimal Debian 12 root with
# debootstrap from this machine's Debian mirror, copies a clean clone of this checkout's HEAD
# into it, and runs the command there in a chroot with /proc, /sys and /dev mounted. Prints the
# time of each stage. Run by hand as root (not by CI); it downloads about 1.5 GB and takes most
# of an hour.
#   tests/e2e/fresh_debian.sh [command...]     (default: scripts/test)
# QL_FRESH_DIR: where the root is made (a new folder under /var/tmp); it is removed afterwards
# unless QL_FRESH_KEEP=1. QL_FRESH_REUSE=1 runs again in a root kept there (its packages, and
# its clone moved to this HEAD with its build folders), to go on after a failed stage without
# the long first steps.
# The root gets this machine's own certificate authorities (/usr/local/share/ca-certificates)
# and the variables that point programs at the store (NODE_EXTRA_CA_CERTS, ...): where a
# TLS-inspecting proxy stands between this machine and the registries, nothing reaches them
# without.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "fresh_debian: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
checkout=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$checkout" rev-parse HEAD)
((${#@})) || set -- scripts/test
suite=bookworm

# The mirrors this machine's apt is set up with, as apt itself reads its sources.
mirror_of() {
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' \
    | awk -v suite="$1" '$1 == suite { print $2; exit }'
}
mirror=$(mirror_of $suite)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian/

dir=${QL_FRESH_DIR:-$(mktemp -d /var/tmp/ql-fresh-debian.XXXXXX)}
root=$dir/root
mkdir -p "$dir"
stages=() run_start=$(date +%s)
timed() {  # name command...
  local name=$1 start rc=0
  shift
  echo "== $name"
  start=$(date +%s)
  # In the background so that set -e holds inside the stage's function.
  "$@" &
  wait $! || rc=$?
  stages+=("$(printf '%5ds  %s%s' $(($(date +%s) - start)) "$name" "$( ((rc)) && echo " (failed: $rc)")")")
  return $rc
}
finish() {
  local rc=$?
  echo "== fresh Debian $suite stage times"
  printf '%s\n' "${stages[@]}"
  printf '%5ds  total\n' $(($(date +%s) - run_start))
  if [ "${QL_FRESH_KEEP:-0}" = 1 ]; then echo "fresh_debian: root kept in $root"; else rm -rf "$dir"; fi
  echo "fresh_debian: $([ $rc = 0 ] && echo passed || echo "failed ($rc)")"
  exit $rc
}
trap finish EXIT

command -v debootstrap >/dev/null || timed "install debootstrap on this machine" \
  bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap'

make_root() {
  if [ "${QL_FRESH_REUSE:-0}" = 1 ] && [ -x "$root/bin/bash" ]; then
    echo "fresh_debian: reusing the root in $root"; return 0
  fi
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 \
    || { tail -n 20 "$dir/debootstrap.log" >&2; return 1; }
}
timed "debootstrap --variant=minbase $suite from $mirror" make_root

# What a Debian installer leaves that debootstrap does not: the release's updates and security
# sources (when this machine has them) and a hosts file.
setup_root() {
  local updates security
  updates=$(mirror_of $suite-updates) security=$(mirror_of $suite-security)
  {
    echo "deb $mirror $suite main"
    [ -z "$updates" ] || echo "deb $updates $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
  } >"$root/etc/apt/sources.list"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
  # A new root gets them when bootstrap installs ca-certificates; a reused one now.
  [ ! -x "$root/usr/sbin/update-ca-certificates" ] || chroot "$root" update-ca-certificates >/dev/null
  local clone=$root/root/quillora
  if [ "${QL_FRESH_REUSE:-0}" = 1 ] && [ -d "$clone/.git" ]; then
    git -C "$clone" fetch -q "$checkout" HEAD
  else
    rm -rf "$clone"
    git clone -q --no-local "$checkout" "$clone"
  fi
  git -C "$clone" checkout -q --detach "$commit"
}
timed "sources, hosts and a clean clone of $(git -C "$checkout" rev-parse --short HEAD)" setup_root

ca_vars=()
# QL_TEST_PORT and QL_FUZZ_SECONDS go in too: the chroot shares this machine's loopback, where
# another checkout's tests may hold the default port.
for var in NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE REQUESTS_CA_BUNDLE \
    QL_TEST_PORT QL_FUZZ_SECONDS; do
  if [ -n "${!var:-}" ]; then ca_vars+=("$var=${!var}"); fi
done
# A mount namespace of its own, so the mounts (and any network namespace a test mounts under
# /run/netns) go away with it, also when the run is interrupted. The root is bound onto itself:
# `ip netns exec` remounts / as a slave, and a plain directory is no mount point. /tmp is this
# machine's: Xvfb picks a free display by the lock files there, while the display's abstract
# socket is in the network namespace the chroot shares with this machine.
in_chroot() {
  unshare --mount --propagation private bash -euc '
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    mount --bind /tmp "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${@:2:$1}" \
      bash -c "cd /root/quillora && exec \"\$@\"" command "${@:$1+2}"' in_chroot "$root" \
    "${#ca_vars[@]}" "${ca_vars[@]}" "$@"
}
timed "$* (in the chroot)" in_chroot "$@"
