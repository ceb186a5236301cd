#!/usr/bin/env bash
# system_memory.sh CORVANE [SIZES...]: batch `simulate -t` of a system on trails of each size
# (default 1000 10000 100000 entries), on two shapes: a two-leaf chain with one flag, each call
# followed by its return (system_chain2.tvn), and a three-leaf chain with a counter and flags on
# seeded random calls (system_chain3.tvn). Prints peak RSS, wall and user time per run, the bytes
# per trail entry between the smallest and largest size, and a checksum of each output so that
# two builds can be compared byte for byte.
set -eu
corvane=$1
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
here=$(cd "${0%/*}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1
python3 - "$work" "${sizes[@]}" <<'PY'
import random, sys
work, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
for n in sizes:
    with open(f"{work}/chain2.{n}.trail", "w") as f:
        f.write("top.ping\ntop.return\n" * (n // 2))
    rng = random.Random(61)
    with open(f"{work}/chain3.{n}.trail", "w") as f:
        for _ in range(n // 2):
            f.write(f"top.{rng.choice(['up', 'down'])}\ntop.return\n")
PY
for shape in chain2 chain3; do
  first= last=
  for n in "${sizes[@]}"; do
    /usr/bin/time -f '%M %e %U' -o "$work/time" \
      "$corvane" simulate -t "$work/$shape.$n.trail" "$here/system_$shape.tvn" >"$work/out" 2>"$work/err"
    read -r kb wall user <"$work/time"
    sum=$(cat "$work/out" "$work/err" | md5sum | cut -c1-12)
    echo "$shape $n entries: $((kb / 1024)) MB peak, $wall s wall, $user s user, output $sum"
    [ -n "$first" ] || first="$n $kb"
    last="$n $kb"
  done
  read -r n0 kb0 <<<"$first"
  read -r n1 kb1 <<<"$last"
  [ "$n1" -le "$n0" ] || echo "$shape: $(( (kb1 - kb0) * 1024 / (n1 - n0) )) bytes per entry"
done
