#include "replay/cascade/entry.h"

#include "lts/labels.h"
#include "replay/cascade/detail/driver.h"
#include "replay/cascade/system_leaves.h"
#include "replay/verdicts.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace corvane::replay::cascade {

namespace {

// A rendered trace whose last step ends in a verdict label other than `verdict`.
bool ends_in_verdict_other_than(const engine::ReplayResult& result, std::string_view verdict) {
    const auto* trace = std::get_if<RenderedTrace>(&result);
    if (!trace || trace->steps.empty())
        return false;
    const std::vector<std::string>& shown = trace->steps.back().trail;
    return !shown.empty() && is_verdict_label(shown.back()) && shown.back() != verdict;
}

engine::ReplayResult render_either(engine::ReplaySession& rs, const load::LoadedModel& model,
                                   model::ModelContext& ctx, std::span<const std::string> trail,
                                   engine::ReplayResume* resume) {
    if (!ctx.model().is_system) {
        return engine::render_with_trial(
            ctx, [&](model::ModelContext& c, bool noncompliance_check) {
                return engine::render_trace(rs, model, c, trail, noncompliance_check, resume);
            });
    }
    if (resume)
        resume->reused_steps = 0;
    // The cascade's points are taken up and replaced, never left as they were: a probe runs
    // whole.
    if (resume && resume->leave_point)
        resume = nullptr;
    // A system's replay judges compliance leaf by leaf; it has no check of its own to leave out.
    return engine::render_with_trial(ctx, [&](model::ModelContext& c, bool) {
        return cascade::cascade_system_leaves(rs, model, c, trail, rs.system,
                                              detail::multi_leaf_drive, resume);
    });
}

} // namespace

engine::ReplayResult render_trace_entry(engine::ReplaySession& rs, const load::LoadedModel& model,
                                        model::ModelContext& ctx,
                                        std::span<const std::string> trail,
                                        engine::ReplayResume* resume) {
    // A modal step is passed through by the run the next event opens; after the trail's last
    // event there is none, and the trail never shows one: trailing modal steps change nothing
    // (a run that stepped on would add labels the trail does not hold).
    while (!trail.empty()) {
        const lts::LabelClass last = lts::classify_label(trail.back());
        if (last != lts::LabelClass::Optional && last != lts::LabelClass::Inevitable)
            break;
        trail = trail.first(trail.size() - 1);
    }
    // A path of the LTS names the delivery of an external port's event ("PORT.<external>")
    // right after the event: the replay shows the delivery by itself, as the event's own step.
    // One that follows no event of its port is no such delivery, and stays for the replay to
    // refuse.
    std::vector<std::string> delivered;
    if (std::any_of(trail.begin(), trail.end(), [](const std::string& label) {
            return lts::classify_label(label) == lts::LabelClass::External;
        })) {
        for (const std::string& label : trail) {
            if (lts::classify_label(label) == lts::LabelClass::External && !delivered.empty()) {
                const std::string_view port = std::string_view(label).substr(
                    0, label.size() - lts::text::external_suffix.size() + 1);
                const std::string& before = delivered.back();
                if (before.starts_with(port) &&
                    lts::classify_label(before) != lts::LabelClass::External)
                    continue;
            }
            delivered.push_back(label);
        }
        trail = delivered;
    }
    // The "<loop>" marker of a livelock's counter-example says where the loop begins; it is no
    // step of the model. The replay finds the loop and places its own marker there. A trail that
    // begins with the last one of a resume is looked at only past what that one held (a probe's
    // own trail, which the next one may not begin with, does not count).
    std::vector<std::string> unmarked;
    const std::size_t seen = resume ? std::min(resume->loop_free, trail.size()) : 0;
    const bool marked = std::find(trail.begin() + static_cast<std::ptrdiff_t>(seen), trail.end(),
                                  lts::text::loop) != trail.end();
    if (resume && !marked && !resume->leave_point)
        resume->loop_free = trail.size();
    if (marked) {
        std::copy_if(trail.begin(), trail.end(), std::back_inserter(unmarked),
                     [](const std::string& label) { return label != lts::text::loop; });
        trail = unmarked;
    }
    const auto render = [&](model::ModelContext& c, std::span<const std::string> t,
                            engine::ReplayResume* r) -> engine::ReplayResult {
        try {
            return render_either(rs, model, c, t, r);
        } catch (lib::RunStopped& stopped) {
            RenderFailure failure = render_failure_from_string(std::move(stopped.error.message));
            failure.ends_run = true;
            return failure;
        }
    };
    engine::ReplayResult result = render(ctx, trail, resume);
    // A marked trail that claims nothing goes round its loop: a replay that ends in another
    // verdict took a way that stops, which does not hold the loop. The way round it, where the
    // model has one, ends in the livelock.
    if (marked && !resume && (trail.empty() || !is_verdict_label(trail.back())) &&
        ends_in_verdict_other_than(result, lts::text::livelock)) {
        std::vector<std::string> looped(trail.begin(), trail.end());
        looped.emplace_back(lts::text::livelock);
        model::ModelContext copy = ctx;
        engine::ReplayResult round = render(copy, looped, nullptr);
        if (std::holds_alternative<RenderedTrace>(round)) {
            ctx = std::move(copy);
            return round;
        }
    }
    return result;
}

bool parts_at_a_leaf_choice(const RenderFailure& failure) {
    return failure.message.find("trace-consistent leaf observable-choice arms") !=
           std::string::npos;
}

} // namespace corvane::replay::cascade
