#pragma once
// The simulator reads its text lines with the replay's s-expression reader.
#include "replay/sexpr.h"

namespace corvane::sim::detail {

using replay::kMaxSexprDepth;
using replay::parse_state_entries;
using replay::read_sexpr;
using replay::SExpr;
using replay::sexpr_list_texts;
using replay::sexpr_text;
using replay::SexprNode;
using replay::SexprReader;
using replay::StateVisitor;
using replay::visit_state_entries;

} // namespace corvane::sim::detail
