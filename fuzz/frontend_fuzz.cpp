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
class WholeFile : public AnfModel {
  public:
    explicit WholeFile(File& file) {
        for (Decl& d : file.decls)
            collect(d);
    }

    const CompoundName* port_event_return_type(std::string_view, std::string_view) const override {
        return nullptr;
    }
    const CompoundName* instance_function_return_type(std::size_t,
                                                      std::string_view) const override {
        return nullptr;
    }
    const CompoundName* global_function_return_type(std::string_view) const override {
        return nullptr;
    }
    std::size_t instance_count() const override { return instances_.size(); }
    std::vector<StmtList*> handler_bodies(std::size_t i) override { return instances_[i].arms; }
    std::vector<AnfFunctionRef> instance_functions(std::size_t i) override {
        return instances_[i].functions;
    }
    std::vector<AnfFunctionRef> global_functions() override { return globals_; }

    std::vector<StmtList*> all_arms() const {
        std::vector<StmtList*> out;
        for (const Instance& i : instances_)
            out.insert(out.end(), i.arms.begin(), i.arms.end());
        return out;
    }
    std::vector<FunctionDecl*> all_functions() const {
        std::vector<FunctionDecl*> out;
        for (const Instance& i : instances_)
            for (const AnfFunctionRef& f : i.functions)
                out.push_back(f.decl);
        for (const AnfFunctionRef& f : globals_)
            out.push_back(f.decl);
        return out;
    }

  private:
    struct Instance {
        std::vector<StmtList*> arms;
        std::vector<AnfFunctionRef> functions;
    };

    void collect(Decl& d) {
        if (auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
            for (Decl& x : ns->decls)
                collect(x);
        } else if (auto* f = std::get_if<FunctionDecl>(&d.kind)) {
            globals_.push_back({f->name, f});
        } else if (auto* i = std::get_if<InterfaceDecl>(&d.kind)) {
            if (i->behavior)
                behaviour(*i->behavior);
        } else if (auto* c = std::get_if<ComponentDecl>(&d.kind)) {
            if (auto* b = std::get_if<Behavior>(&c->body.kind))
                behaviour(*b);
        }
    }

    void behaviour(Behavior& b) {
        Instance inst;
        for (BehaviorMember& m : b.members) {
            if (auto* on = std::get_if<OnClause>(&m.kind))
                inst.arms.push_back(&arms_.emplace_back(std::vector<Stmt>{*on->body}));
            else if (auto* g = std::get_if<GuardedBlock>(&m.kind))
                inst.arms.push_back(&arms_.emplace_back(std::vector<Stmt>{*g->body}));
            else if (auto* f = std::get_if<FunctionDecl>(&m.kind))
                inst.functions.push_back({f->name, f});
        }
        instances_.push_back(std::move(inst));
    }

    std::vector<Instance> instances_;
    std::vector<AnfFunctionRef> globals_;
    std::deque<StmtList> arms_; // the arm bodies as lists of their own (stable addresses)
};

void finding(const lib::Failure& failure) {
    auto [message, where] = lib::panic_message_and_location(failure);
    std::fprintf(stderr, "front-end failure: %s at %s\n", message.c_str(), where.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (lib::set_failure_handler(finding), true);
    (void)installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseResult parsed = parse_model(text, "fuzz.tvn");
    if (!parsed.ok) {
        std::size_t lines = 0;
        for (char c : parsed.error)
            lines += c == '\n';
        // The source line itself may hold no line end, so exactly three separate the four lines.
        if (lines != 3 || parsed.error.rfind("fuzz.tvn:", 0) != 0)
            std::abort();
        return 0;
    }
    lib::Result<load::LoadedModel> model = load::load_parsed(std::move(parsed.file), {});
    if (!model) {
        const lib::Error& e = model.error();
        if (e.message.empty() || (e.exit_code != 1 && e.exit_code != 2))
            std::abort();
        return 0;
    }
    WholeFile whole(model->file);
    std::vector<StmtList*> arms = whole.all_arms();
    std::vector<FunctionDecl*> functions = whole.all_functions();
    IdCounter stmt_ids(model->file.next_stmt_id);
    read_ast_ids(arms, functions, {}, stmt_ids);
    anf_lower_models(whole, stmt_ids);
    return 0;
}
