#include "replay/records.h"

namespace corvane::replay {

std::string_view lifeline_role_word(LifelineRole role) {
    switch (role) {
    case LifelineRole::Provides:
        return "provides";
    case LifelineRole::Requires:
        return "requires";
    case LifelineRole::Component:
        return "component";
    case LifelineRole::System:
        return "system";
    case LifelineRole::Interface:
        return "interface";
    case LifelineRole::Foreign:
        break;
    }
    return "foreign";
}

RenderFailure render_failure_from_str(std::string_view message) {
    return render_failure_from_string(std::string(message));
}

RenderFailure render_failure_from_string(std::string message) {
    RenderFailure failure;
    failure.detail = message;
    failure.message = std::move(message);
    return failure;
}

RenderFailure render_failure_mid_rtc(std::string message) {
    RenderFailure failure = render_failure_from_string(std::move(message));
    failure.mid_rtc = true;
    return failure;
}

} // namespace corvane::replay
