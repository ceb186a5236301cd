#!/usr/bin/env bash
# check_readme.sh ROOT CORVANE
# Runs what the README shows, as written, so that it cannot drift from the program:
# - the set-up command builds the corvane target and then runs a command on a shipped example;
#   that last command runs here (the build itself is what the test suite has just done);
# - every tour block, an indented "$ corvane ARGS" line followed by lines of output, runs from the
#   source root; the lines shown must be the first lines the command prints (standard output and
#   standard error together), and a block's closing "(exit N)" line, when present, its exit code;
#   a block may set variables before the command ("$ CRV_X=1 corvane ARGS").
# Every command runs with a PATH of its own that holds only corvane, so that what the machine has
# installed (mCRL2's ltscompare above all) cannot change what the README shows, and with a home
# folder of its own (no XDG_STATE_HOME), so that what the tour writes there (the bug report's
# archive, the run logs) stays out of the tester's; the README writes that folder as "~", and so
# does the output it is compared with.
set -u
root=$1
corvane=$2
readme=$root/README.md
fail=0
bin=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$bin" "$home"' EXIT
ln -s "$(realpath "$corvane")" "$bin/corvane"
tilde='~'
# Runs `corvane ARGS` (after the words of `vars`) from the source root, the tour's way.
tour_run() {
  (cd "$root" && HOME=$home &&
    eval "env -u XDG_STATE_HOME HOME=\"$home\" PATH=\"$bin\" $1 \"$bin/corvane\" $2" 2>&1 </dev/null)
}

setup=$(grep -m1 -E '^    scripts/install-deps && ' "$readme")
want='    scripts/install-deps && CORVANE_TARGETS=corvane scripts/build && build/corvane '
if [ "${setup#"$want"}" = "$setup" ]; then
  echo "README: the first command does not read '${want# *}…': $setup"; fail=1
else
  args=${setup#"$want"}
  tour_run "" "$args" >/dev/null ||
    { echo "README: the first command's run fails: corvane $args"; fail=1; }
fi
grep -q -E '^    scripts/test$' "$readme" || { echo "README: no 'scripts/test' command"; fail=1; }

blocks=0
cmd=
vars=
expected=()
run_block() {
  [ -z "$cmd" ] && return
  blocks=$((blocks + 1))
  local want_code=
  local n=${#expected[@]}
  if [ "$n" -gt 0 ] && [[ ${expected[n-1]} =~ ^\(exit\ ([0-9]+)\)$ ]]; then
    want_code=${BASH_REMATCH[1]}
    unset 'expected[n-1]'
    n=$((n - 1))
  fi
  local out code
  out=$(tour_run "$vars" "$cmd")
  code=$?
  out=${out//"$home"/$tilde}
  local got
  got=$(printf '%s\n' "$out" | head -n "$n")
  local shown
  shown=$(printf '%s\n' "${expected[@]}")
  if [ "$n" -gt 0 ] && [ "$got" != "$shown" ]; then
    echo "README: '${vars}corvane $cmd' prints otherwise:"
    diff <(printf '%s\n' "$shown") <(printf '%s\n' "$got") | head -20
    fail=1
  fi
  if [ -n "$want_code" ] && [ "$code" != "$want_code" ]; then
    echo "README: '${vars}corvane $cmd' exits $code, the README says $want_code"; fail=1
  fi
  cmd=
  vars=
  expected=()
}
while IFS= read -r line || [ -n "$line" ]; do
  if [[ $line =~ ^\ \ \ \ \$\ (([A-Z_][A-Z0-9_]*=[^ ]*\ )*)corvane\ (.*)$ ]]; then
    run_block
    vars=${BASH_REMATCH[1]}
    cmd=${BASH_REMATCH[3]}
  elif [ -n "$cmd" ] && [[ $line == "    "* ]]; then
    expected+=("${line#    }")
  else
    run_block
  fi
done <"$readme"
run_block
[ "$blocks" -gt 0 ] || { echo "README: no tour block ('    \$ corvane …')"; fail=1; }
exit $fail
