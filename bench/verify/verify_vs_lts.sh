#!/usr/bin/env bash
# `verify` of a component against `lts --full-lts` of the same model: wall time and peak memory
# (/usr/bin/time -v), medians of RUNS runs taken in turn, at each thread count, pinned with
# taskset. `verify` runs twice: with the in-process compliance check (CRV_NATIVE_COMPLIANCE=1)
# and with a stand-in `ltscompare` on PATH that passes at once (its generation is the one the
# external check sees; the two .aut files it writes count too). Given two programs, every row is
# measured for both in one run, in turn, so that their figures are side by side.
# Usage: bench/verify/verify_vs_lts.sh CORVANE [BASELINE]   (RUNS=5, THREADS="1 8",
# MODELS="examples/counters/counters.tvn bench/search/five_counters.tvn"; CPUS_1=0, CPUS_8=0-7)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
new=${1:?usage: verify_vs_lts.sh CORVANE [BASELINE]}
old=${2:-}
runs=${RUNS:-5}
threads=${THREADS:-1 8}
models=${MODELS:-$root/examples/counters/counters.tvn $root/bench/search/five_counters.tvn}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools"
printf '#!/bin/sh\necho "result: true"\n' >"$tmp/tools/ltscompare"
chmod +x "$tmp/tools/ltscompare"

# One run: "seconds peak_kib" of the command, its output thrown away.
one() {
  local cpus=$1; shift
  /usr/bin/time -f "%e %M" -o "$tmp/time" taskset -c "$cpus" "$@" >/dev/null 2>"$tmp/err" ||
    { [ "$?" -gt 1 ] && { echo "failed: $* ($(head -c 300 "$tmp/err"))" >&2; exit 1; }; }
  tail -1 "$tmp/time"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "load before: $(uptime)"
printf '%-18s %3s %-9s %-15s %8s %8s %7s %7s\n' model thr program command wall_s peak_MB t/lts m/lts
for model in $models; do
  for t in $threads; do
    var=CPUS_$t
    cpus=${!var:-$([ "$t" = 1 ] && echo 0 || echo "0-$((t - 1))")}
    programs=(new)
    [ -n "$old" ] && programs+=(old)
    for p in "${programs[@]}"; do : >"$tmp/$p.lts"; : >"$tmp/$p.native"; : >"$tmp/$p.tool"; done
    for ((r = 0; r < runs; r++)); do
      for p in "${programs[@]}"; do
        bin=$new
        [ "$p" = old ] && bin=$old
        one "$cpus" "$bin" --threads "$t" lts --full-lts "$model" >>"$tmp/$p.lts"
        one "$cpus" env CRV_NATIVE_COMPLIANCE=1 "$bin" --threads "$t" verify "$model" >>"$tmp/$p.native"
        one "$cpus" env PATH="$tmp/tools:$PATH" TMPDIR="$tmp" "$bin" --threads "$t" verify "$model" \
          >>"$tmp/$p.tool"
      done
    done
    for p in "${programs[@]}"; do
      lts_s=$(cut -d' ' -f1 "$tmp/$p.lts" | median)
      lts_m=$(cut -d' ' -f2 "$tmp/$p.lts" | median)
      for c in lts native tool; do
        s=$(cut -d' ' -f1 "$tmp/$p.$c" | median)
        m=$(cut -d' ' -f2 "$tmp/$p.$c" | median)
        name=$([ "$c" = lts ] && echo "lts --full-lts" || echo "verify ($c)")
        label=$([ "$p" = new ] && echo "$(basename "$new")" || echo "baseline")
        printf '%-18s %3s %-9s %-15s %8.2f %8.0f %7.2f %7.2f\n' "$(basename "$model")" "$t" \
          "$label" "$name" "$s" "$(echo "$m / 1024" | bc -l)" "$(echo "$s / $lts_s" | bc -l)" \
          "$(echo "$m / $lts_m" | bc -l)"
      done
    done
  done
done
echo "load after: $(uptime)"
