#include "replay/cascade/entry.h"

#include "lts/labels.h"
#include "replay/cascade/detail/driver.h"
#include "replay/cascade/system_leaves.h"

namespace corvane::replay {

namespace {

ReplayResult render_either(ReplaySession& rs, const load::LoadedModel& model,
                           model::ModelContext& ctx, std::span<const std::string> trail,
                           ReplayResume* resume) {
    if (!ctx.model().is_system) {
        return render_with_trial(ctx, [&](model::ModelContext& c, bool noncompliance_check) {
            return render_trace(rs, model, c, trail, noncompliance_check, resume);
        });
    }
    if (resume)
        resume->reused_steps = 0;
    // A system's replay judges compliance leaf by leaf; it has no check of its own to leave out.
    return render_with_trial(ctx, [&](model::ModelContext& c, bool) {
        return cascade::cascade_system_leaves(rs, model, c, trail, rs.system,
                                              cascade::multi_leaf_drive, resume);
    });
}

} // namespace

ReplayResult render_trace_entry(ReplaySession& rs, const load::LoadedModel& model,
                                model::ModelContext& ctx, std::span<const std::string> trail,
                                ReplayResume* resume) {
    // A modal step is passed through by the run the next event opens; after the trail's last
    // event there is none, and the trail never shows one: trailing modal steps change nothing
    // (a run that stepped on would add labels the trail does not hold).
    while (!trail.empty()) {
        const lts::LabelClass last = lts::classify_label(trail.back());
        if (last != lts::LabelClass::Optional && last != lts::LabelClass::Inevitable)
            break;
        trail = trail.first(trail.size() - 1);
    }
    try {
        return render_either(rs, model, ctx, trail, resume);
    } catch (lib::RunStopped& stopped) {
        RenderFailure failure = render_failure_from_string(std::move(stopped.error.message));
        failure.ends_run = true;
        return failure;
    }
}

} // namespace corvane::replay
