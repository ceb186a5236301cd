#pragma once
// The simulate text of a rendered trace: "(header ...)", the state lines, the half-arrow lines,
// "(trail ...)", "(labels ...)", "(eligible ...)" and the verdict texts, one line each. People,
// `trace`, `sim-judge` and stored goldens read it, so every byte is fixed. The line writers
// append to a text; the printers build one text and write it under one hold of the stream's
// lock, with every "(state" line's enum values in their short form.
#include "replay/records.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

// "(header ((path) name role) ...)".
void write_header_sexpr(std::string& out, const std::vector<replay::Lifeline>& header);
// Each line of a step by its kind; a state line through `state_sexpr_text`.
void write_step_lines(std::string& out, const std::vector<replay::StepLine>& lines);
// "(trail "a" "b")"; nothing for an empty list.
void write_trail_sexpr(std::string& out, const std::vector<std::string>& labels);
// "(labels "a" "b")"; "(labels )" for an empty list.
void write_labels_sexpr(std::string& out, const std::vector<std::string>& labels);
// "(eligible "a" "b")"; "(eligible)" for an empty list.
void write_eligible_sexpr(std::string& out, const std::vector<std::string>& labels);

// Some step of the trace reaches a verdict.
bool reaches_verdict(const replay::RenderedTrace& trace);
// Some step's trail holds "<deadlock>".
bool marks_deadlock(const replay::RenderedTrace& trace);
// The trace shows its start: its start state is not empty, it has no steps, or its first step
// reaches no verdict. Otherwise the start state line and the labels and eligible lines are left
// out (the verdict stands at the start).
bool shows_opening(const replay::RenderedTrace& trace);
// No step reaches a verdict and the trace has no closing texts: the last state is repeated at
// the end.
bool repeats_last_state(const replay::RenderedTrace& trace);

// One step: its verdict text, its lines, its state (unless its last line is a state), the verdict
// text again (unless its trail ends in "<invariant>"), its trail line.
void write_step_text(std::string& out, const replay::RenderedStep& step);
// The closing lines: the repeated last state, the labels line, the eligible line of `eligible`,
// then the closing texts.
void write_tail_text(std::string& out, const replay::RenderedTrace& trace,
                     const std::vector<std::string>& eligible);

// The output filter: `text` cut into lines at LF (a CR before the LF dropped, no empty line
// after a final LF), each "(state" line with its enum values shortened, every line ended by LF.
std::string filter_sim_text(std::string_view text);

// Writes `text` unchanged to `out` under one hold of its lock. 0, or the error number of a
// failed write.
int write_locked(std::string_view text, std::FILE* out);
// Writes `text` through the filter to `out` under one hold of its lock. 0, or the error number
// of a failed write (every line is attempted all the same).
int print_sim_text(std::string_view text, std::FILE* out = stdout);
int print_rendered_trace(const replay::RenderedTrace& trace, std::FILE* out = stdout);
int print_rendered_step(const replay::RenderedStep& step, std::FILE* out = stdout);
int print_rendered_tail(const replay::RenderedTrace& trace,
                        const std::vector<std::string>& eligible, std::FILE* out = stdout);

// What a turn-by-turn run prints once, at its first turn: the header line and, when the trace
// shows its start, the start state.
int print_opening(const replay::RenderedTrace& trace, std::FILE* out = stdout);
// The steps of `trace` from index `from` on (none when it has no more); the number of its steps,
// the index to go on from.
std::size_t print_steps_from(const replay::RenderedTrace& trace, std::size_t from,
                             std::FILE* out = stdout);

} // namespace corvane::sim
