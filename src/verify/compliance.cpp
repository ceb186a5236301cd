/*
 * Decides whether a component keeps to the interfaces of its provides ports, and builds the
 * finding with its witness when it does not. The native check looks for verdict labels already
 * present in the component's graph. The tool check writes both graphs as .aut files into a scratch
 * folder, runs `ltscompare` on them and reads its output. The two share the marker test that
 * strips internal labels and the walk that cuts a witness at the first label the interfaces
 * refuse. The tool check computes the hidden labels once, because the same list feeds the tool's
 * tau argument and later the clean-up of its witness.
 */
#include "verify/compliance.h"

#include "lib/os_error.h"
#include "lib/signal_cleanup.h"
#include "lib/stderr_sink.h"
#include "lib/subprocess.h"
#include "lib/tool_paths.h"
#include "lib/utf8.h"
#include "lts/aut.h"
#include "lts/label_lists.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace corvane::verify {

namespace {

// The dot is part of the prefix, so port "p" matches "p.x" but not "pq.x".
std::vector<std::string> port_prefixes(const std::vector<std::string>& ports) {
    std::vector<std::string> prefixes;
    prefixes.reserve(ports.size());
    for (const std::string& p : ports)
        prefixes.push_back(p + ".");
    return prefixes;
}

// With no prefixes this is false for every label.
bool on_port(std::string_view label, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return label.starts_with(p); });
}

// Label texts in order of first appearance, each once.
class OrderedLabels {
  public:
    // `seen_` is indexed by label id and grows on demand, so a repeated label costs one lookup and
    // keeps its first position.
    void add(LabelId label) {
        if (label.value >= seen_.size())
            seen_.resize(label.value + 1, 0);
        if (seen_[label.value])
            return;
        seen_[label.value] = 1;
        texts_.emplace_back(lts::label_text(label));
    }
    // Every label of `labels` that passes `test`, in order.
    void add_each(std::span<const LabelId> labels, const LabelTable& test) {
        for (LabelId label : labels)
            if (test[label])
                add(label);
    }
    // Moves the texts out but leaves the marks in `seen_`, so the object is spent afterwards: a
    // label added before would not be listed again.
    std::vector<std::string> take() { return std::move(texts_); }

  private:
    std::vector<std::uint8_t> seen_;
    std::vector<std::string> texts_;
};

// The distinct labels of `edges` in order of first appearance: a pass that takes the labels
// passing a test in edge order takes them in this order, without reading the edges again.
std::vector<LabelId> labels_by_appearance(std::span<const GraphEdge> edges) {
    // Sized for the labels interned so far, so the resize in the loop is only needed for an id
    // beyond that count.
    std::vector<std::uint8_t> seen(lts::interned_label_count(), 0);
    std::vector<LabelId> labels;
    for (const GraphEdge& e : edges) {
        if (e.label.value >= seen.size())
            seen.resize(e.label.value + 1, 0);
        if (!seen[e.label.value]) {
            seen[e.label.value] = 1;
            labels.push_back(e.label);
        }
    }
    return labels;
}

// The interface graph's steps the tool hides: its commitments, flushes and own verdict. A
// component is never seen taking them; they only lead to the states it is compared with.
bool silent_in_interfaces(std::string_view t) {
    return t == lts::text::tau || t.ends_with(lts::text::inevitable_suffix) ||
           t.ends_with(lts::text::optional_suffix) || t.ends_with(lts::text::flush_suffix) ||
           t == lts::text::illegal || lts::is_modal_event(t) || t == lts::text::flush;
}

// Both spellings of the illegal label count, so a caller need not care which of them a graph uses.
bool is_illegal_label(LabelId label) {
    return label == lts::known_label::illegal || label == lts::known_label::declarative_illegal;
}

// A state number outside the graph has no edges and gives false, so callers may pass an edge's
// target unchecked.
bool has_edge_labelled(const VerifyGraph& g, std::uint64_t state, LabelId label) {
    if (state >= g.num_states)
        return false;
    const lts::TransitionRow adj = g.adjacency(state);
    return std::any_of(adj.begin(), adj.end(),
                       [&](const GraphEdge& e) { return e.label == label; });
}

bool has_illegal_edge(const VerifyGraph& g, std::uint64_t state) {
    if (state >= g.num_states)
        return false;
    const lts::TransitionRow adj = g.adjacency(state);
    return std::any_of(adj.begin(), adj.end(),
                       [](const GraphEdge& e) { return is_illegal_label(e.label); });
}

