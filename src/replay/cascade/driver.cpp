#include "replay/cascade/driver.h"

namespace corvane::replay::cascade {

std::optional<RenderFailure> multi_leaf_drive(CascadeState&, const std::string&,
                                              const std::pair<std::string, std::string>&, bool) {
    return render_failure_from_str("multi-leaf: routing not available in this build yet");
}

} // namespace corvane::replay::cascade
