#!/usr/bin/env bash
# empty_trail_sweep.sh CORVANE ROOT [JOBS]
# Every model under ROOT/examples and ROOT/tests that `verify` accepts: its empty trail replays
# (batch, exit 0), and both interactive modes start and end in order on an empty input. None of
# them may say that the replay could not render the model ("not yet rendered", "render
# bailed") or fail inside ("internal error", exit 101). A model whose shape the replay refuses as
# "not yet supported" (a system with outer-bound foreign provides) is counted apart: the replay
# cannot show it at all. Prints one line per failure and the number of models tried; exits 1 on
# any failure.
set -u
corvane=$1
root=$2
jobs=${3:-4}
export CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1

# One model file: every model in it that verify accepts.
sweep_file() {
  local file=$1 tmp name kind code
  tmp=$(mktemp -d)
  models=$("$corvane" parse --list-models "$file" 2>/dev/null) || { rm -rf "$tmp"; return 0; }
  while read -r name kind; do
    [ -n "$name" ] || continue
    timeout 60 "$corvane" verify -m "$name" "$file" >/dev/null 2>&1 </dev/null || continue
    echo "tried $name"
    for mode in batch repl json; do
      case $mode in
      batch) set -- simulate -m "$name" "$file" ;;
      repl) set -- simulate --repl -m "$name" "$file" ;;
      json) set -- --output json simulate --repl -m "$name" "$file" ;;
      esac
      timeout 60 "$corvane" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
      code=$?
      if [ "$code" = 2 ] && grep -q " not yet supported (" "$tmp/out" "$tmp/err"; then
        echo "refused $mode $name"
        continue
      fi
      if [ "$code" != 0 ] ||
        grep -q -e "not yet rendered" -e "render bailed" -e "internal error" "$tmp/out" "$tmp/err"; then
        echo "FAIL $mode $file -m $name: exit $code: $(grep -h -m1 -e . "$tmp/err" "$tmp/out" | head -c 300)"
      fi
    done
  done <<<"$models"
  rm -rf "$tmp"
}
export -f sweep_file
export corvane

results=$(find "$root/examples" "$root/tests" -name '*.tvn' -print0 | sort -z |
  xargs -0 -n 1 -P "$jobs" bash -c 'sweep_file "$1"' _)
tried=$(grep -c '^tried ' <<<"$results")
failures=$(grep '^FAIL ' <<<"$results")
echo "$tried models that verify accepts; $(grep -c '^refused ' <<<"$results") runs refused as not yet supported"
if [ -n "$failures" ]; then
  echo "$failures"
  exit 1
fi
[ "$tried" -gt 0 ] || { echo "no model found under $root"; exit 1; }
