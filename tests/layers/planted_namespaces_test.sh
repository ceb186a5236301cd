#!/usr/bin/env bash
# The namespace check finds a name where its qualifier does not lead: on a scratch copy of src/ it
# first passes, then one violation of each rule is planted, in each way of writing it, and each
# must be reported, while what the rules allow (a detail namespace beside its folder, an alias,
# forward declarations of another folder's classes, an anonymous namespace, a declaration of what
# a library defines, a specialization of a library's template, namespaces in comments and
# literals) is planted too and must not be.
#   planted_namespaces_test.sh <source root> <cmake>
set -euo pipefail
root=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -P "$root/cmake/CheckNamespaces.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi

# file | lines appended to it ("\n" between lines) | what the report must say (empty: nothing
# about the file). A file named planted_* is made by its plant.
plants=(
  'src/verify/run.cpp|namespace corvane::lts {}|src/verify/run.cpp: opens namespace corvane::lts, but src/verify is corvane::verify'
  'src/replay/walk/walker.cpp|namespace corvane::replay {}|src/replay/walk/walker.cpp: opens namespace corvane::replay, but src/replay/walk is corvane::replay::walk'
  'src/sim/detail/stray.h|  namespace corvane::sim {|src/sim/detail/stray.h: opens namespace corvane::sim, but src/sim/detail is corvane::sim::detail'
  'src/main.cpp|inline namespace corvane_v2 {}|src/main.cpp: opens namespace corvane_v2, but src is corvane'
  'src/lts/aut_read.cpp|namespace std {}|src/lts/aut_read.cpp: opens namespace std, but src/lts is corvane::lts'
  # However it is written: the brace on a line of its own, two on a line, a comment after the
  # keyword.
  'src/search/planted_brace.cpp|namespace corvane::lts\n{\n}|src/search/planted_brace.cpp: opens namespace corvane::lts, but src/search is corvane::search'
  'src/model/planted_pair.cpp|namespace corvane::model {} namespace corvane::exec {}|src/model/planted_pair.cpp: opens namespace corvane::exec, but src/model is corvane::model'
  'src/exec/planted_comment.cpp|namespace /* the model */ corvane::model {}|src/exec/planted_comment.cpp: opens namespace corvane::model, but src/exec is corvane::exec'
  'src/exec/planted_line_comment.cpp|namespace // the model\ncorvane::model {}|src/exec/planted_line_comment.cpp: opens namespace corvane::model, but src/exec is corvane::exec'
  # A subfolder's namespace from the parent folder, whole or nested; a detail namespace away
  # from its folder.
  'src/sim/planted_judge.cpp|namespace corvane::sim::judge {}|src/sim/planted_judge.cpp: opens namespace corvane::sim::judge, but src/sim is corvane::sim'
  'src/replay/planted_nested.cpp|namespace corvane::replay {\nnamespace walk {\nint planted();\n}\n}|src/replay/planted_nested.cpp: opens namespace corvane::replay::walk, but src/replay is corvane::replay'
  'src/replay/walk/planted_detail.cpp|namespace corvane::replay::detail {}|src/replay/walk/planted_detail.cpp: opens namespace corvane::replay::detail, but src/replay/walk is corvane::replay::walk'
  # A helper namespace inside the folder's, its detail or an anonymous one: its names would be
  # looked for in a folder that is not there.
  'src/lts/planted_helper.h|namespace corvane::lts {\nnamespace text {\ninline constexpr int planted = 1;\n}\n}|src/lts/planted_helper.h: opens namespace corvane::lts::text, but src/lts is corvane::lts'
  'src/sim/planted_helper.cpp|namespace corvane::sim::helpers {\nint planted();\n}|src/sim/planted_helper.cpp: opens namespace corvane::sim::helpers, but src/sim is corvane::sim'
  'src/compose/planted_helper.cpp|namespace corvane::compose::detail {\nnamespace steps {\nint planted();\n}\n}|src/compose/planted_helper.cpp: opens namespace corvane::compose::detail::steps, but src/compose is corvane::compose'
  'src/replay/cascade/planted_local.cpp|namespace corvane::replay::cascade::detail {\nnamespace {\nnamespace planted_local {\nint planted() { return 1; }\n}\n}\n}|src/replay/cascade/planted_local.cpp: opens namespace corvane::replay::cascade::detail::planted_local, but src/replay/cascade is corvane::replay::cascade'
  'src/sim/detail/planted_twice.h|namespace corvane::sim::detail::detail {}|src/sim/detail/planted_twice.h: opens namespace corvane::sim::detail::detail, but src/sim/detail is corvane::sim::detail'
  # A block that declares more than classes defined elsewhere.
  'src/verify/planted_forward.cpp|namespace corvane::lts {\nclass Lts;\nint planted();\n}|src/verify/planted_forward.cpp: opens namespace corvane::lts, but src/verify is corvane::verify'
  # Definitions at file scope, outside every namespace.
  'src/exec/step.cpp|int planted_global() { return 0; }|src/exec/step.cpp: defines "int planted_global() {...}" at file scope, outside every namespace'
  'src/lib/planted_global.h|#pragma once\ninline constexpr int planted_limit = 3;|src/lib/planted_global.h: defines "inline constexpr int planted_limit = 3" at file scope, outside every namespace'
  'src/cli/planted_alias.cpp|namespace planted = corvane::cli;|src/cli/planted_alias.cpp: defines "namespace planted = corvane::cli" at file scope, outside every namespace'
  'src/lib/planted_extern.cpp|extern "C" {\nint planted_c();\n}|src/lib/planted_extern.cpp: defines "extern {...}" at file scope, outside every namespace'
  # What the rules allow.
  # A definition with an initializer is no declaration, even after `extern`.
  'src/lib/planted_extern_init.cpp|extern int planted_x = 5;|src/lib/planted_extern_init.cpp: defines "extern int planted_x = 5" at file scope, outside every namespace'
  # Nested names are read outermost first, however their parts are split.
  'src/replay/walk/planted_parts.cpp|namespace corvane {\nnamespace replay {\nnamespace engine {\nint planted();\n}\n}\n}|src/replay/walk/planted_parts.cpp: opens namespace corvane::replay::engine, but src/replay/walk is corvane::replay::walk'
  # A header of any suffix is read.
  'src/search/planted_header.hpp|namespace corvane::lts {\nint planted();\n}|src/search/planted_header.hpp: opens namespace corvane::lts, but src/search is corvane::search'
  'src/exec/planted_source.cc|namespace corvane::model {\nint planted() { return 1; }\n}|src/exec/planted_source.cc: opens namespace corvane::model, but src/exec is corvane::exec'
  'src/lts/planted_detail.cpp|namespace corvane::lts::detail {}|'
  # The folder's namespace opened in parts, outer parts holding only the nested ones.
  'src/replay/walk/planted_split.cpp|namespace corvane::replay {\nnamespace walk {\nint planted();\n}\n}|'
  'src/replay/walk/planted_split.h|namespace corvane {\nnamespace replay {\nnamespace walk {\nnamespace detail {\nint planted();\n}\n}\n}\n}|'
  'src/lib/planted_extern_decl.cpp|extern int planted_x;|'
  'src/compose/planted_detail.cpp|namespace corvane::compose::detail {\nint planted();\n}|'
  'src/lts/planted_alias.cpp|namespace corvane::lts {\nnamespace r = corvane::replay;\n}|'
  'src/replay/planted_nested_forward.h|namespace corvane::replay {\nnamespace walk {\nstruct Planted;\n}\nint planted();\n}|'
  'src/replay/planted_forward.h|namespace corvane::replay::walk {\nstruct Planted;\nclass Other;\n}|'
  'src/exec/planted_anonymous.cpp|namespace {\nint planted() { return 1; }\n} // namespace|'
  'src/lib/planted_environ.cpp|extern char** environ;|'
  'src/lts/planted_hash.h|template <> struct std::hash<corvane::lts::Planted> {\n    int operator()(int) const;\n};|'
  'src/verify/planted_literal.cpp|namespace corvane::verify {\nconst char* planted = "namespace corvane::lts {"; // namespace corvane::lts {\n/* } namespace corvane::lts { */\n}|'
)
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || [[ $file == *stray* || $file == */planted_* ]] ||
    { echo "no file $file to plant in"; exit 1; }
  printf '%b\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with violations planted:\n%s\n' "$out"
  exit 1
fi
missed=0
for plant in "${plants[@]}"; do
  IFS='|' read -r file _ expected <<<"$plant"
  if [ -n "$expected" ]; then
    grep -qF -- "$expected" <<<"$out" || { echo "not reported: $expected"; missed=1; }
  elif grep -qF -- "$file:" <<<"$out"; then
    echo "reported though allowed: $file"
    missed=1
  fi
done
if [ $missed = 1 ]; then
  printf 'the report was:\n%s\n' "$out"
  exit 1
fi
echo "namespace check: every planted violation reported, nothing allowed reported"
