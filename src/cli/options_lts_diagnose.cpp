// the arguments of `lts-diagnose`.
#include "cli/options.h"

namespace corvane::cli {

// Declares and fills the arguments of `lts-diagnose`, reusing the shared model options and adding
// one state number that the parser insists on. The queue size texts name no default, unlike those
// of `lts`.
Command& augment_lts_diagnose_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd, "Select component by name");
    declare_import_paths(cmd);
    cmd.value("state", "--state", "N",
              "Post-trigger LTS state id whose handler exploration to trace verbosely (the state "
              "the trigger event lands on; find it with `lts-walk --compare-aut`). Equivalent to "
              "`CRV_DBG_STATE`",
              ValueType::Unsigned)
        .required();
    declare_queue_sizes(cmd, "Event queue size", "Defer queue size", "External queue size");
    cmd.set_help_when_bare(true);
    return cmd;
}

LtsDiagnoseArgs lts_diagnose_args_from_matches(const Matches& m) {
    LtsDiagnoseArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    // The option is required, so a successful parse has a value here and the non-optional reader
    // can be used.
    a.state = m.unsigned_value("state");
    queue_sizes_from_matches(a, m);
    return a;
}

} // namespace corvane::cli
