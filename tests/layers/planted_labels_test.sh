#!/usr/bin/env bash
# The label-literal check finds a text of the label table spelled outside src/lts: on a scratch
# copy of src/ it first passes, then texts are planted by each rule of the check (whole, as a
# prefix, as a suffix, as the start of one, as a fragment; in raw strings; after what could hide a
# literal), and tests of both modal events written out, each of which must be reported, and in
# places the check leaves alone (none may be).
#   planted_labels_test.sh <source root> <cmake>
set -euo pipefail
root=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -P "$root/cmake/CheckLabelLiterals.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi

# file | lines appended to it ("\n" between lines) | what the report must say (empty: nothing
# about this file)
plants=(
  'src/sim/session.cpp|bool planted(std::string_view l) { return l == "<second-reply>"; }|src/sim/session.cpp: "<second-reply>" spells the label "<second-reply>"'
  'src/replay/labels.cpp|bool planted(std::string_view l) { return l.starts_with("<defer:"); }|src/replay/labels.cpp: "<defer:" spells the label "<defer:"'
  'src/replay/walk/walker.cpp|const char* planted = "<match:flush>p.<flush>";|src/replay/walk/walker.cpp: "<match:flush>p.<flush>" spells the label'
  'src/exec/step.cpp|bool planted(std::string_view l) { return l.ends_with(".<flush>"); }|src/exec/step.cpp: ".<flush>" spells the label "<flush>"'
  'src/verify/checks.cpp|bool planted(std::string_view l) { return l.starts_with("<non-compliance"); }|src/verify/checks.cpp: "<non-compliance" spells the label "<non-compliance>"'
  # A label built in place, ending in a special label's text.
  'src/replay/enabled.cpp|const char* planted_flush = "x.<flush>";|src/replay/enabled.cpp: "x.<flush>" spells the label "<flush>"'
  'src/exec/program.cpp|std::string planted(std::string_view p) { return fmt::format("{}.<flush>", p); }|src/exec/program.cpp: "{}.<flush>" spells the label "<flush>"'
  # Texts without a "<": words by equality, prefixes, suffixes and fragments.
  'src/exec/session.cpp|bool planted(std::string_view l) { return l == "tau"; }|src/exec/session.cpp: "tau" spells the label "tau"'
  'src/search/bfs.cpp|const char* planted = "__queue_full__";|src/search/bfs.cpp: "__queue_full__" spells the label "__queue_full__"'
  'src/model/eval.cpp|bool planted(std::string_view e) { return e == "optional"; }|src/model/eval.cpp: "optional" spells the label "optional"'
  'src/exec/expand.cpp|const char* planted = "__qdrain__:{}.{}";|src/exec/expand.cpp: "__qdrain__:{}.{}" spells the label "__qdrain__:"'
  'src/search/trace_cover.cpp|bool planted(std::string_view l) { return l.starts_with("tag(x"); }|src/search/trace_cover.cpp: "tag(x" spells the label "tag("'
  'src/compose/compose.cpp|std::string planted(const std::string& p) { return p + ".optional"; }|src/compose/compose.cpp: ".optional" spells the label ".optional"'
  'src/compose/product_step.cpp|const char* planted = "sut.{}.inevitable";|src/compose/product_step.cpp: "sut.{}.inevitable" spells the label ".inevitable"'
  'src/verify/graph.cpp|const char* planted = "{}.qout.{}";|src/verify/graph.cpp: "{}.qout.{}" spells the label ".qout."'
  # Texts that begin a family of labels are read from their shape, whatever their constant's name.
  'src/verify/livelock.cpp|const char* planted = "__queue_full__{}";|src/verify/livelock.cpp: "__queue_full__{}" spells the label "__queue_full__"'
  'src/compose/flatten.cpp|bool planted(std::string_view l) { return l.starts_with("__defer_queue_full__:"); }|src/compose/flatten.cpp: "__defer_queue_full__:" spells the label "__defer_queue_full__"'
  # Both modal events tested by hand, over lines and either way round (\x7c: "|").
  'src/search/generate.cpp|bool planted(std::string_view e) {\n    return e != lts::text::optional &&\n           e != lts::text::inevitable;\n}|src/search/generate.cpp: a test of both modal events written out'
  'src/exec/behaviour.cpp|bool planted(const std::string* e) { return *e == text::inevitable \x7c\x7c *e == text::optional; }|src/exec/behaviour.cpp: a test of both modal events written out'
  # The reply word, bare and ending a port's reply label.
  'src/sim/trace_document.cpp|bool planted(std::string_view e) { return e == "return"; }|src/sim/trace_document.cpp: "return" spells the label "return"'
  'src/model/value.cpp|std::string planted(std::string_view p) { return fmt::format("{}.return", p); }|src/model/value.cpp: "{}.return" spells the label ".return"'
  # Raw strings are read; one with a delimiter cannot be, and is refused.
  'src/verify/report.cpp|const char* planted_raw = R"(<illegal>)";|src/verify/report.cpp: "<illegal>" spells the label "<illegal>"'
  'src/verify/run.cpp|const char* planted_raw = R"x(<illegal>)x";|src/verify/run.cpp: a raw string R"x(...: write R"(...)" so that it is read'
  # Whatever stands before a literal on its line: a ";", brackets, a quote in a character
  # literal or in a comment.
  'src/sim/text.cpp|const char* planted[] = {"a;b[", "<livelock>"};|src/sim/text.cpp: "<livelock>" spells the label "<livelock>"'
  'src/replay/verdicts.cpp|char planted_quote = '"'"'"'"'"'; const char* planted = "<deadlock>";|src/replay/verdicts.cpp: "<deadlock>" spells the label "<deadlock>"'
  'src/ltskit/minimise.cpp|/* a "quote */ const char* planted = "<range-error>";|src/ltskit/minimise.cpp: "<range-error>" spells the label "<range-error>"'
  'src/model/state.cpp|const auto planted = f(1'"'"'000, "<invariant>", 2'"'"'000);|src/model/state.cpp: "<invariant>" spells the label "<invariant>"'
  # Left alone: comments, messages, src/lts, the language's keywords in the front end and the
  # bug report.
  'src/model/core.h|// A comment may name "<illegal>" and "<defer:".\n/* and "tau",\n   "__queue_full__" */|'
  'src/search/walk.cpp|const char* planted = "a <deadlock> inside a message";|'
  'src/exec/enumerate.cpp|const char* planted = "fires pre-call -> tau";|'
  'src/lts/labels.cpp|const char* planted = "<livelock>";|'
  'src/frontend/syntax/parser.cpp|const char* planted_keyword = "optional";|'
  'src/report/anonymize.cpp|const char* planted_keyword = "inevitable";|'
  'src/frontend/check/function_checks.cpp|const char* planted_keyword = "return";|'
  # A whole label put together around a placeholder.
  'src/replay/enabled.cpp|std::string planted_marker(std::string_view n) { return fmt::format("<{}>", n); }|src/replay/enabled.cpp: "<{}>" builds a label by hand'
  'src/verify/report.cpp|const char* planted_closing = "<{}>\\n";|src/verify/report.cpp: "<{}>\n" builds a label by hand'
  # Rows however they are written: a digit in the name, the specifiers in either order.
  'src/lts/label_rows.h|struct planted_rows {\n    inline static constexpr std::string_view q2_planted = "<q2-planted>";\n    static inline constexpr std::string_view planted3 = "__planted3__:";\n};|'
  'src/sim/session.cpp|const char* planted_q2 = "<q2-planted>";|src/sim/session.cpp: "<q2-planted>" spells the label "<q2-planted>"'
  'src/exec/step.cpp|const char* planted_p3 = "__planted3__:{}";|src/exec/step.cpp: "__planted3__:{}" spells the label "__planted3__:"'
  # Naming both modal words is no test of them.
  'src/model/walkers.cpp|std::string_view planted(bool o) { return o ? lts::text::optional : lts::text::inevitable; }|'
)
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || { echo "no file $file to plant in"; exit 1; }
  printf '%b\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with labels planted:\n%s\n' "$out"
  exit 1
