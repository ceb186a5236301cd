#pragma once
// Entry of the well-formedness checks and the diagnostic record they produce.
#include "frontend/check/symres.h"
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::frontend::check {

// Stored as 0, 1, 2 in this order.
enum class Severity : std::uint8_t { Error, Warning, Info };

// "error", "warning" or "info".
const char* severity_text(Severity s);

struct Diagnostic {
    std::string file;
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    Severity severity = Severity::Error;
    bool operator==(const Diagnostic&) const = default;
};

// The one printed line: "{file}:{line}:{col}: {severity}: {message}".
std::string diagnostic_text(const Diagnostic& d);

void push_error(std::vector<Diagnostic>& out, const syntax::SrcLoc& loc, std::string message);
void push_note(std::vector<Diagnostic>& out, const syntax::SrcLoc& loc, std::string message);

// Runs every check over the resolved declarations and returns all findings in the order the
// checks appended them; nothing is removed, reordered or merged.
std::vector<Diagnostic> check_models(const syntax::File& file, const SymbolTable& symbols);

// An error of the checks that no run of the model could get past as written, with its notes:
// a name of nothing where the run looks one up (a trigger's port or event, an event called on a
// port, a type, an enumeration literal, a name in an invariant or an interface's behaviour, a
// deferred variable), a name that denotes no value read as one, a non-bool invariant, a void
// call compared with a value, a port of an undefined interface or of what is no interface, an
// instance of no component, a binding to a port that does not exist, a port bound twice or to
// nothing. `model` is the qualified name of the interface or component it is in.
struct ModelFault {
    std::string model;
    std::vector<Diagnostic> diagnostics;
};

// The faults among the findings of `check_models`, in its order. When the checks are skipped,
// these still keep a model from running.
std::vector<ModelFault> model_faults(const syntax::File& file, const SymbolTable& symbols);

} // namespace corvane::frontend::check