std::chrono::milliseconds time_bound(std::uint64_t seconds) {
    // Far beyond any run, and far from the clock's range.
    constexpr std::uint64_t longest = 10ULL * 365 * 24 * 3600;
    // The cap comes before the multiplication, which could otherwise wrap for a huge setting. With
    // the cap, the largest product is 315,360,000 s * 1000, which fits easily.
    return std::chrono::milliseconds(std::min(seconds, longest) * 1000);
}

// `graph` with the refusal states of its optional steps: itself when it has none, else `copy`.
const VerifyGraph& with_refusal_states(const VerifyGraph& graph,
                                       std::optional<VerifyGraph>& copy) {
    const LabelTable optional = LabelTable::of([](LabelId label) {
        const std::string_view t = lts::label_text(label);
        return t == lts::text::optional || t.ends_with(lts::text::optional_suffix);
    });
    if (std::none_of(graph.edges.begin(), graph.edges.end(),
                     [&](const GraphEdge& e) { return optional[e.label]; }))
        return graph;
    // The result refers either to `graph` or to the value inside `copy`, so both must outlive its
    // use. That is why the caller owns the optional.
    copy = with_optional_refusal_states(graph);
    return *copy;
}

// The states the interfaces' graph can be in after the labels of a witness, closed under its
// silent steps; labels on other ports than the provides ports are passed over.
class InterfaceWalk {
  public:
    // Keeps a reference to the graph, which must outlive the walk. When the initial state is
    // outside the graph the set of current states stays empty: `step` then refuses every label on
    // a provides port and `allows` is always false.
    InterfaceWalk(const VerifyGraph& interfaces, const std::vector<std::string>& ports)
        : g_(interfaces), prefixes_(port_prefixes(ports)), silent_(LabelTable::of([](LabelId l) {
              return silent_in_interfaces(lts::label_text(l));
          })),
          seen_(interfaces.num_states, 0) {
        if (g_.initial >= g_.num_states)
            return;
        current_.push_back(g_.initial);
        // `close` expects the states it is given to be marked already; without the mark a silent
        // step back to the initial state would add it a second time.
        seen_[g_.initial] = 1;
        close(current_);
    }

    // Takes `label`; false, and the states left as they were, when the interfaces refuse it.
    bool step(std::string_view label) {
        // What the component does on its other ports is not the interfaces' to refuse.
        if (!on_port(label, prefixes_))
            return true;
        // Edges carry interned ids, so the text is turned into an id once and the loops compare
        // numbers.
        const LabelId id = lts::intern_label(label);
        next_.clear();
        for (std::uint64_t state : current_)
            for (const GraphEdge& e : g_.adjacency(state))
                if (e.label == id && e.target < g_.num_states && !seen_[e.target]) {
                    // Marking on insertion keeps a state that several edges reach from entering
                    // `next_` twice.
                    seen_[e.target] = 1;
                    next_.push_back(e.target);
                }
        // Nothing was marked if nothing was pushed, so `seen_` is still all zero and `current_` is
        // untouched, as a refusal promises.
        if (next_.empty())
            return false;
        // Closing also clears the marks, which readies `seen_` for the next step. The swap keeps
        // both buffers' storage for reuse.
        close(next_);
        std::swap(current_, next_);
        return true;
    }

    // Whether the interfaces allow `label` where the walk stands, and cannot go illegal on it
    // (else they promise nothing about it there): a step on it, and none into their own
    // illegal end.
    bool allows(LabelId label) const {
        // The walk may stand in several states at once. One of them that can go illegal on the
        // label decides against it, even when others take the label legally. If no state has the
        // label the answer is false too.
        bool legal = false;
        for (std::uint64_t state : current_)
            for (const GraphEdge& e : g_.adjacency(state))
                if (e.label == label) {
                    if (has_illegal_edge(g_, e.target))
                        return false;
                    legal = true;
                }
        return legal;
    }