fi
failed=0
for plant in "${plants[@]}"; do
  IFS='|' read -r file _ expected <<<"$plant"
  if [ -n "$expected" ] && ! grep -qF -- "$expected" <<<"$out"; then
    echo "not reported: $expected"
    failed=1
  elif [ -z "$expected" ] && grep -qF -- "$file" <<<"$out"; then
    echo "reported, but left alone by design: $file"
    failed=1
  fi
done
if [ $failed = 1 ]; then
  printf 'the report was:\n%s\n' "$out"
  exit 1
fi
# A text constant of the table that the check cannot read stops it, rather than leave the label
# unprotected.
for f in $(printf '%s\n' "${plants[@]}" | cut -d'|' -f1 | sort -u); do
  cp "$root/$f" "$scratch/$f"
done
printf 'struct planted_unread {\n    static constexpr const char* planted = "<planted>";\n};\n' \
  >>"$scratch/src/lts/label_rows.h"
if out=$(check) || ! grep -qF 'cannot read' <<<"$out" ||
   ! grep -qF 'static constexpr const char* planted = "<planted>";' <<<"$out"; then
  printf 'a text row the check cannot read is not refused:\n%s\n' "$out"
  exit 1
fi
echo "planted ${#plants[@]}, each reported or left alone as it should be; an unread row refused"
