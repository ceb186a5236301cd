// libFuzzer target over the whole front end: any text either gives the four-line grammar error,
// or loads (names resolved, checks run, rewrites applied) to a model or a refusal, and its bodies
// lower to A-normal form. Never a crash, an internal error, a hang or a stack overflow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/lower/anf.h"
#include "frontend/lower/entry_markers.h"
#include "frontend/syntax/parser.h"
#include "lib/failure.h"
#include "load/loader.h"

namespace {

using namespace corvane;
using namespace corvane::frontend;

// Every handler arm and function body of the loaded model, as one instance per behaviour; the
// types of temporaries are not looked up (void).
class WholeFile : public corvane::frontend::lower::AnfModel {
  public:
    // Keeps pointers into `file`, so the file must outlive this object and its declarations must
    // stay where they are.
    explicit WholeFile(corvane::frontend::syntax::File& file) {
        for (corvane::frontend::syntax::Decl& d : file.decls)
            collect(d);
    }

    const corvane::frontend::syntax::CompoundName*
    port_event_return_type(std::string_view, std::string_view) const override {
        return nullptr;
    }
    const corvane::frontend::syntax::CompoundName*
    instance_function_return_type(std::size_t, std::string_view) const override {
        return nullptr;
    }
    const corvane::frontend::syntax::CompoundName*
    global_function_return_type(std::string_view) const override {
        return nullptr;
    }
    std::size_t instance_count() const override { return instances_.size(); }
    // `i` must be below instance_count(), as the index is not checked. The vector is a copy, but
    // its pointers lead to the lists held in arms_, so a change made through them is seen by the
    // next caller too.
    std::vector<corvane::frontend::syntax::StmtList*> handler_bodies(std::size_t i) override {
        return instances_[i].arms;
    }
    std::vector<corvane::frontend::lower::AnfFunctionRef>
    instance_functions(std::size_t i) override {
        return instances_[i].functions;
    }
    std::vector<corvane::frontend::lower::AnfFunctionRef> global_functions() override {
        return globals_;
    }

    // Flattens the arms of the instances in order, giving the same pointers that handler_bodies
    // hands out one instance at a time. Both views therefore work on the same statement lists.
    std::vector<corvane::frontend::syntax::StmtList*> all_arms() const {
        std::vector<corvane::frontend::syntax::StmtList*> out;
        for (const Instance& i : instances_)
            out.insert(out.end(), i.arms.begin(), i.arms.end());
        return out;
    }
    // Functions of the behaviours come first, instance by instance, then the global ones.
    std::vector<corvane::frontend::syntax::FunctionDecl*> all_functions() const {
        std::vector<corvane::frontend::syntax::FunctionDecl*> out;
        for (const Instance& i : instances_)
            for (const corvane::frontend::lower::AnfFunctionRef& f : i.functions)
                out.push_back(f.decl);
        for (const corvane::frontend::lower::AnfFunctionRef& f : globals_)
            out.push_back(f.decl);
        return out;
    }

  private:
    // Owns neither bodies nor functions: `arms` points into arms_, `functions` into the
    // declarations of the file.
    struct Instance {
        std::vector<corvane::frontend::syntax::StmtList*> arms;
        std::vector<corvane::frontend::lower::AnfFunctionRef> functions;
    };

    // Descends into namespaces to whatever depth they nest. A namespace holding one function and
    // one interface with a behaviour adds one entry to globals_ and one to instances_. An
    // interface without a behaviour, or a component whose body is of another kind, adds nothing.
    void collect(corvane::frontend::syntax::Decl& d) {
        if (auto* ns = std::get_if<corvane::frontend::syntax::NamespaceDecl>(&d.kind)) {
            for (corvane::frontend::syntax::Decl& x : ns->decls)
                collect(x);
        } else if (auto* f = std::get_if<corvane::frontend::syntax::FunctionDecl>(&d.kind)) {
            globals_.push_back({f->name, f});
        } else if (auto* i = std::get_if<corvane::frontend::syntax::InterfaceDecl>(&d.kind)) {
            if (i->behavior)
                behaviour(*i->behavior);
        } else if (auto* c = std::get_if<corvane::frontend::syntax::ComponentDecl>(&d.kind)) {
            if (auto* b = std::get_if<corvane::frontend::syntax::Behavior>(&c->body.kind))
                behaviour(*b);
        }
    }