  private:
    // `seen_` marks the members of `states` while it is built.
    void close(std::vector<std::uint64_t>& states) {
        // An index loop, because `states` grows while it is read: push_back may move the storage
        // and would invalidate iterators. States added here are visited in turn, so chains of
        // silent steps are followed to their end.
        for (std::size_t i = 0; i < states.size(); ++i)
            for (const GraphEdge& e : g_.adjacency(states[i]))
                if (silent_[e.label] && e.target < g_.num_states && !seen_[e.target]) {
                    seen_[e.target] = 1;
                    states.push_back(e.target);
                }
        // Clears just the marks that were set, so a step costs what it touches and not the size of
        // the whole graph.
        for (std::uint64_t state : states)
            seen_[state] = 0;
    }

    const VerifyGraph& g_;
    std::vector<std::string> prefixes_;
    LabelTable silent_;
    // One mark per state of the graph. All are zero between calls; a mark left behind would make a
    // later step miss that state.
    std::vector<std::uint8_t> seen_;
    std::vector<std::uint64_t> current_, next_;
};

// The event a refusal at `state` is about: a step from there into a state that has an illegal
// step (illegal steps themselves left out) on a label the interfaces allow, and cannot go illegal
// on, where `walk` stands,
// the smallest bytewise; without the interfaces' walk, the smallest of all such steps. A step the
// interfaces forbid there is the environment's fault, not the component's.
std::optional<std::string_view> refused_event(const VerifyGraph& g, std::uint64_t state,
                                              const InterfaceWalk* walk) {
    // Stays empty when the state is outside the graph or no step qualifies. With steps "p.b" and
    // "p.a" both qualifying the result is "p.a", whatever the order of the edges, which keeps the
    // report stable.
    std::optional<std::string_view> smallest;
    if (state >= g.num_states)
        return smallest;
    for (const GraphEdge& e : g.adjacency(state)) {
        if (is_illegal_label(e.label) || !has_illegal_edge(g, e.target) ||
            (walk && !walk->allows(e.label)))
            continue;
        const std::string_view t = lts::label_text(e.label);
        if (!smallest || t < *smallest)
            smallest = t;
    }
    return smallest;
}

} // namespace

// Creates the file and never reuses one: O_EXCL fails if the path exists, O_NOFOLLOW refuses a
// symbolic link at its end, and mode 0600 leaves access to the owner. As in the overload below, an
// empty result means success and a text is the system's error.
std::optional<std::string> write_aut_file(const std::string& path, const VerifyGraph& graph) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return lib::os_error_text(errno);
    return write_aut_file(fd, path, graph);
}

// Takes ownership of `fd`: it is closed on each path out, by fclose once the stream exists and by
// close when fdopen fails.
std::optional<std::string> write_aut_file(int fd, const std::string& path,
                                          const VerifyGraph& graph) {
    std::FILE* out = ::fdopen(fd, "w");
    if (!out) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return lib::os_error_text(err);
    }
    // Written in pieces as it is formatted: the text of a large graph is never held whole.
    errno = 0;
    const lib::Result<void> written = lts::write_aut(
        lts::AutGraph{graph.edges, graph.initial, graph.num_states}, lts::AutLabels::verbatim, out,
        path);
    // errno was cleared before the write, so a nonzero value belongs to it. A failure that leaves
    // errno at zero is reported as EIO, because zero would read as success.
    int err = written ? 0 : (errno ? errno : EIO);
    // fclose flushes what is still buffered, so a full disk may show only here. It runs even after
    // a failed write, to release the stream, but the earlier error is the one kept.
    if (std::fclose(out) != 0 && err == 0)
        err = errno ? errno : EIO;
    return err == 0 ? std::nullopt : std::optional<std::string>(lib::os_error_text(err));
}

// Tells bookkeeping labels from events a reader of a witness should see. Both checks use it: the
// native one to choose the visible labels, the tool one to pick from the hidden labels those to
// strip.
bool is_internal_marker_label(std::string_view label) {
    if (label == lts::text::tau || label == lts::text::flush || lts::is_modal_event(label))
        return true;
    if (label.starts_with(lts::text::handler_entry_prefix) ||
        label.starts_with(lts::text::queue_dispatch_prefix) ||
        label.starts_with(lts::text::tag_open_prefix) ||
        label.starts_with(lts::text::func_ret_prefix))
        return true;
    // These markers carry a port name in front, so they are recognised by how they end.
    return label.ends_with(lts::text::flush_suffix) ||
           label.ends_with(lts::text::optional_suffix) ||
           label.ends_with(lts::text::inevitable_suffix) ||
           label.ends_with(lts::text::external_suffix);
}

