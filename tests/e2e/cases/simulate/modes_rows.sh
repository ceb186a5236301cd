#!/usr/bin/env bash
# Run from a case's `check`: one trail per line of the case's `rows` file ("MODEL LABEL ..."),
# replayed on the case's model.tvn in batch (`--trail`) and by the trace check (`--check-trace`),
# then sent to a JSON-lines session one request per label; prints, per trail, the exit code and
# standard error (one line) of the first two, and the errors of the session's refused requests.
set -u
while read -r model labels; do
  printf '%s\n' $labels >"$TMP/row.trail"
  echo "$model $labels:"
  for mode in --trail --check-trace; do
    env CRV_NO_RUN_LOG=1 CRV_NO_PANIC_LOG=1 "$TMP/bin/corvane" simulate -m "$model" \
      "$mode" "$TMP/row.trail" model.tvn >/dev/null 2>"$TMP/row.err"
    echo "  $mode: exit $?; $(tr '\n' ' ' <"$TMP/row.err" | sed 's/ $//')"
  done
  : >"$TMP/row.requests"
  for label in $labels; do
    printf '{"op":"event","event":"%s"}\n' "$label" >>"$TMP/row.requests"
  done
  refused=$(env CRV_NO_RUN_LOG=1 "$TMP/bin/corvane" --output json simulate --repl -m "$model" \
    model.tvn <"$TMP/row.requests" | grep -o '"ok":false,"error":"[^"]*"' |
    sed 's/"ok":false,"error":"\(.*\)"/\1/' | tr '\n' ';' | sed 's/;$//')
  echo "  json-lines refused: ${refused:-none}"
done <rows
