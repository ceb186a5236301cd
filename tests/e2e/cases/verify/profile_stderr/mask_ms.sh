# Runs the command and shows its standard error with the milliseconds as N: a loaded machine
# takes a millisecond or more, and the case is about where the lines go and how they read. The
# case empties PATH, hence the full paths.
"$@" 2>"$TMP/raw_err"
rc=$?
/bin/sed -E 's/=( *)[0-9]+ms/=\1Nms/g' "$TMP/raw_err" >&2
exit $rc
