# Run from a check-trace case's `check`, after it defined `opening` (the header and start state
# lines), `round K` (the lines the K-th round prints) and `closing N` (the lines after N rounds),
# each as its DERIVATION.md derives them, and set `entries` (one round's golden entries), `rounds`
# and `model` (the model arguments): a golden of that many rounds in $TMP, checked with
# --check-trace against the derived text, and replayed in a batch run against the same text.
set -u
for ((k = 1; k <= rounds; k++)); do printf '%s\n' $entries; done >"$TMP/long.trail"
{
  opening
  for ((k = 1; k <= rounds; k++)); do round "$k"; done
  closing "$rounds"
} >"$TMP/derived.out"
# shellcheck disable=SC2086
"$TMP/bin/corvane" simulate --check-trace "$TMP/long.trail" $model >"$TMP/long.out" 2>"$TMP/long.err"
echo "check-trace of $rounds rounds: exit $?, $(cmp -s "$TMP/long.out" "$TMP/derived.out" && echo "as derived" || echo "differs"), $(wc -c <"$TMP/long.err") bytes on standard error"
# shellcheck disable=SC2086
"$TMP/bin/corvane" simulate -t "$TMP/long.trail" $model >"$TMP/batch.out" 2>"$TMP/batch.err"
echo "batch of $rounds rounds: exit $?, $(cmp -s "$TMP/batch.out" "$TMP/derived.out" && echo "as derived" || echo "differs")"