// Cuts the witness just after the first label the interfaces refuse, keeping that label as its
// last. With four labels and the second refused, i is 1 and two remain. A witness the interfaces
// can follow throughout is left as it is.
void end_at_refused_label(std::vector<std::string>& witness, const VerifyGraph& interfaces,
                          const std::vector<std::string>& ports) {
    // Without a valid start the walk would refuse the first label on a provides port and cut the
    // witness there for no reason, so the witness is left whole.
    if (interfaces.initial >= interfaces.num_states)
        return;
    InterfaceWalk walk(interfaces, ports);
    for (std::size_t i = 0; i < witness.size(); ++i)
        if (!walk.step(witness[i])) {
            witness.resize(i + 1);
            return;
        }
}

std::string non_compliance_message(std::string_view model) {
    return fmt::format("component {} is non-compliant with interface(s) of provides port(s)",
                       model);
}

// A verdict label on an edge marks its source as a state where compliance fails; without such an
// edge there is no finding. Among those states the one with the fewest visible labels on its
// search path is reported, and the kind of verdict there decides how the witness ends.
// `interfaces` is called only once a finding is certain and its witness needs it, so a compliant
// component never asks for that graph.
std::optional<VerifyError> check_compliance_native(std::string_view model,
                                                   const VerifyGraph& component,
                                                   const std::vector<std::string>& provides_ports,
                                                   const InterfacesOnDemand& interfaces) {
    const LabelId plain = lts::known_label::non_compliance;
    const LabelId crossport = lts::intern_label(lts::text::non_compliance_crossport);
    const LabelId inevitable = lts::intern_label(lts::text::non_compliance_inevitable);
    const LabelId refusal = lts::intern_label(lts::text::non_compliance_refusal);
    // A state with several verdict edges is listed more than once, which does not change the
    // choice below.
    std::vector<std::uint64_t> candidates;
    for (const GraphEdge& e : component.edges)
        if (e.label == plain || e.label == crossport || e.label == inevitable ||
            e.label == refusal)
            candidates.push_back(e.source);
    if (candidates.empty())
        return std::nullopt;

    // One search; the visible labels counted down its tree; only the winner's path is walked.
    const LabelTable visible = LabelTable::of([](LabelId label) {
        const std::string_view t = lts::label_text(label);
        return !is_internal_marker_label(t) &&
               t.find(lts::text::qout_fragment) == std::string_view::npos;
    });
    const BfsTree tree = bfs_tree(component);
    std::vector<std::uint64_t> lengths(tree.parents.size(), 0);
    // Relies on the search order putting a parent before its children, so the parent's count is
    // final when it is read. Along tau, p.a, p.b the counts are 0, 1, 2. They are counted on the
    // tree's paths, which are shortest in steps, not necessarily in visible labels.
    for (std::uint64_t s : tree.order) {
        const BfsParent& p = tree.parents[s];
        if (p.reached_by_edge())
            lengths[s] = lengths[p.parent] + (visible[p.label] ? 1 : 0);
    }
    auto length = [&](std::uint64_t s) { return s < lengths.size() ? lengths[s] : 0; };
    std::uint64_t chosen = candidates.front();
    // Ties go to the lowest state number, so the order of the edges does not matter: with lengths
    // 3 at state 9, 2 at state 7 and 2 at state 4, state 4 is chosen.
    for (std::uint64_t s : candidates)
        if (length(s) < length(chosen) || (length(s) == length(chosen) && s < chosen))
            chosen = s;

    std::vector<std::string> witness;
    // Climbs from the chosen state to the root, so the labels come out last first and are reversed
    // afterwards.
    if (chosen < tree.parents.size())
        for (std::uint64_t s = chosen; tree.parents[s].reached_by_edge(); s = tree.parents[s].parent)
            if (visible[tree.parents[s].label])
                witness.emplace_back(lts::label_text(tree.parents[s].label));
    std::reverse(witness.begin(), witness.end());

    // A refusal is tested first and wins when the state has several verdicts. The path stops
    // before the refused event, so the event is appended to the witness.
    if (has_edge_labelled(component, chosen, refusal)) {
        // The interfaces where the witness leaves them, to tell the event they allow there.
        std::optional<InterfaceWalk> walk;
        // The function itself may be empty and may return null; in both cases the event is picked
        // without a walk.
        if (const VerifyGraph* graph = interfaces ? interfaces() : nullptr;
            graph && graph->initial < graph->num_states) {
            walk.emplace(*graph, provides_ports);
            for (const std::string& label : witness)
                if (!walk->step(label)) {
                    // A walk that stopped partway stands at the wrong place to judge the next
                    // event, so it is dropped and `refused_event` falls back to considering all
                    // steps.
                    walk.reset();
                    break;
                }
        }
        if (std::optional<std::string_view> event =
                refused_event(component, chosen, walk ? &*walk : nullptr))
            witness.emplace_back(*event);
    } else if (!has_edge_labelled(component, chosen, inevitable) &&
               !has_edge_labelled(component, chosen, crossport)) {
        // Reached only when the plain verdict is the sole kind at this state. For the inevitable
        // and cross-port verdicts the witness stays whole.
        if (const VerifyGraph* graph = interfaces ? interfaces() : nullptr)
            end_at_refused_label(witness, *graph, provides_ports);
    }
    return VerifyError{std::string(lts::verify_role(lts::text::non_compliance).kind),
                       std::move(witness), non_compliance_message(model)};
}

