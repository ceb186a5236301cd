/*
 * Turns a fixture's script lines into a textual trace of what the interpreter enumerates. The
 * constructor builds the model and records the initial state as S0; `run` then feeds each script
 * line to `step`, which restores a recorded state, calls `enumerate_successors` and prints the
 * appended transitions before the outcomes. The steps share `transitions_` and `next_id_`, so the
 * ids in the dump depend on the order of the steps. `seen_` and `known_` grow together: the index
 * of a state in both is its S number, while its `id` is its node number in the transitions.
 */
#include "exec/support/harness.h"

#include "load/loader.h"
#include "lts/label_chain.h"
#include "exec/behaviour.h"
#include "model/build.h"
#include "model/eval.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::exec::testing {

namespace {

// Strips spaces at both ends and carriage returns at the end, so a fixture with CRLF line ends
// gives the same keys and values. Tabs stay. An all-blank string is emptied by the first loop and
// comes back as "".
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Writes the 0x1f byte as the four visible characters \x1f, which keeps the dump printable; all
// other characters pass unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c == '\x1f')
            out += "\\x1f";
        else
            out += c;
    return out;
}

// Prints only the last path component, so the dump doesn't depend on the directory of the
// checkout: "a/b/m.tvn" at 3, 5 becomes "m.tvn:3:5". Without a slash `rfind` gives npos, and npos
// + 1 wraps to 0, which keeps the whole name.
std::string loc_text(const std::optional<frontend::syntax::SrcLoc>& loc) {
    if (!loc)
        return "-";
    std::string file = loc->file.substr(loc->file.rfind('/') + 1);
    return fmt::format("{}:{}:{}", file, loc->line, loc->col);
}

std::string label_list(std::span<const lts::LabelId> labels) {
    std::string s = "[";
    for (std::size_t i = 0; i < labels.size(); ++i)
        s += (i ? ", " : "") + std::string(lts::label_text(labels[i]));
    return s + "]";
}

} // namespace

// Splits at the first '='. Without one, `substr(0, npos)` makes the whole text the name, which is
// how the plain switches arrive.
void apply_option(ExecOptions& options, const std::string& text) {
    const auto eq = text.find('=');
    const std::string name = text.substr(0, eq);
    // Evaluated only in the branches that need a number. `std::stoull` throws when the text after
    // '=' doesn't start with a number.
    auto number = [&] { return std::stoull(text.substr(eq + 1)); };
    if (name == "step-budget")
        options.step_budget = number();
    else if (name == "cross-step-dedup")
        options.cross_step_dedup = true;
    else if (name == "no-lazy-prune")
        options.lazy_prune = false;
    else if (name == "native-compliance")
        options.native_compliance = true;
    else if (name == "traced-state")
        options.traced_state = number();
    else if (name == "enumeration-profile")
        options.enumeration_profile = true;
    else if (name == "try-profile")
        options.try_profile = true;
    else if (name == "dispatch-profile")
        options.dispatch_profile = true;
    else if (name == "bail-reasons")
        options.bail_reasons = true;
    else if (name == "bail-audit")
        options.bail_audit = true;
    else if (name == "recorder-trace")
        options.recorder_trace = true;
    else if (name == "no-provides-cache")
        options.provides_cache = false;
    else
        throw std::runtime_error("unknown option " + text);
}

ExecOptions exec_option(const std::string& name) {
    ExecOptions options;
    apply_option(options, name);
    return options;
}

