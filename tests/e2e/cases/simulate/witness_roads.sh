#!/usr/bin/env bash
# Run from a case's `check` with the model options of its `cmd` (`-m MODEL` and any others): the
# case's trail.txt on the two other roads, `--check-trace` (its exit code, whether its standard
# output is the batch run's, and its standard error) and a JSON-lines session fed one request per
# label, the claim included (per reply: its trail, status, ok and error). TRAIL names another
# trail file of the case.
set -u
trail=${TRAIL:-trail.txt}
env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" simulate "$@" --trail "$trail" \
  model.tvn >"$TMP/batch.out" 2>/dev/null
env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" simulate "$@" --check-trace "$trail" \
  model.tvn >"$TMP/ct.out" 2>"$TMP/ct.err"
echo "--check-trace: exit $?, $(cmp -s "$TMP/ct.out" "$TMP/batch.out" && echo "the batch output" || echo "differs")"
sed 's/^/  ! /' "$TMP/ct.err"
grep -v '^\s*$' "$trail" | sed 's/.*/{"op":"event","event":"&"}/' >"$TMP/requests"
echo "json-lines session, label by label:"
env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" --output json simulate --repl "$@" \
  model.tvn <"$TMP/requests" 2>/dev/null |
  sed 's/.*[}l],"trail":\(\[[^]]*\]\),"eligible":\[[^]]*\],"status":\("[a-z]*"\),"ok":\([a-z]*\),"error":\(.*\),"stderr":.*/  \1 \2 \3 \4/'
