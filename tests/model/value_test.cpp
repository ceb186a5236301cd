// Values and their texts; source locations as every diagnostic prints them.
#include "model/value.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::model::testing {
namespace {

TEST(Values, TextsOfEveryVariant) {
    TextPool pool;
    auto e = [&](const char* type, const char* literal) {
        return ModelValue::enumeration(pool.intern(type), pool.intern(literal));
    };
    struct Row {
        ModelValue v;
        const char* text;
        const char* debug;
    };
    const Row rows[] = {
        {ModelValue::boolean(true), "true", "Bool(true)"},
        {ModelValue::integer(0), "0", "Int(0)"},
        {ModelValue::integer(INT64_MIN), "-9223372036854775808", "Int(-9223372036854775808)"},
        {e("ns.Color", "Red"), "Color:Red", "Enum(\"ns.Color\", \"Red\")"},
        {e("Color", "Red"), "Color:Red", "Enum(\"Color\", \"Red\")"},
        {e("ns.", "Red"), ":Red", "Enum(\"ns.\", \"Red\")"},
        {ModelValue(), "return", "Void"},
        {ModelValue::external(pool.intern("a\"b\\\n\x01")), "return",
         "Extern(\"a\\\"b\\\\\\n\\u{1}\")"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(value_text(pool, r.v), r.text);
        EXPECT_EQ(value_debug_text(pool, r.v), r.debug);
    }
    // Equal texts print alike, yet the values differ.
    EXPECT_NE(e("ns.Color", "Red"), e("Color", "Red"));
    EXPECT_EQ(e("Color", "Red"), e("Color", "Red"));
    EXPECT_EQ(last_name_segment("a.b.c"), "c");
    EXPECT_EQ(last_name_segment("abc"), "abc");
    EXPECT_EQ(last_name_segment("ab."), "");
}

TEST(Values, LocationTexts) {
    auto at = [](const char* file) { return frontend::syntax::SrcLoc{file, 3, 5}; };
    EXPECT_EQ(location_text({"src\\m.tvn", 12, 1}), "src/m.tvn:12:1");
    EXPECT_EQ(location_prefix(at("m.tvn")), "m.tvn:3:5: ");
    // The path as typed, whether it names the main model file or an imported one.
    EXPECT_EQ(error_line_text(at("C:\\m\\a.tvn"), "bad"), "C:/m/a.tvn:3:5: error: bad");
    EXPECT_EQ(error_line_text(at("a.tvn"), ""), "a.tvn:3:5: error: ");
    EXPECT_EQ(error_line_text(at("./dir//m.tvn"), "x"), "./dir//m.tvn:3:5: error: x");
}

TEST(Values, PoolsInternOnceFromAnyThread) {
    TextPool pool;
    std::vector<std::thread> threads;
    std::vector<std::vector<TextId>> ids(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                ids[t].push_back(pool.intern("text" + std::to_string(i)));
        });
    for (auto& t : threads)
        t.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(ids[t], ids[0]);
    EXPECT_EQ(pool.size(), 2001u);
    EXPECT_EQ(pool.text(ids[0][7]), "text7");
    EXPECT_EQ(pool.intern(""), kEmptyText);
}

} // namespace
} // namespace corvane::model::testing
