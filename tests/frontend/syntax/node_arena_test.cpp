#include "frontend/syntax/node_arena.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/syntax/ast.h"

namespace corvane::frontend {
namespace {

// Counts its own lives, so that a destructor run twice or never shows.
struct ArenaCountedNode {
    explicit ArenaCountedNode(int* lives, std::string t) : alive(lives), text(std::move(t)) {
        ++*alive;
    }
    ArenaCountedNode(const ArenaCountedNode& o) : alive(o.alive), text(o.text) { ++*alive; }
    ArenaCountedNode(ArenaCountedNode&& o) noexcept : alive(o.alive), text(std::move(o.text)) {
        ++*alive;
    }
    ~ArenaCountedNode() { --*alive; }
    int* alive;
    std::string text; // longer than the short-string buffer: a lost or doubled one shows
};

std::string arena_text(int i) {
    return std::string(40, 'a') + std::to_string(i);
}

// Nodes spread over many chunks, dropped in any order before and after the arena is gone:
// every one is ended once, and what is read back is what was built (the sanitizer builds show
// a chunk freed under a live node or never freed).
TEST(NodeArena, NodesOutliveTheArenaAndEndOnceInAnyOrder) {
    constexpr int kNodes = 100000; // several chunks
    for (const bool drop_arena_first : {true, false}) {
        int alive = 0;
        std::vector<syntax::Box<ArenaCountedNode>> boxes;
        {
            auto arena = std::make_unique<syntax::NodeArena>();
            for (int i = 0; i < kNodes; ++i)
                boxes.emplace_back(*arena, ArenaCountedNode(&alive, arena_text(i)));
            EXPECT_EQ(alive, kNodes);
            // Every other node dropped while the arena still draws: no chunk may go early.
            for (int i = 0; i < kNodes; i += 2)
                boxes[static_cast<std::size_t>(i)] = syntax::Box<ArenaCountedNode>(
                    ArenaCountedNode(&alive, "heap" + std::to_string(i)));
            if (!drop_arena_first) {
                for (int i = 1; i < kNodes; i += 2)
                    EXPECT_EQ(boxes[static_cast<std::size_t>(i)]->text, arena_text(i));
            }
        }
        EXPECT_EQ(alive, kNodes);
        for (int i = 0; i < kNodes; ++i)
            EXPECT_EQ(boxes[static_cast<std::size_t>(i)]->text,
                      i % 2 ? arena_text(i) : "heap" + std::to_string(i));
        // Back to front, so that chunks end in the other order from the one they were drawn in.
        while (!boxes.empty())
            boxes.pop_back();
        EXPECT_EQ(alive, 0);
    }
}

// A copy of an arena node is a heap node of its own; moves hand the slot on.
TEST(NodeArena, CopiesAreOwnAndMovesHandTheSlotOn) {
    int alive = 0;
    std::optional<syntax::Box<ArenaCountedNode>> copy;
    std::optional<syntax::Box<ArenaCountedNode>> moved;
    {
        syntax::NodeArena arena;
        syntax::Box<ArenaCountedNode> original(arena, ArenaCountedNode(&alive, arena_text(1)));
        copy.emplace(original);
        const ArenaCountedNode* slot = &*original;
        moved.emplace(std::move(original));
        EXPECT_EQ(&**moved, slot);
        EXPECT_NE(&**copy, slot);
        EXPECT_EQ(alive, 2);
        syntax::Box<ArenaCountedNode> other(arena, ArenaCountedNode(&alive, arena_text(2)));
        other = std::move(*moved); // the slot of `other` ends here
        EXPECT_EQ(alive, 2);
        moved.emplace(std::move(other));
    }
    EXPECT_EQ((*moved)->text, arena_text(1));
    EXPECT_EQ((*copy)->text, arena_text(1));
    moved.reset();
    copy.reset();
    EXPECT_EQ(alive, 0);
}

// Nodes of one arena dropped on several threads at once: each chunk ends with its last node.
TEST(NodeArena, NodesDroppedOnOtherThreads) {
    int alive_per_thread[4] = {0, 0, 0, 0};
    std::vector<std::vector<syntax::Box<ArenaCountedNode>>> parts(4);
    {
        syntax::NodeArena arena;
        for (int i = 0; i < 8000; ++i)
            parts[static_cast<std::size_t>(i % 4)].emplace_back(
                arena, ArenaCountedNode(&alive_per_thread[i % 4], arena_text(i)));
    }
    std::vector<std::thread> threads;
    for (auto& part : parts)
        threads.emplace_back([&part] { part.clear(); });
    for (auto& t : threads)
        t.join();
    for (int alive : alive_per_thread)
        EXPECT_EQ(alive, 0);
}

// An expression tree built in an arena copies into a tree of its own and is read alike after
// the arena and the original are gone.
TEST(NodeArena, ExpressionTreeOutlivesItsArena) {
    syntax::Expr copy;
    syntax::Expr kept;
    {
        syntax::NodeArena arena;
        syntax::Expr name{syntax::Box<syntax::Expr::Name>(
            arena, syntax::Expr::Name{syntax::CompoundName{{"a", "b"}}, std::nullopt})};
        syntax::Expr neg{syntax::Box<syntax::Expr::Unary>(
            arena, syntax::Expr::Unary{syntax::UnaryOp::Not, std::move(name)})};
        syntax::Expr sum{syntax::Box<syntax::Expr::Binary>(
            arena, syntax::Expr::Binary{std::move(neg), syntax::BinaryOp::And,
                                        syntax::Expr{syntax::Expr::BoolLiteral{true}}})};
        copy = sum;
        kept = std::move(sum);
    }
    for (const syntax::Expr* e : {&copy, &kept}) {
        EXPECT_EQ(syntax::debug_text(*e), syntax::debug_text(copy));
        const auto& bin = e->as<syntax::Expr::Binary>();
        EXPECT_EQ(bin.op, syntax::BinaryOp::And);
        EXPECT_TRUE(bin.right->is<syntax::Expr::BoolLiteral>());
        const auto& name = bin.left->as<syntax::Expr::Unary>().operand->as<syntax::Expr::Name>();
        EXPECT_EQ(syntax::joined_segments(name.name), "a.b");
    }
    EXPECT_NE(&copy.as<syntax::Expr::Binary>().left.get(),
              &kept.as<syntax::Expr::Binary>().left.get());
}

} // namespace
} // namespace corvane::frontend
