#pragma once
// The execution model, in one include, and the road through it for the code that executes
// models (interpreter, executor, searches, composition, replay).
//
// Build: `select_model` / `build_model_context` (build.h) give a `ModelContext` or a refusal
// (`lib::Error`); nothing here ends the process. Construction may run on any thread.
//
// Work on a context (context.h), one thread per copy; copying costs a reference count and the
// mutable words:
//   restore_model_state(ctx, words)          load a stored state (state.h)
//   ... run one trigger ...                  the interpreter's business, see below
//   capture_model_state(ctx, out)            the canonical successor, written into `out`
//   StateTable::insert(out)                  number it (or the search's own arena)
//
// What the interpreter reads and writes, all by index:
//   ctx.slot_vars(s)[i], core.slots[s].var_names[i]   variables of leaf instance s; a value
//                                                     `ModelValue::absent()` is not in the list
//   core.slot_var_index(s, name)                     the index of a variable, once, when compiling
//   ctx.port_states[p], ctx.port_vars(p)             a port's automaton state and its values
//   core.ports[p].automaton + iface_lts.h queries    what the port's protocol allows
//   core.slots[s].arms                               compiled handlers (guard_code, shared body)
//   core.defer_site(stmt.id), core.defer_bodies      deferred blocks by index
//   ctx.defer_queue, ctx.queues, ctx.pending[s]      run-time lists (save/load_slot_lists)
//   ctx.eval_caches, clear_eval_caches/clear_reply
// Expressions: `compile_expr(*core.pool, expr)` once, then `eval_expr` / `eval_bool` in an
// `EvalEnv{ctx, scopes, slot}` (eval.h); names are `TextId`s of `core.pool`.
// Per state checks: `check_range(ctx, 0)`, `check_invariant(ctx)` (checks.h).
// Value texts: `value_text(*core.pool, v)`, `event_label_text(...)` (value.h, checks.h).
// Services: port variables following events and the failing invariant's location
// (port_update.h, checks.h), trace event names (event_names.h), live names of a handler body
// (node_refs.h), the selection steps of the executor, replay and cascade (iteration.h).
#include "model/build.h"
#include "model/checks.h"
#include "model/core.h"
#include "model/eval.h"
#include "model/event_names.h"
#include "model/expr_code.h"
#include "model/iface_determinism.h"
#include "model/iface_lts.h"
#include "model/iteration.h"
#include "model/node_refs.h"
#include "model/port_update.h"
#include "model/state.h"
#include "model/stmt_program.h"
#include "model/text_pool.h"
#include "model/value.h"
#include "model/walkers.h"
