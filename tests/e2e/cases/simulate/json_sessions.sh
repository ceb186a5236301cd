#!/usr/bin/env bash
# Sourced by a case's `check`: `session MODEL LABEL ...` feeds the case's model.tvn to a JSON-lines
# session, one event request per label, and prints one line per reply after a header line: the
# reply's trail, status, ok and error.
session() {
  local model=$1
  shift
  : >"$TMP/requests"
  for label in "$@"; do
    printf '{"op":"event","event":"%s"}\n' "$label" >>"$TMP/requests"
  done
  echo "session $model: $*"
  "$TMP/bin/corvane" --output json simulate --repl -m "$model" model.tvn <"$TMP/requests" |
    sed 's/.*[}l],"trail":\(\[[^]]*\]\),"eligible":\[[^]]*\],"status":\("[a-z]*"\),"ok":\([a-z]*\),"error":\(.*\),"stderr":.*/  \1 \2 \3 \4/'
}
