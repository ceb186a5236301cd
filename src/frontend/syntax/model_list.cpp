/*
 * Produces a listing of model names and kinds by one of two routes. The text is parsed first, and
 * when that succeeds a recursive walk over the declarations fills the listing. When it fails, the
 * text is cut into a few token kinds, and a single pass over them tracks brace depth, open
 * namespaces and at most one undecided component. Both routes append in text order and build names
 * through `joined_segments`.
 */
#include "frontend/syntax/model_list.h"

#include "frontend/syntax/detail/grammar.h"
#include "frontend/syntax/parser.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane::frontend::syntax {

namespace {

void list_models_from_tree(const std::vector<Decl>& decls, const std::vector<std::string>& path,
                           std::vector<ModelListEntry>& listing) {
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
            // Each namespace extends its own copy of the path, so its segments don't leak into the
            // declarations that follow it.
            std::vector<std::string> inner = path;
            inner.insert(inner.end(), ns->name.segments.begin(), ns->name.segments.end());
            list_models_from_tree(ns->decls, inner, listing);
        } else if (const auto* i = std::get_if<InterfaceDecl>(&d.kind)) {
            listing.push_back({joined_segments(path, i->name), "interface"});
        } else if (const auto* c = std::get_if<ComponentDecl>(&d.kind)) {
            // `foreign` is tested before the body, so a foreign component is listed as such
            // whatever its body holds.
            const char* kind = c->foreign                                         ? "foreign"
                               : std::holds_alternative<SystemBody>(c->body.kind) ? "system"
                                                                                  : "component";
            listing.push_back({joined_segments(path, c->name), kind});
        }
    }
}

// ---- the tolerant scan of a text the grammar rejects ----

struct ScanToken {
    enum Kind { LBrace, RBrace, Dot, Ident } kind;
    std::string_view text; // the identifier, for Ident
};

struct ScopeEntry {
    std::string name;
    // The brace depth inside the namespace's braces; the entry is dropped once the depth falls
    // below it.
    std::int32_t depth;
};

struct PendingComponent {
    std::string name;
    // The depth around the component, outside its own braces.
    std::int32_t depth;
    // Empty until a keyword in the body decides it.
    std::optional<std::string> kind;
};

bool ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool ident_char(char c) {
    return ident_start(c) || (c >= '0' && c <= '9');
}

// Strings, `$`-delimited stretches and comments yield no tokens, so a brace or keyword inside them
// can't disturb the depth count. The tokens view into `text`, which must outlive them.
std::vector<ScanToken> scan_tokens(std::string_view text) {
    std::vector<ScanToken> tokens;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '"') {
            ++i;
            // A backslash skips the byte after it too, so `\"` doesn't end the string. If the
            // backslash is the last byte, `i` becomes n + 1, and the `min` below brings it back to
            // n.
            while (i < n && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, n);
        } else if (c == '$') {
            std::size_t close = text.find('$', i + 1);
            // With no closing `$`, the rest of the text is skipped.
            i = close == std::string_view::npos ? n : close + 1;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t lf = text.find('\n', i);
            i = lf == std::string_view::npos ? n : lf;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            // The closing "*" must stand at least two bytes after the opening "/".
            std::size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
        } else if (c == '{') {
            tokens.push_back({ScanToken::LBrace, {}});
            ++i;
        } else if (c == '}') {
            tokens.push_back({ScanToken::RBrace, {}});
            ++i;
        } else if (c == '.') {
            tokens.push_back({ScanToken::Dot, {}});
            ++i;
        } else if (ident_start(c)) {
            std::size_t start = i;
            while (i < n && ident_char(text[i]))
                ++i;
            tokens.push_back({ScanToken::Ident, text.substr(start, i - start)});
        } else {
            ++i;
        }
    }
    return tokens;
}

std::string join_scope_name(const std::vector<ScopeEntry>& stack, std::string_view name) {
    std::vector<std::string> names;
    names.reserve(stack.size());
    for (const ScopeEntry& e : stack)
        names.push_back(e.name);
    return joined_segments(names, name);
}

