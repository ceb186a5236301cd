#!/usr/bin/env bash
# Run from a case's `check`: one trail per line of the case's `rows` file ("MODEL LABEL ..."),
# replayed by `simulate -m MODEL` on the case's model.tvn; prints one line per trail: the labels
# of its "(trail ...)" lines, its standard error on one line, and its exit code. With the argument
# `first`, only the first line of its standard error (the verdict's error line).
set -u
lines=0
[ "${1:-}" = first ] && lines=1
while read -r model labels; do
  printf '%s\n' $labels >"$TMP/row.trail"
  env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" simulate -m "$model" \
    --trail "$TMP/row.trail" model.tvn >"$TMP/row.out" 2>"$TMP/row.err"
  code=$?
  shown=$(grep '^(trail' "$TMP/row.out" | grep -o '"[^"]*"' | tr -d '"' | tr '\n' ' ')
  [ "$lines" = 1 ] && sed -i '2,$d' "$TMP/row.err"
  echo "$model $labels: ${shown% }; $(tr '\n' ' ' <"$TMP/row.err" | sed 's/ $//'); exit $code"
done <rows
