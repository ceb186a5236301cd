#!/usr/bin/env bash
# Run from a case's `check`: one trail per line of the case's `rows` file ("MODEL LABEL ..."),
# replayed by `simulate -m MODEL` on the case's model.tvn; prints the line, the exit code, the
# "(trail ...)" and "(eligible ...)" lines and standard error, each indented. A `row-options`
# file holds options every run takes (one line, as bash words); ROW_FLAG, the option that reads the
# trail (`--trail` unless set, `--check-trace` for the trace check).
set -u
options=()
[ -f row-options ] && read -r -a options <row-options
while read -r model labels; do
  printf '%s\n' $labels >"$TMP/row.trail"
  env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" simulate "${options[@]}" -m "$model" \
    "${ROW_FLAG:---trail}" "$TMP/row.trail" model.tvn >"$TMP/row.out" 2>"$TMP/row.err"
  echo "$model $labels: exit $?"
  grep -E '^\((trail|eligible)' "$TMP/row.out" | sed 's/^/  /'
  sed 's/^/  ! /' "$TMP/row.err"
done <rows
