# Run from a JSON-lines case's `check`: the case's command once more with every turn's closure
# check on (same standard output, standard error and exit code as the case's own run?).
set -u
args=$(cat "$CASE/cmd")
eval "set -- $args"
in=/dev/null
[ -f "$CASE/stdin" ] && in="$CASE/stdin"
want=0
[ -f "$CASE/exit" ] && want=$(cat "$CASE/exit")
# The case's own output, up to the "--- check" line run_case.sh added (replies end with a LF).
sed '/^--- check$/,$d' "$TMP/out" >"$TMP/self.out"
env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 CRV_REPL_SELF_CHECK=1 "$TMP/bin/corvane" "$@" <"$in" \
  >"$TMP/sc.out" 2>"$TMP/sc.err"
code=$?
if cmp -s "$TMP/self.out" "$TMP/sc.out" && cmp -s "$TMP/err" "$TMP/sc.err" && [ "$code" = "$want" ]; then
  echo "self-check: same"
else
  echo "self-check: differs"
fi
