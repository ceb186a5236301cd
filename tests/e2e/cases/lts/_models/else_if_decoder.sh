# A generated decoder: else-if chains of 10,000 arms, one per value of a code, in an interface's
# behaviour, a global function and a component's handler; written to the file named by $1.
# The code only ever takes the last three values (9997, 9998, 9999, then 9997 again): each step
# runs every chain to its end. Arms that do nothing have an empty then branch (no entry marker),
# so every marker of the model is reached.
out=$1
arms() { # arms VAR: the chain over VAR; the last three values move VAR on
  echo "      if ($1 == 0) ;"
  for k in $(seq 1 9996); do echo "      else if ($1 == $k) ;"; done
  echo "      else if ($1 == 9997) $1 = 9998;"
  echo "      else if ($1 == 9998) $1 = 9999;"
  echo "      else $1 = 9997;"
}
{
  echo "subint Code {0..9999};"
  echo
  echo "interface IDecode {"
  echo "  in void go();"
  echo "  behaviour {"
  echo "    Code s = 9997;"
  echo "    on go: {"
  arms s
  echo "    }"
  echo "  }"
  echo "}"
  echo
  echo "void advance() {"
  arms c
  echo "}"
  echo
  echo "component Decoder {"
  echo "  provides IDecode p;"
  echo "  behaviour {"
  echo "    Code c = 9997;"
  echo "    bool odd = false;"
  echo "    on p.go(): {"
  echo "      advance();"
  echo "      if (c == 0) ;"
  for k in $(seq 1 9997); do echo "      else if (c == $k) ;"; done
  echo "      else if (c == 9998) odd = !odd;"
  echo "      else odd = odd;"
  echo "    }"
  echo "  }"
  echo "}"
} >"$out"
