#pragma once
// Whether a component honours the protocols of the interfaces it provides. In process, from the
// verdict labels the executor left in the component's LTS when asked to judge compliance while
// generating; or through the external tool `ltscompare` (weak-failures refinement of the composed
// interface graph by the component's graph), which reads both graphs as `.aut` files.
#include "verify/checks.h"
#include "verify/graph.h"
#include "verify/profile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::verify {

// "tau", flushes, the modal words and commitments, handler-entry and queue-dispatch markers,
// "tag(" and "__func_ret__:" labels, and a port's external marker.
bool is_internal_marker_label(std::string_view label);

// The provides interfaces' composed graph, had only when a witness needs it (most components
// have no verdict to explain); null when it cannot be had.
using InterfacesOnDemand = std::function<const VerifyGraph*()>;

// The finding of the in-process check on the component's graph (as built from its LTS): the
// verdict state with the shortest witness (the smaller state on equal length), the witness
// completed by the kind of verdict there (a plain verdict's ends at the first label the
// interfaces refuse, when they can be had).
std::optional<VerifyError> check_compliance_native(std::string_view model,
                                                   const VerifyGraph& component,
                                                   const std::vector<std::string>& provides_ports,
                                                   const InterfacesOnDemand& interfaces);

// Cuts the witness of a plain verdict after the first label on a provides port that the
// interfaces refuse, walking it through their graph (their silent steps taken freely, labels on
// other ports passed over): what follows shows only what the component did once it had broken
// the protocol. A witness the interfaces accept whole is left as it is.
void end_at_refused_label(std::vector<std::string>& witness, const VerifyGraph& interfaces,
                          const std::vector<std::string>& ports);

// The message of every compliance finding.
std::string non_compliance_message(std::string_view model);

// How much the tool may write on each of its streams: far more than any verdict and
// counter-example, and little enough to hold.
inline constexpr std::size_t ltscompare_output_bound = std::size_t{64} << 20;

// The tool path's settings for one run of `verify`.
struct ToolSettings {
    std::string program;             // the path of `ltscompare`
    std::uint64_t timeout_s = 600;   // the bound of one run
    unsigned debug = 0;              // -d: dump lines; -dd: the files are kept
    std::string temp_root;           // the folder the private folder is made in
    long pid = 0;                    // the process id, in the names of the files
};

// What the tool path gives: a verdict (its finding, none when the component complies), or no
// verdict at all, with the reason. Without a verdict nothing is known about the component.
struct ToolOutcome {
    enum class NoVerdict : std::uint8_t {
        None,       // the tool gave its verdict
        NotStarted, // the program cannot be started: it will not start for another model either
        TimedOut,   // it ran past the bound
        NoResult,   // it ended without a "result:" line
        Flooded,    // it wrote more than `ltscompare_output_bound` bytes on a stream
        NotWritten, // a file for it could not be written
    };
    NoVerdict no_verdict = NoVerdict::None;
    std::string reason; // without a verdict: why, such as "`ltscompare` did not finish within 5 s"
    std::optional<VerifyError> finding;
    bool decided() const { return no_verdict == NoVerdict::None; }
};

// The check through the tool; prints nothing but the dump lines of -d. Times "graph-setup",
// "tau-labels", "aut-write" (when both files were written) and "ltscompare" (when it started).
ToolOutcome check_compliance(std::string_view model, const VerifyGraph& component,
                             const VerifyGraph& interfaces, const std::vector<std::string>& ports,
                             const ToolSettings& settings, ProfileTable& profile);

// The pieces of the tool path.

// The labels the tool hides (its `--tau` list), each once, in order of first appearance:
// "tau", the component's handler-entry and queue-dispatch markers, its events on no provides
// port, its internal verdicts and markers, then the interface graph's modal and flush labels.
// Both graphs as written (optional refusal states added).
std::vector<std::string> compliance_hidden_labels(const VerifyGraph& component,
                                                  const VerifyGraph& interfaces,
                                                  const std::vector<std::string>& ports);

// Writes the graph's `.aut` text to a new file at `path` (never through a link, never over a
// file already there); the system's error text when that fails.
std::optional<std::string> write_aut_file(const std::string& path, const VerifyGraph& graph);
// The same to the file `fd` opened for writing (closed here), named `path` in messages.
std::optional<std::string> write_aut_file(int fd, const std::string& path,
                                          const VerifyGraph& graph);

// The component file and the interface file in `folder`.
std::pair<std::string, std::string> compliance_file_names(std::string_view folder, long pid,
                                                          std::string_view model,
                                                          const std::vector<std::string>& ports);

// The tool's seven arguments.
std::vector<std::string> ltscompare_arguments(std::string_view tau_argument,
                                              const std::string& component_file,
                                              const std::string& interface_file);

// The dump lines of -d, each ended by a line feed.
std::string ltscompare_dump(std::string_view tau_argument, const std::string& component_file,
                            const std::string& interface_file);

// What the tool's standard output says: its verdict (none without a "result:" line) and its
// counter-example text, trimmed.
struct ToolVerdict {
    std::optional<bool> complies;
    std::optional<std::string> counter_example;
    friend bool operator==(const ToolVerdict&, const ToolVerdict&) = default;
};
ToolVerdict read_ltscompare_output(std::string_view output);

// The finding for a verdict: none when it complies and the component's graph has no
// "<non-compliance>" step; else the witness of the first such step's source, ended at the first
// label the interfaces refuse, or, without such a step, the tool's counter-example.
std::optional<VerifyError> tool_finding(std::string_view model, const VerifyGraph& component,
                                        const VerifyGraph& interfaces, const ToolVerdict& verdict,
                                        const std::vector<std::string>& hidden,
                                        const std::vector<std::string>& ports);

} // namespace corvane::verify
