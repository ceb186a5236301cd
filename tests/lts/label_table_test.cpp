/*
 * Pins down how labels are interned: equal texts share one id, the known labels keep fixed ids,
 * and an id gives back the text, kind, class and list memberships of its label. Relabelling adds
 * labels that show one text but keep the kind and class of another, so a text alone does not
 * identify a label. The last two tests cover the cost and the concurrency of the table: reading
 * known labels must not allocate, and threads that intern the same texts at once must receive the
 * same ids.
 */
#include "lts/label_table.h"

#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace corvane::lts {
namespace {

using V = BasicLabelKind<std::string_view>;

TEST(LabelTable, InterningIsOncePerText) {
    LabelId a = intern_label("table.first");
    // This text is put together at run time, so the ids can only agree if the table compares
    // characters and not addresses.
    LabelId b = intern_label(std::string("table.") + "first");
    LabelId c = intern_label("table.second");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(label_text(a), "table.first");
    EXPECT_EQ(label_kind(a), (LabelKindView{V::PortEvent{"table", "first"}}));
    EXPECT_EQ(label_class(intern_label("table.<external>")), LabelClass::External);
    // The empty text and texts that differ only in case are labels of their own.
    EXPECT_EQ(label_text(intern_label("")), "");
    EXPECT_NE(intern_label("TAU"), known_label::tau);
}

TEST(LabelTable, KnownLabelsHaveTheirFixedIds) {
    for (std::size_t i = 0; i < label_row_count; ++i) {
        std::string_view t = label_rows[i].text.value;
        EXPECT_EQ(intern_label(t).value, i) << t;
        // The reverse direction: an id made from the bare row index must read back as that row's
        // text.
        EXPECT_EQ(label_text(LabelId{static_cast<std::uint32_t>(i)}), t);
    }
    EXPECT_EQ(label_text(known_label::queue_overflow_default_event), "w.return");
    EXPECT_EQ(label_class(known_label::tau), LabelClass::Tau);
}

TEST(LabelTable, InternedLabelsCarryTheirReadingsAndMemberships) {
    for (std::string_view t : {"<illegal>", "<declarative-illegal>", "__queue_full__", "p.ev",
                               "<defer:a.b>", "p.inevitable", "<queue-full>"}) {
        LabelId id = intern_label(t);
        EXPECT_EQ(label_class(id), classify_label(t)) << t;
        // Whatever the table keeps for an id must equal a fresh parse of the text; "p.ev" is there
        // as a label without a row.
        EXPECT_EQ(to_owned(label_kind(id)), to_owned(parse_label_view(t))) << t;
        for (int l = 0; l < label_list_count; ++l) {
            auto list = static_cast<LabelList>(l);
            EXPECT_EQ(label_in(id, list), in_label_list(list, t)) << t << ' ' << l;
        }
    }
}

// A composed system shows a leaf's declarative illegal step as "<illegal>" that keeps the
// declarative reading; the plain "<illegal>" must not change.
TEST(LabelTable, RelabellingKeepsKindAndClassUnderAnotherText) {
    LabelId plain = intern_label("<illegal>");
    LabelId shown = relabel(known_label::declarative_illegal, "<illegal>");
    // Both labels read "<illegal>" but differ in origin, so comparing ids is not the same as
    // comparing texts.
    EXPECT_NE(shown, plain);
    EXPECT_EQ(shown, relabel(known_label::declarative_illegal, "<illegal>"));
    EXPECT_EQ(label_text(shown), "<illegal>");
    // The class comes from the origin, which is Normal; classifying the shown text would give
    // Illegal.
    EXPECT_EQ(label_class(shown), LabelClass::Normal);
    EXPECT_EQ(label_kind(shown), (LabelKindView{V::Verdict{LabelVerdict::DeclarativeIllegal}}));
    EXPECT_EQ(label_class(plain), LabelClass::Illegal);
    EXPECT_EQ(label_kind(plain), (LabelKindView{V::Verdict{LabelVerdict::Illegal}}));
    // Memberships follow the text.
    EXPECT_TRUE(label_in(shown, LabelList::EarlyStop));
    EXPECT_FALSE(label_in(known_label::declarative_illegal, LabelList::EarlyStop));
    // Back to the origin's own text gives the origin; a second relabelling keeps the first
    // origin's reading.
    EXPECT_EQ(relabel(shown, "<declarative-illegal>"), known_label::declarative_illegal);
    // The text goes from "<declarative-illegal>" to "<illegal>" to "x.y", and the kind stays that
    // of the first. It becomes neither the Illegal verdict nor an event of port "x".
    LabelId twice = relabel(shown, "x.y");
    EXPECT_EQ(label_kind(twice), (LabelKindView{V::Verdict{LabelVerdict::DeclarativeIllegal}}));
    EXPECT_EQ(relabel(known_label::tau, "tau"), known_label::tau);

    // An event reading kept under another text still names the origin's port and event.
    LabelId moved = relabel(intern_label("leaf.ev"), "sut.leaf.ev");
    // Parsing "sut.leaf.ev" afresh would split at the first dot into "sut" and "leaf.ev", which is
    // what the plain label gives below.
    EXPECT_EQ(label_kind(moved), (LabelKindView{V::PortEvent{"leaf", "ev"}}));

    // The plain label of a relabelled one is the label of its text, with the text's reading.
    EXPECT_EQ(plain_label(shown), plain);
    EXPECT_EQ(plain_label(plain), plain);
    EXPECT_EQ(plain_label(twice), intern_label("x.y"));
    EXPECT_EQ(label_kind(plain_label(moved)), (LabelKindView{V::PortEvent{"sut", "leaf.ev"}}));
    EXPECT_EQ(plain_label(known_label::declarative_illegal), known_label::declarative_illegal);
}

TEST(LabelTable, ReadingAndClassifyingAllocateNothing) {
    // The 200 characters are far too many for a string's inline buffer, so a hidden copy of that
    // text would show up as an allocation.
    std::vector<std::string> texts{"p.ev",
                                   "tau",
                                   "<illegal>",
                                   "x.<external>",
                                   "<defer:a.b>",
                                   "<handler-entry p.e>",
                                   "some.optional",
                                   "__queue_full__",
                                   std::string(200, 'z')};
    std::vector<LabelId> ids;
    for (const std::string& t : texts) {
        // Interning comes before the first reading of the counter because a new label may need
        // memory; inside the loop the texts are only looked up.
        ids.push_back(intern_label(t));
    }
    std::size_t before = corvane::testing::thread_allocations();
    // Summing the results gives every call a use. The id comparisons alone add 100 * 9 = 900 when
    // they hold.
    int sum = 0;
    for (int round = 0; round < 100; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            sum += static_cast<int>(classify_label(texts[i]));
            sum += static_cast<int>(parse_label_view(texts[i]).index());
            sum += static_cast<int>(label_class(ids[i]));
            sum += static_cast<int>(label_kind(ids[i]).index());
            sum += label_in(ids[i], LabelList::ErrorLabel);
            sum += static_cast<int>(label_text(ids[i]).size());
            sum += intern_label(texts[i]) == ids[i];
        }
    }
    EXPECT_EQ(corvane::testing::thread_allocations(), before);
    EXPECT_GT(sum, 0);
}