// Builds the list in fixed groups: tau, handler and queue markers, events on other ports, the
// component's remaining markers, then the interfaces' silent labels. Within a group the order is
// that of first appearance. A label that fits several groups stays where it was first added, so
// the same graphs give the same list.
std::vector<std::string> compliance_hidden_labels(const VerifyGraph& component,
                                                  const VerifyGraph& interfaces,
                                                  const std::vector<std::string>& ports) {
    const std::vector<std::string> prefixes = port_prefixes(ports);
    OrderedLabels hidden;
    hidden.add(lts::known_label::tau);
    // Collected once for the three passes over the component's labels, so its edges are read a
    // single time.
    const std::vector<LabelId> component_labels = labels_by_appearance(component.edges);
    hidden.add_each(component_labels, LabelTable::of([](LabelId label) {
                        const std::string_view t = lts::label_text(label);
                        return t.starts_with(lts::text::handler_entry_prefix) ||
                               t.starts_with(lts::text::queue_dispatch_prefix);
                    }));
    // The component's events on other ports than its provides ports.
    hidden.add_each(component_labels, LabelTable::of([&](LabelId label) {
                        const std::string_view t = lts::label_text(label);
                        // Special labels and those starting with "__" have no port prefix of this
                        // kind, so they must be excluded by name or the port test would hide them
                        // as foreign events.
                        return t != lts::text::tau && !lts::is_special_label(t) &&
                               !t.starts_with("__") && !on_port(t, prefixes);
                    }));
    hidden.add_each(component_labels, LabelTable::of([](LabelId label) {
                        const std::string_view t = lts::label_text(label);
                        return t == lts::text::explicit_illegal || t == lts::text::defer ||
                               t == lts::text::non_compliance ||
                               t.ends_with(lts::text::flush_suffix) ||
                               t.starts_with(lts::text::func_ret_prefix) ||
                               t.starts_with(lts::text::tag_open_prefix);
                    }));
    hidden.add_each(labels_by_appearance(interfaces.edges), LabelTable::of([](LabelId label) {
                        const std::string_view t = lts::label_text(label);
                        // tau already heads the list, so it is left out here.
                        return t != lts::text::tau && silent_in_interfaces(t);
                    }));
    return hidden.take();
}

std::pair<std::string, std::string> compliance_file_names(std::string_view folder, long pid,
                                                          std::string_view model,
                                                          const std::vector<std::string>& ports) {
    // Dots in the model name become underscores: with pid 42, model "a.b" and ports "p" and "q"
    // the names are corvane_42_a_b.aut and corvane_42_iface_p_q.aut.
    std::string flat(model);
    std::replace(flat.begin(), flat.end(), '.', '_');
    return {fmt::format("{}/corvane_{}_{}.aut", folder, pid, flat),
            fmt::format("{}/corvane_{}_iface_{}.aut", folder, pid, fmt::join(ports, "_"))};
}

std::vector<std::string> ltscompare_arguments(std::string_view tau_argument,
                                              const std::string& component_file,
                                              const std::string& interface_file) {
    // The order of the files matters: the refinement is tested from the first to the second, so
    // the component has to come before the interfaces.
    return {"--quiet",
            "--counter-example",
            "--structured-output",
            "-pweak-failures",
            std::string(tau_argument),
            component_file,
            interface_file};
}

