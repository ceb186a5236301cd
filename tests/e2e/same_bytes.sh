#!/usr/bin/env bash
# Run from a case's `check`: the case's command again with --threads 2 and 8 and with
# --no-compress, each line telling whether standard output, standard error and the exit code
# equal those of the case's own run (which runs with one thread and the default compression).
set -u
args=$(cat "$CASE/cmd")
eval "set -- $args"
envs=(CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1)
if [ -f "$CASE/env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -n "$line" ] && envs+=("$(eval "printf '%s' \"$line\"")")
  done < "$CASE/env"
fi
in=/dev/null
[ -f "$CASE/stdin" ] && in="$CASE/stdin"
# The case's own output, without the "--- check" line run_case.sh added before this check (cut by
# its bytes: an output without a final line feed shares its last line with it).
head -c -10 "$TMP/out" > "$TMP/same.out"
env "${envs[@]}" "$TMP/bin/corvane" "$@" <"$in" >/dev/null 2>&1
code=$?
for variant in "--threads 2" "--threads 8" "--no-compress" "--threads 8 --no-compress"; do
  # shellcheck disable=SC2086
  env "${envs[@]}" "$TMP/bin/corvane" $variant "$@" <"$in" >"$TMP/variant.out" 2>"$TMP/variant.err"
  vcode=$?
  if cmp -s "$TMP/same.out" "$TMP/variant.out" && cmp -s "$TMP/err" "$TMP/variant.err" &&
    [ "$code" = "$vcode" ]; then
    echo "$variant: same"
  else
    echo "$variant: differs"
  fi
done
