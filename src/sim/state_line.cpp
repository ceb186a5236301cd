/*
 * Turns the entries of a visible state into one "(state ...)" line by nesting space-joined lists:
 * path parts and items within a group, then groups within the line. The same builder serves both
 * the string form and the direct write to a stream.
 */
#include "sim/state_line.h"

#include "lib/overloaded.h"

#include <variant>

namespace corvane::sim {

namespace {

void join(std::string& out, const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ' ';
        out += parts[i];
    }
}

} // namespace

std::string state_sexpr_text(const std::vector<replay::StateEntry>& entries) {
    // Without this early return the general path would give "(state )", with a blank before the
    // bracket.
    if (entries.empty())
        return "(state)\n";
    std::vector<std::string> groups;
    for (const replay::StateEntry& entry : entries) {
        std::string group = "((";
        join(group, entry.path);
        group += ')';
        std::vector<std::string> items;
        // Queued events are gathered apart so that they follow the bindings wherever they stand in
        // `entry.vars`. Path a, b with x = 1 and event e queued at p gives "((a b) (x . 1) (*q*
        // p.e))"; with no variables it is "((a b))".
        std::vector<std::string> queued;
        for (const replay::StateVar& v : entry.vars)
            std::visit(lib::overloaded{
                           [&](const replay::StateBinding& b) {
                               items.push_back("(" + b.name + " . " + b.value + ")");
                           },
                           [&](const replay::StateQueued& q) {
                               queued.push_back(q.port + "." + q.event);
                           },
                       },
                       v);
        if (!queued.empty()) {
            std::string q = "(*q* ";
            join(q, queued);
            items.push_back(q + ")");
        }
        if (!items.empty()) {
            group += ' ';
            join(group, items);
        }
        group += ')';
        groups.push_back(std::move(group));
    }
    std::string line = "(state ";
    join(line, groups);
    return line + ")\n";
}

bool write_state_sexpr(std::FILE* out, const std::vector<replay::StateEntry>& entries) {
    const std::string text = state_sexpr_text(entries);
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

} // namespace corvane::sim