std::string ltscompare_dump(std::string_view tau_argument, const std::string& component_file,
                            const std::string& interface_file) {
    // Numbered placeholders, because both file names appear twice: once as a description and once
    // in the command.
    return fmt::format("dump: component LTS: {1}\n"
                       "dump: interface LTS: {2}\n"
                       "dump: ltscompare --quiet --counter-example --structured-output \\\n"
                       "  -pweak-failures \\\n"
                       "  '{0}' \\\n"
                       "  '{1}' \\\n"
                       "  '{2}'\n",
                       tau_argument, component_file, interface_file);
}

// Reads line by line and keeps the first match of each tag. "result: true" gives true, a result
// line without "true" gives false, and no result line leaves `complies` empty, which the caller
// treats as no verdict.
ToolVerdict read_ltscompare_output(std::string_view output) {
    constexpr std::string_view result_tag = "result:";
    constexpr std::string_view counter_tag = "counter_example_weak_failures_refinement:";
    ToolVerdict verdict;
    bool decided = false;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // A last line without a newline is still read: `end` is then npos, the line is the whole
        // rest, and removing all of it ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!decided && line.starts_with(result_tag)) {
            decided = true;
            verdict.complies = line.find("true") != std::string_view::npos;
        }
        if (!verdict.counter_example && line.starts_with(counter_tag)) {
            std::string_view rest = line.substr(counter_tag.size());
            const std::size_t first = rest.find_first_not_of(" \t\n\v\f\r");
            rest = first == std::string_view::npos ? std::string_view{} : rest.substr(first);
            // For a blank rest find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
            // is empty. " a;b " becomes "a;b".
            rest = rest.substr(0, rest.find_last_not_of(" \t\n\v\f\r") + 1);
            // Set even when the text is blank, so a later line with the same tag is not taken
            // instead.
            verdict.counter_example = std::string(rest);
        }
    }
    return verdict;
}

// Combines the tool's answer with the component's own verdict edge. Such an edge makes a finding
// even if the tool says the graphs comply; no finding needs both a true result and no such edge.
std::optional<VerifyError> tool_finding(std::string_view model, const VerifyGraph& component,
                                        const VerifyGraph& interfaces, const ToolVerdict& verdict,
                                        const std::vector<std::string>& hidden,
                                        const std::vector<std::string>& ports) {
    std::optional<std::uint64_t> verdict_state;
    for (const GraphEdge& e : component.edges)
        if (e.label == lts::known_label::non_compliance) {
            verdict_state = e.source;
            break;
        }
    const bool complies = verdict.complies.value_or(false);
    if (complies && !verdict_state)
        return std::nullopt;
    // The same labels in the two forms that the trace and the counter-example reader take. Hidden
    // events on other ports are not markers, so they are left out here and can still show in a
    // witness.
    std::vector<std::string> internal;
    LabelSet internal_set;
    for (const std::string& label : hidden)
        if (is_internal_marker_label(label)) {
            internal.push_back(label);
            internal_set.add(label);
        }
    std::vector<std::string> witness;
    // The component's own verdict state is preferred over the tool's counter-example, as it gives
    // a path in the graph itself. With neither, the finding is still reported, with an empty
    // witness.
    if (verdict_state) {
        witness = trace_to_state(component, *verdict_state, internal_set);
        end_at_refused_label(witness, interfaces, ports);
    } else if (verdict.counter_example) {
        witness = counterexample_labels(*verdict.counter_example, internal);
    }
    return VerifyError{std::string(lts::verify_role(lts::text::non_compliance).kind),
                       std::move(witness), non_compliance_message(model)};
}

