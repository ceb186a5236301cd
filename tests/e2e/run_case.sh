#!/usr/bin/env bash
# run_case.sh CORVANE CASE_DIR
# A case folder holds:
#   cmd       the arguments after the program name, as bash words (one line; may use $CASE, the
#             case folder, $TMP, a fresh scratch folder, and $ROOT, the source root)
#   stdin     optional standard input (else /dev/null)
#   env       optional lines NAME=VALUE added to the environment
#   wrap      optional bash words of a command that runs the program (one line, such as
#             `prlimit --as=200000000 --` to run it under a bound on its memory)
#   setup     optional bash script run in the case folder before the command (with $CASE, $TMP
#             and $ROOT), to generate large inputs into $TMP rather than check them in
#   check     optional bash script run in the case folder after the command (with $CASE, $TMP
#             and $ROOT); what it prints is compared after the command's standard output, behind
#             a line "--- check", to show files the command wrote
#   stdout    expected standard output (absent: must be empty)
#   stderr    expected standard error (absent: must be empty)
#   exit      expected exit code (absent: 0)
#   no-sanitizer  optional: the case is skipped (exit 77) in a sanitizer build
#   requires  optional bash script run in the case folder first (with $CASE, $TMP and $ROOT): the
#             case is skipped (exit 77) unless it succeeds, for a fault that only some hosts can
#             bring about (a limit that binds only an unprivileged user)
#   program   optional: runs this built tool instead of corvane, named by its path under the
#             build folder (such as bench/replay/replay_dump); a build without it skips the case
#             (exit 77)
# The command runs in the case folder; CRV_NO_RUN_LOG and CRV_NO_PANIC_LOG are set unless env
# overrides them. Every case says where its expectation came from: a DERIVATION.md (worked out by
# hand from the rules) or a RECORDED.md (recorded from the program, then checked by hand; it says
# what was checked). Set UPDATE_GOLDEN=1 to rewrite the expected files of the RECORDED.md cases
# from the actual run; every other case is compared as usual, never rewritten, and named on
# standard error.
# Before comparing, the output reads "<version>" for the program's version text, "<root>" for
# the source root, "<tmp>" for the scratch folder, and "<src>:<line>:<col>" for the program's own source locations (as internal
# errors show them), so that a new version or moved code does not touch the goldens.
# A case that runs longer than CORVANE_CASE_TIMEOUT seconds (default 60) fails.
set -u
corvane=$1
CASE=$2
# Every process costs a fork and an exec, and there are hundreds of cases: the script starts as
# few as it can (builtins over small tools).
here=${0%/*}
[ "$here" = "$0" ] && here=.
ROOT=$(cd "$here/../.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export CASE TMP ROOT
cd "$CASE" || exit 1
envs=(CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1)
if [ -f env ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -n "$line" ] && envs+=("$(eval "printf '%s' \"$line\"")")
  done < env
fi
if [ -f requires ] && ! bash requires >/dev/null 2>&1; then
  exit 77
fi
if [ -f setup ] && ! bash setup; then
  echo "--- setup failed"
  exit 1
fi
# The sanitizers reserve terabytes of address space at start, so a case that bounds the program's
# address space (a `no-sanitizer` file says so) cannot run under them.
if [ -f no-sanitizer ] && [ "${CORVANE_SANITIZED:-OFF}" = ON ]; then
  exit 77
fi
program=corvane
if [ -f program ]; then
  IFS= read -r tool <program || [ -n "$tool" ]
  corvane=${corvane%/*}/$tool
  program=${tool##*/}
  [ -x "$corvane" ] || exit 77
fi
IFS= read -r args <cmd || [ -n "$args" ]
in=/dev/null
[ -f stdin ] && in=stdin
wrap=()
if [ -f wrap ]; then
  IFS= read -r line <wrap || [ -n "$line" ]
  eval "wrap=($line)"
fi
eval "set -- $args"
# Tests see the program under its own name (corvane), as users do.
mkdir -p "$TMP/bin"
ln -s "$corvane" "$TMP/bin/$program"
timeout --kill-after=5 "${CORVANE_CASE_TIMEOUT:-60}" \
  env "${envs[@]}" "${wrap[@]}" "$TMP/bin/$program" "$@" <"$in" >"$TMP/out" 2>"$TMP/err"
code=$?
if [ "$code" = 124 ] || [ "$code" = 137 ]; then
  echo "--- timed out after ${CORVANE_CASE_TIMEOUT:-60} s"
  exit 1
fi
if [ -f check ]; then
  echo "--- check" >>"$TMP/out"
  bash check >>"$TMP/out" 2>&1
fi
# The version text the build was configured with (CORVANE_VERSION_TEXT, set by CMake).
version=${CORVANE_VERSION_TEXT:?the version text of the build}
# A text as an extended regular expression that matches only itself.
special='[][\\.*^$#+?(){}|]'
sed -E -i -e "s#${version//$special/\\&}#<version>#g" -e "s#${TMP//$special/\\&}#<tmp>#g" \
  -e "s#${ROOT//$special/\\&}#<root>#g" \
  -e 's#(^|[^A-Za-z0-9_./-])src/[A-Za-z0-9_./-]+\.(cpp|h):[0-9]+:[0-9]+#\1<src>:<line>:<col>#g' \
  "$TMP/out" "$TMP/err"
# Only a recorded case is rewritten from the binary. One worked out by hand is not: a difference
# there is a fault to look into, not a golden to refresh; nor is one that says neither, whose
# expectation nobody has vouched for yet.
if [ "${UPDATE_GOLDEN:-0}" = 1 ] && [ -f DERIVATION.md ]; then
  echo "--- UPDATE_GOLDEN: derived case left as it is: ${CASE##*/cases/}" >&2
elif [ "${UPDATE_GOLDEN:-0}" = 1 ] && [ ! -f RECORDED.md ]; then
  echo "--- UPDATE_GOLDEN: case without RECORDED.md left as it is: ${CASE##*/cases/}" >&2
elif [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
  if [ -s "$TMP/out" ]; then cp "$TMP/out" stdout; else rm -f stdout; fi
  if [ -s "$TMP/err" ]; then cp "$TMP/err" stderr; else rm -f stderr; fi
  if [ "$code" != 0 ]; then echo "$code" >exit; else rm -f exit; fi
  exit 0
fi
want_code=0
[ -f exit ] && read -r want_code <exit
fail=0
exp_out=/dev/null; [ -f stdout ] && exp_out=stdout
exp_err=/dev/null; [ -f stderr ] && exp_err=stderr
if ! cmp -s "$exp_out" "$TMP/out"; then
  echo "--- stdout differs:"; diff -u "$exp_out" "$TMP/out" | head -60; fail=1
fi
if ! cmp -s "$exp_err" "$TMP/err"; then
  echo "--- stderr differs:"; diff -u "$exp_err" "$TMP/err" | head -60; fail=1
fi
if [ "$code" != "$want_code" ]; then
  echo "--- exit code $code, expected $want_code"; fail=1
fi
exit $fail