TEST(LabelTable, ThreadsInterningTheSameTextsAgreeOnIds) {
    constexpr int threads = 8;
    constexpr int texts = 2000;
    std::vector<std::vector<LabelId>> got(threads, std::vector<LabelId>(texts));
    std::atomic<int> ready = 0;
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            ++ready;
            // Threads spin until all eight have started, so that they compete for the same new
            // texts.
            while (ready < threads) {
            }
            // Each thread walks the texts in its own order.
            for (int k = 0; k < texts; ++k) {
                // 7919 shares no factor with 2000, so k runs through every index exactly once, and
                // w * 131 shifts the start. Thread 0 visits 0, 1919, 1838 and so on; thread 1
                // begins at 131.
                int i = (k * 7919 + w * 131) % texts;
                std::string t = "conc" + std::to_string(i) + ".ev";
                // Each thread writes only to its own row, which already has its full size, so the
                // results need no lock. Every third text is relabelled, which puts both ways of
                // making a label under contention.
                got[w][i] =
                    (i % 3 == 0) ? relabel(known_label::declarative_illegal, t) : intern_label(t);
            }
        });
    }
    for (auto& t : pool) {
        // The results are read below without synchronisation, so all threads must have finished.
        t.join();
    }
    for (int i = 0; i < texts; ++i) {
        for (int w = 1; w < threads; ++w) {
            ASSERT_EQ(got[w][i], got[0][i]) << i;
        }
        ASSERT_EQ(label_text(got[0][i]), "conc" + std::to_string(i) + ".ev");
        ASSERT_EQ(label_class(got[0][i]),
                  i % 3 == 0 ? LabelClass::Normal : classify_label(label_text(got[0][i])));
    }
}

} // namespace
} // namespace corvane::lts