// Runs in phases, each timed in `profile`: prepare the graphs, collect the hidden labels, write
// the files, run the tool. Whatever prevents an answer returns a NoVerdict reason with a message
// and no finding, so a caller can tell it from a compliant result, which has reason None and no
// finding.
ToolOutcome check_compliance(std::string_view model, const VerifyGraph& component,
                             const VerifyGraph& interfaces, const std::vector<std::string>& ports,
                             const ToolSettings& settings, ProfileTable& profile) {
    auto clock = std::chrono::steady_clock::now();
    auto lap = [&](std::string_view phase) {
        const auto now = std::chrono::steady_clock::now();
        // Adds the time since the last lap and restarts the clock, so consecutive phases neither
        // overlap nor leave gaps.
        profile.add(phase, now - clock);
        clock = now;
    };
    // A graph without optional steps is written as it is, without a copy.
    std::optional<VerifyGraph> component_copy, interfaces_copy;
    const VerifyGraph& component_written = with_refusal_states(component, component_copy);
    const VerifyGraph& interfaces_written = with_refusal_states(interfaces, interfaces_copy);
    lap("graph-setup");
    // Taken from the graphs as written, so labels brought in with the refusal states are
    // considered too.
    const std::vector<std::string> hidden =
        compliance_hidden_labels(component_written, interfaces_written, ports);
    lap("tau-labels");

    auto no_verdict = [](ToolOutcome::NoVerdict why, std::string reason) {
        return ToolOutcome{why, std::move(reason), std::nullopt};
    };
    // The files go with the folder whatever way this ends: a verdict, an exception, a signal.
    // -dd keeps them after a run of the tool, for a look at what it was given.
    const std::string prefix = fmt::format("corvane_{}_", settings.pid);
    lib::Result<lib::ScratchFolder> scratch =
        lib::ScratchFolder::create(settings.temp_root, prefix);
    if (!scratch)
        return no_verdict(ToolOutcome::NoVerdict::NotWritten,
                          fmt::format("cannot write {}/{}XXXXXX: {}", settings.temp_root, prefix,
                                      scratch.error().message));
    auto keep_if_asked = [&] {
        if (settings.debug >= 2)
            scratch->keep();
    };
    const auto [component_file, interface_file] =
        compliance_file_names(scratch->path(), settings.pid, model, ports);
    const std::pair<const std::string*, const VerifyGraph*> files[] = {
        {&component_file, &component_written}, {&interface_file, &interfaces_written}};
    for (const auto& [path, graph] : files) {
        // The descriptor passes to write_aut_file, which closes it. errno is read only when
        // creation failed, before another call can change it.
        const int fd = scratch->create_file(*path);
        std::optional<std::string> error =
            fd < 0 ? lib::os_error_text(errno) : write_aut_file(fd, *path, *graph);
        if (error) {
            // With -dd a partly written file is kept as well, for a look at what went wrong.
            keep_if_asked();
            return no_verdict(ToolOutcome::NoVerdict::NotWritten,
                              fmt::format("cannot write {}: {}", *path, *error));
        }
    }
    lap("aut-write");

    // One list hides labels in both files, which is why it is gathered from both graphs.
    const std::string tau = fmt::format("--tau={}", fmt::join(hidden, ","));
    if (settings.debug >= 1)
        lib::write_stderr(ltscompare_dump(tau, component_file, interface_file));
    // Restarted so that printing the dump is not counted as time of the tool.
    clock = std::chrono::steady_clock::now();
    const lib::ProgramRun run =
        lib::run_program(settings.program, ltscompare_arguments(tau, component_file, interface_file),
                         time_bound(settings.timeout_s), std::nullopt, ltscompare_output_bound);
    // Returns before `keep_if_asked`, so a tool that never started leaves no files behind, even
    // with -dd.
    if (run.status == lib::ProgramRun::Status::NotStarted)
        return no_verdict(ToolOutcome::NoVerdict::NotStarted,
                          fmt::format("failed to run `ltscompare`: {}", run.start_error));
    lap("ltscompare");
    keep_if_asked();
    if (run.status == lib::ProgramRun::Status::TimedOut)
        return no_verdict(
            ToolOutcome::NoVerdict::TimedOut,
            fmt::format("`ltscompare` did not finish within {} s", settings.timeout_s));
    if (run.status == lib::ProgramRun::Status::Flooded)
        return no_verdict(ToolOutcome::NoVerdict::Flooded,
                          fmt::format("`ltscompare` wrote more than {} MiB of output",
                                      ltscompare_output_bound >> 20));
    // The output is made valid UTF-8 first, since the counter-example's text ends up in the
    // finding.
    const ToolVerdict verdict = read_ltscompare_output(lib::to_valid_utf8(run.out));
    if (!verdict.complies)
        return no_verdict(ToolOutcome::NoVerdict::NoResult,
                          "`ltscompare` ended without a verdict");
    // The finding is built on the graphs as they were passed in, not on the written copies, so its
    // witness is traced without the added refusal states.
    return ToolOutcome{ToolOutcome::NoVerdict::None, {},
                       tool_finding(model, component, interfaces, verdict, hidden, ports)};
}

} // namespace corvane::verify
