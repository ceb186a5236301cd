#!/usr/bin/env bash
# minimise_tool_test.sh LTSKIT_MINIMISE
# The .aut minimisation tool refuses what it cannot minimise, with a message and a non-zero exit:
# a file it cannot read, a text that is no .aut, an LTS whose initial state is not among its
# states, and bad options. Each case: the arguments, the expected exit code and standard error.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'des (5,1,2)\n(0,"a",1)\n' >"$dir/initial_beyond.aut"
printf 'des (2,0,2)\n' >"$dir/initial_at_count.aut"
printf 'des (0,0,0)\n' >"$dir/no_states.aut"
printf 'hello\n' >"$dir/not_aut.aut"
printf 'des (0,2,2)\n(0,"a",1)\n(1,"a",0)\n' >"$dir/good.aut"
usage='usage: ltskit_minimise [--mode strong|branching|both|none] [--threads N] FILE.aut | --generate KIND SIZE'

fail=0
# check NAME EXIT STDERR ARGS...
check() {
  local name=$1 want_exit=$2 want_err=$3
  shift 3
  "$tool" "$@" >"$dir/out" 2>"$dir/err"
  local code=$?
  if [ "$code" != "$want_exit" ] || [ "$(cat "$dir/err")" != "$want_err" ]; then
    echo "--- $name: exit $code (expected $want_exit), stderr:"
    cat "$dir/err"
    echo "--- expected stderr:"
    printf '%s\n' "$want_err"
    fail=1
  fi
}

check "initial state beyond the states" 1 \
  "ltskit_minimise: $dir/initial_beyond.aut: initial state 5 is not below the state count 2" \
  "$dir/initial_beyond.aut"
check "initial state equal to the state count" 1 \
  "ltskit_minimise: $dir/initial_at_count.aut: initial state 2 is not below the state count 2" \
  --mode strong "$dir/initial_at_count.aut"
check "no states" 1 \
  "ltskit_minimise: $dir/no_states.aut: initial state 0 is not below the state count 0" \
  "$dir/no_states.aut"
check "missing file" 1 \
  "ltskit_minimise: cannot read $dir/missing.aut: No such file or directory (os error 2)" \
  "$dir/missing.aut"
check "a folder" 1 "ltskit_minimise: cannot read $dir: Is a directory (os error 21)" "$dir"
check "not .aut text" 1 "ltskit_minimise: can't parse $dir/not_aut.aut as .aut" \
  "$dir/not_aut.aut"
check "unknown mode" 2 "ltskit_minimise: unknown --mode fast
$usage" --mode fast "$dir/good.aut"
check "mode without a value" 2 "ltskit_minimise: --mode needs a value
$usage" "$dir/good.aut" --mode
check "zero threads" 2 "ltskit_minimise: invalid --threads 0
$usage" --threads 0 "$dir/good.aut"
check "unknown option" 2 "ltskit_minimise: unknown option --fast
$usage" --fast "$dir/good.aut"
check "two files" 2 "ltskit_minimise: more than one file: $dir/good.aut and $dir/not_aut.aut
$usage" "$dir/good.aut" "$dir/not_aut.aut"
check "no file" 2 "ltskit_minimise: no file
$usage"
check "unknown kind to generate" 2 "ltskit_minimise: unknown --generate KIND spiral" \
  --generate spiral 5

# A good file still minimises: the two states that both step by "a" are one.
check "good file" 0 "" --mode strong "$dir/good.aut"
if ! grep -Eq '^strong +1 states +1 transitions ' "$dir/out"; then
  echo "--- good file: stdout:"
  cat "$dir/out"
  fail=1
fi
exit $fail
