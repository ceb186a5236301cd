#!/usr/bin/env bash
# Run from a multi-leaf case's `check`: the case's command twice more, once as it stands and once
# with --threads 8, each with the case's own environment; each line tells whether standard output,
# standard error and the exit code equal those of the case's own run. A replay of a system through
# its leaves must not depend on hash order, scheduling or anything left over from an earlier run.
set -u
args=$(cat "$CASE/cmd")
eval "set -- $args"
envs=(CRV_NO_PANIC_LOG=1)
if [ -f "$CASE/env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -n "$line" ] && envs+=("$(eval "printf '%s' \"$line\"")")
  done <"$CASE/env"
fi
in=/dev/null
[ -f "$CASE/stdin" ] && in="$CASE/stdin"
want=0
[ -f "$CASE/exit" ] && want=$(cat "$CASE/exit")
# The case's own output, without the "--- check" line run_case.sh added before this check.
head -c -10 "$TMP/out" >"$TMP/same.out"
for variant in "again" "threads 8"; do
  opts=()
  [ "$variant" = "threads 8" ] && opts=(--threads 8)
  env CRV_NO_RUN_LOG=1 "${envs[@]}" "$TMP/bin/corvane" "${opts[@]}" "$@" <"$in" \
    >"$TMP/again.out" 2>"$TMP/again.err"
  code=$?
  if cmp -s "$TMP/same.out" "$TMP/again.out" && cmp -s "$TMP/err" "$TMP/again.err" &&
    [ "$code" = "$want" ]; then
    echo "$variant: same"
  else
    echo "$variant: differs"
  fi
done
# The run log of the case's command: its subcommand, exit code and captured text.
log="$TMP/last-run.log"
rm -f "$log"
env -u CRV_NO_RUN_LOG "${envs[@]}" CRV_RUN_LOG="$log" "$TMP/bin/corvane" "$@" <"$in" >/dev/null 2>&1
if [ -f "$log" ]; then
  awk 'NR == 2 || NR == 3 { print } NR >= 5 { if ($0 == "") exit; print }' "$log"
else
  echo "no run log"
fi
