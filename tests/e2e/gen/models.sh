#!/usr/bin/env bash
# Writes generated models for the end-to-end cases whose inputs are too large, or too regular,
# to check in:
#   models.sh nested KIND LEVELS OUT   KIND defer | blocking | guarded_on: LEVELS unclosed levels
#                                      around a statement with a syntax error
#   models.sh enum_line NAMES OUT      one enum on one line with NAMES members and one "é" in a
#                                      comment
#   models.sh import_chain FILES DIR   DIR/f1.tvn imports f2.tvn ... up to fFILES.tvn, whose
#                                      text has a syntax error
#   models.sh expr_groups GROUPS OPS OUT   GROUPS nested groups "( ... ) + x + x ..." of OPS
#                                          operators each
#   models.sh ask_calls CALLS OUT      system Top: leaf Asks asks a component without behaviour for
#                                      a bool CALLS times in one step and never reads the replies
set -euo pipefail
kind=$1
shift
case $kind in
nested)
  case $1 in
  defer) open='defer {' ;;
  blocking) open='blocking {' ;;
  guarded_on) open='[!running] on start: {' ;;
  *) echo "unknown kind $1" >&2; exit 2 ;;
  esac
  body=""
  for ((i = 0; i < $2; i++)); do body+=" $open"; done
  printf 'interface I { in void start(); behavior { on start: ; } }\ncomponent C {\n  provides I p;\n  behavior {\n    bool running = false;\n    on p.start: {%s\n      x = = 1;\n' "$body" >"$3"
  ;;
enum_line)
  {
    printf 'enum E { /* é */ m_0'
    for ((i = 1; i < $1; i++)); do printf ', m_%d' "$i"; done
    printf ' };\n'
  } >"$2"
  ;;
import_chain)
  mkdir -p "$2"
  for ((i = 1; i < $1; i++)); do
    printf 'import f%d.tvn;\nextern T%d $int$;\n' $((i + 1)) "$i" >"$2/f$i.tvn"
  done
  printf 'extern T $int$\n' >"$2/f$1.tvn"
  ;;
expr_groups)
  # Ten operators a line, so that the error shows a short line.
  tail=""
  for ((i = 0; i < $2; i++)); do
    tail+=" + x"
    ((i % 10 == 9)) && tail+=$'\n'
  done
  open=""
  close=""
  for ((g = 0; g < $1; g++)); do
    open+="("
    close+=")$tail"
  done
  printf 'interface I { in void e(); behavior { bool x = true; on e: { x = %sx%s; } } }\n' \
    "$open" "$close" >"$3"
  ;;
ask_calls)
  {
    printf '// A leaf asks a component without behaviour for a bool %d times in one step; it never\n' "$1"
    printf '// reads the replies, so after each reply both branches go on the same way.\n'
    printf 'interface IApi {\n  in void a();\n  behaviour { on a: {} }\n}\n'
    printf 'interface IQ {\n  in bool ask();\n  behaviour { on ask: reply(true); on ask: reply(false); }\n}\n'
    printf 'component Dev {\n  provides IQ q;\n}\n'
    printf 'component Asks {\n  provides IApi api;\n  requires IQ q;\n  behaviour { on api.a(): {'
    for ((i = 1; i <= $1; i++)); do printf ' bool x%d = q.ask();' "$i"; done
    printf ' } }\n}\n'
    printf 'component Top {\n  provides IApi o;\n  system { Asks a; Dev f; o <=> a.api; a.q <=> f.q; }\n}\n'
  } >"$2"
  ;;
*)
  echo "unknown model kind $kind" >&2
  exit 2
  ;;
esac
