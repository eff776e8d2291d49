#!/usr/bin/env bash
# Wake-ups of the idle program: context switches (voluntary and not) of all its threads over a
# minute, signed in, with no window, against the backend stand-in on the compiled-in origin.
# Run inside the private session, from the tree:
#   scripts/with-session -- tests/bench/idle/idle_wakeups.sh [build-dir]
# QL_IDLE_SETTLE (s, default 20) passes before the count starts; QL_IDLE_SPAN (s, default 60);
# QL_IDLE_PROGRAM runs another build of the program against the same stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
settle=${QL_IDLE_SETTLE:-20}
span=${QL_IDLE_SPAN:-60}
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "run inside scripts/with-session" >&2; exit 2; }

origin=$(sed -n 's/^QL_BACKEND_ORIGIN:[A-Z]*=//p' "$build/CMakeCache.txt")
port=${origin##*:}
case "$origin" in http://127.0.0.1:*) ;; *) echo "needs a loopback origin, not '$origin'" >&2; exit 2 ;; esac

work=$(mktemp -d /tmp/ql-idle.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/backend-standin/ql-backend-standin" --port "$port" --log "$work/requests.jsonl" \
  --refresh-token idle-bench-refresh 2>"$work/standin.log" &
pids+=($!)
printf 'idle-bench-refresh' | secret-tool store --label="idle bench" \
  service quillora-vumo username refresh-token

"${QL_IDLE_PROGRAM:-$build/src/quillora-vumo}" >"$work/program.out" 2>"$work/program.err" &
program=$!
pids=("$program" "${pids[@]}")
sleep "$settle"
kill -0 "$program" 2>/dev/null || { echo "the program ended:" >&2; cat "$work/program.err" >&2; exit 1; }
grep -q '"/sensors/v1/activity"' "$work/requests.jsonl" 2>/dev/null ||
  echo "warning: no activity upload reached the stand-in (not signed in?)" >&2

# One line per thread: tid name voluntary nonvoluntary.
sample() {
  local task tid name v n
  for task in /proc/"$program"/task/*; do
    tid=${task##*/}
    name=$(cat "$task/comm" 2>/dev/null) || continue
    v=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$task/status" 2>/dev/null) || continue
    n=$(sed -n 's/^nonvoluntary_ctxt_switches:[[:space:]]*//p' "$task/status" 2>/dev/null) || continue
    printf '%s %s %s %s\n' "$tid" "${name// /_}" "$v" "$n"
  done
}

sample >"$work/before"
sleep "$span"
sample >"$work/after"

echo "context switches over ${span} s idle (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
awk 'NR == FNR { v[$1] = $3; n[$1] = $4; next }
     { dv = $3 - v[$1]; dn = $4 - n[$1]; tv += dv; tn += dn
       printf "  %-8s %-16s %6d voluntary %6d not\n", $1, $2, dv, dn }
     END { printf "  total %19d voluntary %6d not = %d\n", tv, tn, tv + tn }' \
  "$work/before" "$work/after"