// Load and build failures end up in `error_` and leave `session_` empty. Exceptions from a
// malformed number or an unknown option leave the constructor instead. `exec_options` is a
// by-value copy, so the fixture's own switches change this harness alone.
ExpansionHarness::ExpansionHarness(const std::string& path, ExecOptions exec_options) {
    std::ifstream in(path);
    std::string model_name;
    load::LoadOptions options;
    options.model_path = path;
    std::uint64_t q = 3, qd = 2, qe = 1;
    bool exact = false;
    model::BuildOptions build;
    for (std::string line; std::getline(in, line);) {
        // The directives may stand anywhere in the fixture, since the whole file is scanned and
        // other lines are passed over.
        if (!line.starts_with("//!"))
            continue;
        std::string body = trim(line.substr(3));
        // Only the first colon separates key and value, so a value may hold further colons. A
        // directive without one, such as "skip-checks", becomes a key with an empty value. Keys
        // that match no branch are ignored.
        auto colon = body.find(':');
        std::string key = trim(body.substr(0, colon));
        std::string value = colon == std::string::npos ? "" : trim(body.substr(colon + 1));
        if (key == "model")
            model_name = value;
        else if (key == "queue-size")
            q = std::stoull(value);
        else if (key == "queue-size-defer")
            qd = std::stoull(value);
        else if (key == "queue-size-external")
            qe = std::stoull(value);
        else if (key == "skip-checks")
            options.skip_checks = true;
        else if (key == "exact-states")
            exact = true;
        else if (key == "reach-markers")
            build.reach_markers = true;
        else if (key == "option")
            apply_option(exec_options, value);
        else if (key == "step")
            script_.push_back(value);
    }
    // Loading waits until the scan is over because `skip-checks` may come on any line.
    auto loaded = load::load_model(options);
    if (!loaded) {
        error_ = "load: " + loaded.error().message;
        return;
    }
    if (model_name.empty())
        model_name = load::default_model_name(*loaded, path).value_or("");
    auto built = model::build_model_context(loaded->file, model_name, build);
    if (!built) {
        error_ = "build: " + built.error().message;
        return;
    }
    ctx_ = std::move(built).value();
    ctx_.queue_size = q;
    ctx_.queue_size_defer = qd;
    ctx_.queue_size_external = qe;
    model::reset_queues(ctx_);
    session_.emplace(compile_exec_program(ctx_.core), exec_options, report_);
    // Must precede the capture of S0 below, so that the initial state is recorded under the same
    // setting as its successors.
    session_->exact_states = exact;
    // S0 takes id 0, which is why `next_id_` starts at 1. It goes into `seen_` and `known_` as the
    // first entry of each, which starts their common numbering.
    Known init{0, session_->capture(ctx_), model::save_slot_lists(ctx_)};
    seen_.insert(init.record.words);
    out_ += "S0: " + describe(init.record.words) + "\n";
    known_.push_back(std::move(init));
}

// A failed load returns here, before `step` could dereference the empty `session_`.
std::string ExpansionHarness::run() {
    if (!error_.empty())
        return error_ + "\n";
    for (const std::string& s : script_)
        step(s);
    return out_;
}

// Skips the first character and reads the rest as an index into `known_`: "S2" gives 2. The
// reference lasts only until `known_` grows.
const ExpansionHarness::Known& ExpansionHarness::state_named(const std::string& name) {
    const std::size_t k = std::stoull(name.substr(1));
    if (k >= known_.size())
        throw std::runtime_error("no state " + name);
    return known_[k];
}

// `mark` is the size of `transitions_` taken before some work, so this prints just what that work
// appended.
void ExpansionHarness::print_from(std::size_t mark) {
    for (std::size_t i = mark; i < transitions_.size(); ++i) {
        const lts::Transition& t = transitions_[i];
        out_ += fmt::format("{} -{}-> {}\n", t.source, lts::label_text(t.label), t.target);
    }
}

// The insert yields the state's index and whether it is new. A known state returns its recorded id
// and consumes no number; a new one takes `next_id_`. The push into `known_` has to accompany each
// successful insert, or the indexes of the two containers drift apart.
std::uint64_t ExpansionHarness::intern_successor(const Outcomes& out, std::size_t i, bool& fresh) {
    auto [n, is_new] = seen_.insert(out.state(i));
    fresh = is_new;
    if (!is_new)
        return known_[n].id;
    // Copies the words out of `out`, because `step` passes the same `Outcomes` object to the
    // enumeration of the next arm.
    Known k{next_id_++, model::StateRecord{{out.state(i).begin(), out.state(i).end()}},
            out.slot_lists(i)};
    known_.push_back(std::move(k));
    return known_.back().id;
}