// Does nothing when no component is pending. A component that met no deciding keyword is listed as
// "foreign", and the reset keeps it from being listed twice.
void flush_pending_component(std::optional<PendingComponent>& pending,
                             const std::vector<ScopeEntry>& stack,
                             std::vector<ModelListEntry>& listing) {
    if (!pending)
        return;
    listing.push_back({join_scope_name(stack, pending->name), pending->kind.value_or("foreign")});
    pending.reset();
}

std::vector<ModelListEntry> scan_model_list(std::string_view text) {
    std::vector<ScanToken> tokens = scan_tokens(text);
    std::vector<ModelListEntry> listing;
    std::vector<ScopeEntry> stack;
    std::optional<PendingComponent> pending;
    std::int32_t depth = 0;
    // A reserved word is no name: the keyword before it is passed over, and the scan goes on
    // from it (a stray `interface` before `component C` loses no model).
    auto is_name = [&](std::size_t k) {
        return k < tokens.size() && tokens[k].kind == ScanToken::Ident &&
               !detail::is_reserved_word(tokens[k].text);
    };
    std::size_t k = 0;
    while (k < tokens.size()) {
        const ScanToken& t = tokens[k];
        if (t.kind == ScanToken::LBrace) {
            ++depth;
        } else if (t.kind == ScanToken::RBrace) {
            // A surplus `}` leaves the depth at 0.
            depth = std::max(depth - 1, 0);
            while (!stack.empty() && stack.back().depth > depth)
                stack.pop_back();
            // For `component C {` at depth 1, the body is at depth 2 and its `}` returns to 1,
            // which ends C. Inner blocks close at 2 or deeper and leave it pending.
            if (pending && depth <= pending->depth)
                flush_pending_component(pending, stack, listing);
        } else if (t.kind == ScanToken::Ident) {
            if (t.text == "namespace") {
                // The dotted name that follows: Ident (Dot Ident)*; a trailing Dot is taken too.
                std::string name;
                std::size_t j = k + 1;
                bool any = false;
                if (is_name(j)) {
                    name = tokens[j].text;
                    any = true;
                    ++j;
                    while (j < tokens.size() && tokens[j].kind == ScanToken::Dot) {
                        ++j;
                        if (!is_name(j))
                            break;
                        name += '.';
                        name += tokens[j].text;
                        ++j;
                    }
                }
                if (any) {
                    // The `{` is not counted yet, hence the + 1. In `namespace a.b { namespace c
                    // {` the stack becomes ("a.b", 1), ("c", 2).
                    stack.push_back({std::move(name), depth + 1});
                    // Resumes at the token after the name without the `++k` below, so that the
                    // opening brace is still counted.
                    k = j;
                    continue;
                }
            } else if (t.text == "interface" && is_name(k + 1)) {
                // A component still pending here, say one with a missing `}`, is listed first,
                // which keeps text order.
                flush_pending_component(pending, stack, listing);
                listing.push_back({join_scope_name(stack, tokens[k + 1].text), "interface"});
                k += 2;
                continue;
            } else if (t.text == "component" && is_name(k + 1)) {
                flush_pending_component(pending, stack, listing);
                pending = PendingComponent{std::string(tokens[k + 1].text), depth, std::nullopt};
                k += 2;
                continue;
            } else if (t.text == "system") {
                // The first deciding keyword wins; later ones leave the kind alone.
                if (pending && !pending->kind)
                    pending->kind = "system";
            } else if (t.text == "behavior" || t.text == "behaviour") {
                if (pending && !pending->kind)
                    pending->kind = "component";
            }
        }
        ++k;
    }
    // Lists a component whose closing brace never came before the text ended.
    flush_pending_component(pending, stack, listing);
    return listing;
}

} // namespace

ModelListing list_models(std::string_view text, std::string_view file_name) {
    ParseResult parsed = parse_model(text, file_name);
    // On failure the scan starts afresh from the text, and nothing in `parsed.file` is used.
    if (!parsed.ok)
        return scan_model_list(text);
    ModelListing listing;
    list_models_from_tree(parsed.file.decls, {}, listing);
    return listing;
}

} // namespace corvane::frontend::syntax