    // Wraps the body of each on clause or guarded block in a new one-statement list, since the
    // lowering takes arms as lists. Functions are not wrapped but referred to in place. Other
    // kinds of member are passed over.
    void behaviour(corvane::frontend::syntax::Behavior& b) {
        Instance inst;
        for (corvane::frontend::syntax::BehaviorMember& m : b.members) {
            if (auto* on = std::get_if<corvane::frontend::syntax::OnClause>(&m.kind))
                inst.arms.push_back(
                    &arms_.emplace_back(std::vector<corvane::frontend::syntax::Stmt>{*on->body}));
            else if (auto* g = std::get_if<corvane::frontend::syntax::GuardedBlock>(&m.kind))
                inst.arms.push_back(
                    &arms_.emplace_back(std::vector<corvane::frontend::syntax::Stmt>{*g->body}));
            else if (auto* f = std::get_if<corvane::frontend::syntax::FunctionDecl>(&m.kind))
                inst.functions.push_back({f->name, f});
        }
        // Added even when it has no arms and no functions, so instance_count() equals the number
        // of behaviours met.
        instances_.push_back(std::move(inst));
    }

    // Growth may relocate the Instance objects, but the lists and declarations they point at stay
    // put.
    std::vector<Instance> instances_;
    std::vector<corvane::frontend::lower::AnfFunctionRef> globals_;
    std::deque<corvane::frontend::syntax::StmtList>
        arms_; // the arm bodies as lists of their own (stable addresses)
};

// Ends the process, so libFuzzer reports the input as a crash instead of going on after an
// internal failure.
void finding(const lib::Failure& failure) {
    auto [message, where] = lib::panic_message_and_location(failure);
    std::fprintf(stderr, "front-end failure: %s at %s\n", message.c_str(), where.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initializer runs once per process, on the first input and before any parsing; the
    // comma expression only supplies a value to store.
    static const bool installed = (lib::set_failure_handler(finding), true);
    (void)installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    corvane::frontend::syntax::ParseResult parsed =
        corvane::frontend::syntax::parse_model(text, "fuzz.tvn");
    if (!parsed.ok) {
        std::size_t lines = 0;
        // Each comparison adds 0 or 1, so this counts line feeds.
        for (char c : parsed.error)
            lines += c == '\n';
        // The source line itself may hold no line end, so exactly three separate the four lines.
        if (lines != 3 || parsed.error.rfind("fuzz.tvn:", 0) != 0)
            std::abort();
        return 0;
    }
    // The parsed file is moved away here; from now on only the loaded model's file may be used.
    lib::Result<load::LoadedModel> model = load::load_parsed(std::move(parsed.file), {});
    if (!model) {
        const lib::Error& e = model.error();
        // A refusal must explain itself and carry exit code 1 or 2; a message with code 0, for
        // example, aborts.
        if (e.message.empty() || (e.exit_code != 1 && e.exit_code != 2))
            std::abort();
        return 0;
    }
    // `whole` points into the model's file, so `model` must stay alive and unmoved until the
    // lowering is done.
    WholeFile whole(model->file);
    std::vector<corvane::frontend::syntax::StmtList*> arms = whole.all_arms();
    std::vector<corvane::frontend::syntax::FunctionDecl*> functions = whole.all_functions();
    // Starts from the file's own next statement id and serves both calls below.
    corvane::frontend::syntax::IdCounter stmt_ids(model->file.next_stmt_id);
    corvane::frontend::lower::read_ast_ids(arms, functions, {}, stmt_ids);
    corvane::frontend::lower::anf_lower_models(whole, stmt_ids);
    return 0;
}
