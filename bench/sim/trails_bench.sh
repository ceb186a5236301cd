#!/usr/bin/env bash
# trails_bench.sh CORVANE [N]: N seeded random trails (1 to 50 events, each call with its reply)
# of the counters example, each replayed by `simulate -t`, with 1, 2 and 4 processes at a time.
# Prints the mean wall time per run of each round and of `parse` on the same file, and whether
# every output is byte-identical across the rounds.
set -eu
corvane=$1
n=${2:-10000}
root=$(cd "${0%/*}/../.." && pwd)
model=$root/examples/counters/counters.tvn
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1
python3 - "$work" "$n" <<'PY'
import random, sys
work, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(38)
events = ["up_a", "down_a", "up_b", "down_b", "up_c", "down_c", "up_d", "down_d"]
for i in range(n):
    with open(f"{work}/t{i}.trail", "w") as f:
        for _ in range(rng.randint(1, 25)):
            f.write(f"counters.{rng.choice(events)}\ncounters.return\n")
PY
now() { date +%s.%N; }
for p in 1 2 4; do
  mkdir -p "$work/out$p"
  start=$(now)
  seq 0 $((n - 1)) | xargs -P "$p" -I{} sh -c \
    "\"$corvane\" simulate -t \"$work/t{}.trail\" \"$model\" >\"$work/out$p/{}\" 2>&1; echo \$? >>\"$work/out$p/{}\""
  end=$(now)
  echo "processes $p: $(echo "($end - $start) / $n * $p" | bc -l | cut -c1-6) s per run"
done
start=$(now)
for i in $(seq 1 "$n"); do "$corvane" parse "$model" >/dev/null; done
end=$(now)
echo "parse: $(echo "($end - $start) / $n" | bc -l | cut -c1-6) s per run"
if diff -rq "$work/out1" "$work/out2" >/dev/null && diff -rq "$work/out1" "$work/out4" >/dev/null; then
  echo "outputs: byte-identical"
else
  echo "outputs: differ"
fi