// Completes each outcome with closing labels and a numbered successor. `reply_port` and `event`
// are given together for a provides step and are both absent for a drain or a deferred block,
// where an outcome without a verdict gets an empty chain.
void ExpansionHarness::print_outcomes(const Outcomes& out, std::size_t,
                                      std::optional<TextId> reply_port,
                                      std::optional<TextId> event) {
    const model::TextPool& pool = *ctx_.core->pool;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Outcomes::Record& r = out[i];
        out_ += fmt::format("outcome {}: end={} labels={} verdict={} reply={} replied={}\n", i,
                            r.state_id, label_list(out.labels(i)),
                            r.verdict ? escaped(verdict_text(*r.verdict)) : std::string("-"),
                            r.reply_value ? model::value_debug_text(pool, *r.reply_value)
                                          : std::string("-"),
                            r.replied ? "true" : "false");
        // A small completion: the verdict's chain, or the closing label to the successor.
        std::vector<lts::LabelId> chain;
        if (r.verdict) {
            // Text form first, as the run record holds it, then the labels it stands for.
            append_verdict_labels(chain, *r.verdict);
        } else if (reply_port) {
            // Dereferencing `event` relies on the caller passing it whenever it passes
            // `reply_port`.
            const std::string type =
                event_reply_type(ctx_, *ctx_.core->find_port(*reply_port), *event);
            // An interface model replies with the bare text ("return"), as it names its events.
            auto reply = [&](const ModelValue& v) {
                // For an interface the text up to the first '.' is cut, so "p.return" becomes
                // "return". A label without a dot stays whole, as npos + 1 is 0.
                const lts::LabelId l = session_->program().reply_label(*reply_port, v);
                if (!ctx_.core->is_interface)
                    return l;
                const std::string_view text = lts::label_text(l);
                return lts::intern_label(text.substr(text.find('.') + 1));
            };
            // An explicit reply without a value is labelled with a default `ModelValue`. Without a
            // reply, a void event still closes with that default reply, and an event of another
            // type gets the missing-reply label.
            if (r.replied)
                chain.push_back(reply(r.reply_value.value_or(ModelValue())));
            else if (type == "void")
                chain.push_back(reply(ModelValue()));
            else
                chain.push_back(lts::known_label::missing_reply);
        }
        const std::size_t mark = transitions_.size();
        // An error chain leads to no successor state, so nothing is interned and 0 is passed as
        // the target.
        if (lts::has_error_label(chain)) {
            lts::rewrite_special_labels(transitions_, next_id_, r.state_id, 0, chain);
            out_ += "  chain:\n";
        } else {
            bool fresh = false;
            const std::uint64_t target = intern_successor(out, i, fresh);
            // Safe to dereference because `intern_successor` has just inserted or found this
            // state. `n` is the S number and may differ from `target`, since entry nodes and
            // intermediate nodes use up ids too.
            std::size_t n = *seen_.find(out.state(i));
            if (chain.empty()) {
                // A drain or a deferred block: the end state itself, or a "tau" to the known id.
                if (fresh) {
                    // With no closing label the outcome's end node is itself the new state, so the
                    // number just taken is handed back. With `next_id_` at 5 and an end node 4,
                    // interning gives id 5 and moves the counter to 6; here the state becomes 4
                    // and the counter returns to 5. Nothing may take an id between the two steps.
                    known_.back().id = r.state_id;
                    --next_id_;
                } else if (target != r.state_id) {
                    // The state was recorded earlier under another id, so a "tau" joins the end
                    // node to it. When both ids agree no transition is needed.
                    transitions_.push_back(
                        lts::Transition{r.state_id, target, lts::known_label::tau});
                }
            } else {
                lts::rewrite_special_labels(transitions_, next_id_, r.state_id, target, chain);
            }
            out_ +=
                fmt::format("  successor S{} (id {}{})\n", n, known_[n].id, fresh ? ", new" : "");
            if (fresh)
                out_ += "  " + describe(out.state(i)) + "\n";
        }
        for (std::size_t k = mark; k < transitions_.size(); ++k) {
            const lts::Transition& t = transitions_[k];
            out_ += fmt::format("  {} -{}-> {}\n", t.source, lts::label_text(t.label), t.target);
        }
    }
}

// Decodes the record itself and leaves `ctx_` alone, so it can describe a successor in the middle
// of a step.
std::string ExpansionHarness::describe(std::span<const std::uint32_t> record) const {
    const model::ModelCore& core = *ctx_.core;
    const model::TextPool& pool = *core.pool;
    model::DecodedState st = model::decode_state(core, record);
    std::string s = "ports [";
    for (std::size_t p = 0; p < st.port_states.size(); ++p)
        s += fmt::format("{}{}={}", p ? " " : "", core.ports[p].name, st.port_states[p]);
    s += "] vars [";
    // Declared outside both loops so that the spaces between bindings run on across slots,
    // including empty ones.
    bool first = true;
    for (const auto& slot : st.slot_values)
        for (const Binding& b : slot) {
            s += fmt::format("{}{}={}", first ? "" : " ", pool.text(b.name),
                             model::value_debug_text(pool, b.value));
            first = false;
        }
    s += "]";
    for (const model::DeferredBlock& d : st.defer_queue) {
        s += fmt::format(" defer(body {} captured [", d.body);
        for (std::size_t k = 0; k < d.captured.size(); ++k)
            s += fmt::format("{}{}={}", k ? " " : "", pool.text(d.captured[k].name),
                             model::value_debug_text(pool, d.captured[k].value));
        s += "] own [";
        for (std::size_t k = 0; k < d.own_names.size(); ++k)
            s += fmt::format("{}{}", k ? " " : "", pool.text(d.own_names[k]));
        s += "]";
        // An absent list and an empty one mean different things when the block runs, so "restore
        // []" is printed for the empty one and nothing for the absent one.
        if (d.restore_names) {
            s += " restore [";
            for (std::size_t k = 0; k < d.restore_names->size(); ++k)
                s += fmt::format("{}{}", k ? " " : "", pool.text((*d.restore_names)[k]));
            s += "]";
        }
        s += ")";
    }
    for (const model::PortQueue& q : st.queues) {
        if (q.entries.empty())
            continue;
        s += fmt::format(" queue {} [", pool.text(q.port_name));
        for (std::size_t k = 0; k < q.entries.size(); ++k)
            s += fmt::format("{}{}", k ? " " : "", pool.text(q.entries[k].event));
        s += "]";
    }
    return s;
}

