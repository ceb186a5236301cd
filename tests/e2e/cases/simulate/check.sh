# Run from a case's `check`: the case's command once more with --threads 8 (same standard output,
# standard error and exit code as the case's own run?), then with the run log on, showing the
# log's subcommand, exit code and captured text, or that no log was written.
set -u
args=$(cat "$CASE/cmd")
eval "set -- $args"
in=/dev/null
[ -f "$CASE/stdin" ] && in="$CASE/stdin"
want=0
[ -f "$CASE/exit" ] && want=$(cat "$CASE/exit")
# The case's own output, without the "--- check" line run_case.sh added before this check (cut by
# its bytes: a JSON document without a final line feed shares its last line with it).
head -c -10 "$TMP/out" >"$TMP/same.out"
# Runs the command again with the variables or options before "--" added; prints "NAME: same" when
# standard output, standard error and exit code are those of the case's own run.
same_run() {
  local name=$1 vars=() opts=()
  shift
  while [ "$1" != "--" ]; do
    case $1 in *=*) vars+=("$1") ;; *) opts+=("$1") ;; esac
    shift
  done
  shift
  env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "${vars[@]}" "$TMP/bin/corvane" "${opts[@]}" "$@" \
    <"$in" >"$TMP/again.out" 2>"$TMP/again.err"
  local code=$?
  if cmp -s "$TMP/same.out" "$TMP/again.out" && cmp -s "$TMP/err" "$TMP/again.err" &&
    [ "$code" = "$want" ]; then
    echo "$name: same"
  else
    echo "$name: differs"
  fi
}
same_run "threads 8" --threads 8 -- "$@"
log="$TMP/last-run.log"
rm -f "$log"
env -u CRV_NO_RUN_LOG CRV_NO_PANIC_LOG=1 CRV_RUN_LOG="$log" "$TMP/bin/corvane" "$@" <"$in" \
  >/dev/null 2>&1
if [ -f "$log" ]; then
  # Header lines 2 and 3, then the captured text up to the empty line that opens the context.
  awk 'NR == 2 || NR == 3 { print } NR >= 5 { if ($0 == "") exit; print }' "$log"
else
  echo "no run log"
fi
# A JSON-lines session once more with every turn's closure check on.
case " $args " in
*" --check-trace "*) ;;
*" --repl "*" --output json "* | *" --output json "*" --repl "*)
  same_run self-check CRV_REPL_SELF_CHECK=1 -- "$@" ;;
esac
