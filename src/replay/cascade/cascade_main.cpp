#include "replay/cascade/cascade_main.h"

namespace corvane::replay::cascade {

ReplayResult cascade_main(const load::LoadedModel&, model::ModelContext&, LeafMaps,
                          std::span<const std::string>, bool&, ChoiceRun&, const LeafDrive&,
                          const CascadeOptions&, std::FILE*) {
    return render_failure_from_str("multi-leaf: the cascade is not available in this build yet");
}

} // namespace corvane::replay::cascade