void ExpansionHarness::print_notes() {
    RunNotes& notes = session_->notes;
    for (const auto& [id, text] : notes.ambiguous_triggers)
        out_ += fmt::format("note: ambiguous {} {}\n", id, text);
    if (const auto& r = notes.range_error_report)
        out_ += fmt::format("note: {} (type {}, {} declared at {}, site {})\n", r->message,
                            r->type_name.value_or("-"), r->subject, loc_text(r->decl_loc),
                            loc_text(r->site_loc));
    if (notes.defer_overflow_location)
        out_ +=
            fmt::format("note: defer overflow at {}\n", loc_text(notes.defer_overflow_location));
    // Cleared after printing, so that the next step doesn't repeat them.
    notes.ambiguous_triggers.clear();
    notes.range_error_report.reset();
    notes.defer_overflow_location.reset();
}

void ExpansionHarness::step(const std::string& line) {
    ++step_no_;
    std::vector<std::string> w = words(line);
    std::string from = "S0";
    // Takes the optional source off the end: "provides p.e from S1" leaves the words "provides"
    // and "p.e" and sets `from` to "S1". The rest of the step then sees only its own arguments.
    if (w.size() >= 2 && w[w.size() - 2] == "from") {
        from = w.back();
        w.resize(w.size() - 2);
    }
    out_ += fmt::format("== step {}: {}\n", step_no_, line);
    // A copy, not a reference: interning successors appends to `known_` and may move its elements,
    // while the requests below keep views of this record's words and a pointer to its slot lists.
    const Known src = state_named(from);
    const model::ModelCore& core = *ctx_.core;
    const ExecProgram& p = session_->program();
    Outcomes outcomes;
    const std::size_t mark = transitions_.size();
    model::restore_model_state(ctx_, src.record.words);
    model::load_slot_lists(ctx_, src.slots);
    // The context has just been moved to another state, so results cached from an earlier one must
    // not reach the guards evaluated below.
    model::clear_eval_caches(ctx_.eval_caches);

    if (w.at(0) == "provides") {
        const auto dot = w.at(1).find('.');
        const TextId port = p.intern(w[1].substr(0, dot));
        const TextId event = p.intern(w[1].substr(dot + 1));
        // The arms of an interface are looked up under its default port, whatever port the script
        // names.
        const TextId handler_port = core.is_interface ? p.intern(core.default_port_name) : port;
        model::LocalScopes scopes;
        scopes.push();
        model::EvalEnv env{ctx_, scopes, 0};
        std::vector<std::uint32_t> arms;
        // All guards are evaluated before any arm runs, so each sees the source state. Every
        // matching arm is kept, not just the first, and each is then enumerated on its own.
        for (std::uint32_t a = 0; a < core.slots[0].arms.size(); ++a) {
            const model::HandlerArm& arm = core.slots[0].arms[a];
            if (arm.port_id == handler_port && arm.event_id == event &&
                (!arm.guard_code || model::eval_bool(*arm.guard_code, env)))
                arms.push_back(a);
        }
        if (arms.empty())
            out_ += "no handler\n";
        for (std::uint32_t a : arms) {
            // Puts the source state back for each arm, so that one arm's run can't influence the
            // next.
            model::restore_model_state(ctx_, src.record.words);
            model::load_slot_lists(ctx_, src.slots);
            // The trigger gets a node of its own: the source goes to `entry` under the event
            // label, and the arm's body starts at `entry`. `arm_mark` is taken before that push so
            // the trigger is printed too.
            const std::uint64_t entry = next_id_++;
            const std::size_t arm_mark = transitions_.size();
            // The trigger label; an interface model names its own events bare.
            transitions_.push_back(lts::Transition{src.id, entry,
                                                   core.is_interface ? p.text_label(event)
                                                                     : p.event_label(port, event)});
            std::vector<Binding> params;
            // The script gives no arguments, so each parameter is bound to a default value.
            for (TextId prm : core.slots[0].arms[a].parameter_ids)
                params.push_back({prm, ModelValue()});
            EnumerateRequest req;
            req.start_state = src.record.words;
            req.start_slot_lists = &src.slots;
            req.body = p.arm_bodies[0][a];
            req.state_id = entry;
            req.expanded_id = src.id;
            req.trigger_port = handler_port;
            if (!params.empty())
                req.initial_scope = std::span<const Binding>(params);
            const bool ok =
                enumerate_successors(*session_, ctx_, req, transitions_, next_id_, outcomes);
            print_from(arm_mark);
            if (!ok) {
                // A bail ends this arm alone; the remaining ones still run.
                out_ += "bail\n";
                continue;
            }
            print_outcomes(outcomes, arm_mark, port, event);
        }
        (void)mark;
        print_notes();
        return;
    }
    if (w.at(0) == "pending") {
        for (std::size_t k = 1; k < w.size(); ++k) {
            const auto dot = w[k].find('.');
            ctx_.pending[0].push_back(model::PendingCall{
                p.intern(w[k].substr(0, dot)), p.intern(w[k].substr(dot + 1)), std::nullopt});
        }
        // The queued calls live in the context's pending lists, so the lists are saved again here
        // and passed instead of `src.slots`, while the state words remain those of the source.
        const model::SavedSlotLists slots = model::save_slot_lists(ctx_);
        EnumerateRequest req;
        req.start_state = src.record.words;
        req.start_slot_lists = &slots;
        // There is no trigger transition, so the drain starts at the source's own node.
        req.state_id = src.id;
        req.expanded_id = src.id;
        const bool ok =
            enumerate_successors(*session_, ctx_, req, transitions_, next_id_, outcomes);
        print_from(mark);
        if (!ok) {
            out_ += "bail\n";
            return;
        }
        print_outcomes(outcomes, mark, std::nullopt, std::nullopt);
        print_notes();
        return;
    }
    if (w.at(0) == "defer") {
        if (ctx_.defer_queue.empty()) {
            out_ += "no deferred block\n";
            return;
        }
        // Copied before the pop, which destroys the queue's element.
        const model::DeferredBlock entry = ctx_.defer_queue.front();
        ctx_.defer_queue.pop_front();
        auto in = [](const std::vector<TextId>& v, TextId x) {
            return std::find(v.begin(), v.end(), x) != v.end();
        };
        // Writes captured values back into the variables of slot 0. With x=1, y=2, l=3 captured,
        // `restore_names` {x} and `own_names` {l}, only x is written: y isn't listed and l belongs
        // to the block's scope. Without `restore_names`, both x and y are written.
        for (const Binding& b : entry.captured) {
            if (entry.restore_names && !in(*entry.restore_names, b.name))
                continue;
            if (in(entry.own_names, b.name))
                continue;
            const auto& names = core.slots[0].var_names;
            auto values = ctx_.slot_vars(0);
            for (std::size_t k = 0; k < names.size(); ++k)
                if (names[k] == b.name) {
                    values[k] = b.value;
                    break;
                }
        }
        // Builds the block's initial scope in the order of `own_names`, taking the first captured
        // binding of each name; a name that wasn't captured adds nothing.
        std::vector<Binding> scope;
        for (TextId own : entry.own_names)
            for (const Binding& b : entry.captured)
                if (b.name == own) {
                    scope.push_back(b);
                    break;
                }
        ctx_.pending[0].clear();
        // Captured only after the pop, the write-back and the clearing of the pending calls, so
        // the body starts from the state those steps leave and not from `src`.
        const model::StateRecord after = session_->capture(ctx_);
        const model::SavedSlotLists slots = model::save_slot_lists(ctx_);
        const std::uint64_t start = next_id_++;
        transitions_.push_back(lts::Transition{src.id, start, lts::known_label::defer});
        EnumerateRequest req;
        req.start_state = after.words;
        req.start_slot_lists = &slots;
        req.body = p.defer_bodies[entry.body];
        req.state_id = start;
        req.expanded_id = src.id;
        if (!scope.empty())
            req.initial_scope = std::span<const Binding>(scope);
        const bool ok =
            enumerate_successors(*session_, ctx_, req, transitions_, next_id_, outcomes);
        print_from(mark);
        if (!ok) {
            out_ += "bail\n";
            return;
        }
        print_outcomes(outcomes, mark, std::nullopt, std::nullopt);
        print_notes();
        return;
    }
    out_ += "unknown step\n";
}

} // namespace corvane::exec::testing
