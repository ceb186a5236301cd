// The label numbering of the products, the serial and run-to-completion products: step orders,
// synchronisation into "tau", the stability flags and the dead-state report.
#include "lts_text.h"
#include "ltskit/detail/operand.h"
#include "ltskit/product.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cstdlib>

namespace corvane::ltskit {
namespace {

using test::aut;
using test::edge;
using test::lts_of;
using test::sync_pairs;

class ScopedVar {
  public:
    ScopedVar(const char* name, const char* value) : name_(name) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVar() { ::unsetenv(name_); }

  private:
    const char* name_;
};

TEST(DenseLabels, NumberedOnceInOrderOfFirstUse) {
    detail::DenseLabels labels;
    const lts::LabelId b = lts::intern_label("b");
    const lts::LabelId a = lts::intern_label("a");
    EXPECT_EQ(labels.intern(b), 0u);
    EXPECT_EQ(labels.intern(a), 1u);
    EXPECT_EQ(labels.intern(b), 0u);
    EXPECT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels.label(1), a);
    EXPECT_EQ(labels.find(a), 1u);
    EXPECT_EQ(labels.find(lts::intern_label("c")), std::nullopt);
}

TEST(DenseLabels, ARelabelledLabelIsTheLabelOfItsText) {
    // The same text under another reading: one number, and the plain label stands for it.
    const lts::LabelId plain = lts::intern_label("<illegal>");
    const lts::LabelId shown = lts::relabel(lts::known_label::declarative_illegal, "<illegal>");
    ASSERT_NE(shown, plain);
    detail::DenseLabels labels;
    EXPECT_EQ(labels.intern(shown), 0u);
    EXPECT_EQ(labels.find(plain), 0u);
    EXPECT_EQ(labels.intern(plain), 0u);
    EXPECT_EQ(labels.label(0), plain);
}

TEST(DenseLabels, ProductsNumberTauFirst) {
    const lts::Lts a = lts_of(0, 1, {{"x", 0, 0}});
    const detail::SyncTables s = detail::build_sync_tables(a, a, {});
    ASSERT_EQ(s.labels.size(), 2u);
    EXPECT_EQ(s.labels.label(0), lts::known_label::tau);
    EXPECT_EQ(s.labels.label(1), lts::intern_label("x"));
}

// ---- serial product

TEST(SerialProduct, FreeInterleavingWithoutPairs) {
    const lts::Lts a = lts_of(0, 2, {{"a", 0, 1}});
    const lts::Lts b = lts_of(0, 2, {{"b", 0, 1}});
    EXPECT_EQ(aut(serial_product(a, b, {})),
              "des (0,4,4)\n(0,\"a\",1)\n(0,\"b\",2)\n(1,\"b\",3)\n(2,\"a\",3)\n");
}

TEST(SerialProduct, SynchronisedStepsBecomeTauAndBlockWithoutPartner) {
    // A: 0 -a-> 1 -c-> 0; B: 0 -b-> 1, 0 -d-> 0; a syncs with b.
    const lts::Lts a = lts_of(0, 2, {{"a", 0, 1}, {"c", 1, 0}});
    const lts::Lts b = lts_of(0, 2, {{"b", 0, 1}, {"d", 0, 0}});
    const std::vector<SyncPair> pairs = sync_pairs({{"a", "b"}});
    // (0,0): a+b as tau to (1,1), d alone; (1,1): c to (0,1); (0,1): a has no partner, b none.
    EXPECT_EQ(aut(serial_product(a, b, pairs)),
              "des (0,3,3)\n(0,\"tau\",1)\n(0,\"d\",0)\n(1,\"c\",2)\n");
}

TEST(SerialProduct, OneALabelWithTwoPartnersAndUnmatchedBLabels) {
    // a pairs with b1 and b2 (b1 named twice); z is a B label of a pair whose A label never
    // occurs: it never happens alone.
    const lts::Lts a = lts_of(0, 2, {{"a", 0, 1}});
    const lts::Lts b = lts_of(0, 4, {{"b1", 0, 1}, {"z", 0, 3}, {"b2", 0, 2}, {"b1", 0, 1}});
    const std::vector<SyncPair> pairs =
        sync_pairs({{"a", "b1"}, {"a", "b2"}, {"a", "b1"}, {"never", "z"}});
    EXPECT_EQ(aut(serial_product(a, b, pairs)),
              "des (0,3,3)\n(0,\"tau\",1)\n(0,\"tau\",2)\n(0,\"tau\",1)\n");
}

TEST(SerialProduct, SharedLabelsWithoutPairInterleave) {
    const lts::Lts a = lts_of(0, 2, {{"m", 0, 1}});
    EXPECT_EQ(aut(serial_product(a, a, {})),
              "des (0,4,4)\n(0,\"m\",1)\n(0,\"m\",2)\n(1,\"m\",3)\n(2,\"m\",3)\n");
}

TEST(SerialProduct, SourcesOutOfRangeAreIgnored) {
    const lts::Lts a = lts_of(0, 1, {{"a", 1, 0}, {"b", 0, 0}});
    const lts::Lts b = lts_of(0, 1, {});
    EXPECT_EQ(aut(serial_product(a, b, {})), "des (0,1,1)\n(0,\"b\",0)\n");
}

TEST(ProductDeathTest, TargetOutOfRangeIsABrokenInvariant) {
    const lts::Lts a = lts_of(0, 1, {{"a", 0, 1}});
    EXPECT_EXIT(serial_product(a, a, {}), testing::ExitedWithCode(101), "target 1 of 1 states");
    const lts::Lts empty = lts_of(0, 0, {});
    EXPECT_EXIT(rtc_product(empty, {}, a, {}, {}), testing::ExitedWithCode(101), "no states");
}

// ---- run-to-completion product

TEST(RtcProduct, WithoutPairsAndAllStableItIsTheSerialProduct) {
    const lts::Lts a = lts_of(0, 3, {{"a", 0, 1}, {"b", 1, 2}, {"a", 2, 0}});
    const lts::Lts b = lts_of(0, 2, {{"c", 0, 1}, {"a", 1, 0}});
    const FlaggedLts p = rtc_product(a, {true, true, true}, b, {}, {});
    EXPECT_EQ(p.lts, serial_product(a, b, {}));
    EXPECT_EQ(p.flags, std::vector<bool>(p.lts.num_states, true));
}

TEST(RtcProduct, StabilityFlagTable) {
    // A: 0 -a-> 0 and B: 0 -b-> 0 on their own; s (A) syncs with s' (B) whatever the flags.
    const lts::Lts a = lts_of(0, 1, {{"a", 0, 0}, {"s", 0, 0}});
    const lts::Lts b = lts_of(0, 1, {{"s'", 0, 0}, {"b", 0, 0}});
    const std::vector<SyncPair> pairs = sync_pairs({{"s", "s'"}});
    struct Row {
        bool ra, rb;
        const char* steps;
        bool flag;
    };
    const Row rows[] = {
        {true, true, "des (0,3,1)\n(0,\"tau\",0)\n(0,\"a\",0)\n(0,\"b\",0)\n", true},
        {true, false, "des (0,2,1)\n(0,\"tau\",0)\n(0,\"b\",0)\n", false},
        {false, true, "des (0,2,1)\n(0,\"tau\",0)\n(0,\"a\",0)\n", false},
        {false, false, "des (0,3,1)\n(0,\"tau\",0)\n(0,\"a\",0)\n(0,\"b\",0)\n", false},
    };
    for (const Row& r : rows) {
        const FlaggedLts p = rtc_product(a, {r.ra}, b, {r.rb}, pairs);
        EXPECT_EQ(aut(p.lts), r.steps) << r.ra << r.rb;
        EXPECT_EQ(p.flags, std::vector<bool>{r.flag}) << r.ra << r.rb;
    }
}

TEST(RtcProduct, MissingFlagsCountAsStable) {
    // Only A's state 0 (unstable) and B's state 0 (stable) have flags: from (0,0) only A moves;
    // (1,0) and (1,1) are stable, so B moves there.
    const lts::Lts a = lts_of(0, 2, {{"a", 0, 1}});
    const lts::Lts b = lts_of(0, 2, {{"b", 0, 1}, {"c", 1, 1}});
    const FlaggedLts p = rtc_product(a, {false}, b, {true}, {});
    EXPECT_EQ(aut(p.lts), "des (0,3,3)\n(0,\"a\",1)\n(1,\"b\",2)\n(2,\"c\",2)\n");
    EXPECT_EQ(p.flags, (std::vector<bool>{false, true, true}));
}

TEST(RtcProduct, DuplicateStepsStay) {
    const lts::Lts a = lts_of(0, 2, {{"a", 0, 1}, {"a", 0, 1}});
    const lts::Lts b = lts_of(0, 1, {});
    EXPECT_EQ(aut(rtc_product(a, {}, b, {}, {}).lts), "des (0,2,2)\n(0,\"a\",1)\n(0,\"a\",1)\n");
}

TEST(RtcProduct, LevelsNumberedInFrontierOrderForEveryWorkerCount) {
    // Wide levels (thousands of states) go to parallel tasks; numbering stays the same.
    lts::Lts a{{}, 0, 3000};
    for (std::uint64_t s = 0; s + 1 < a.num_states; ++s) {
        a.transitions.push_back(edge({"x", s, s + 1}));
        a.transitions.push_back(edge({s % 3 == 0 ? "sync" : "y", s, (s * 17) % a.num_states}));
    }
    const lts::Lts b = lts_of(0, 3, {{"z", 0, 1}, {"t", 1, 2}, {"z", 2, 0}, {"t", 0, 0}});
    const std::vector<SyncPair> pairs = sync_pairs({{"sync", "t"}});
    std::vector<bool> flags_a(a.num_states);
    for (std::size_t s = 0; s < flags_a.size(); ++s)
        flags_a[s] = s % 5 != 0;
    FlaggedLts one, four;
    tbb::task_arena(1).execute([&] { one = rtc_product(a, flags_a, b, {true, false}, pairs); });
    tbb::task_arena(4).execute([&] { four = rtc_product(a, flags_a, b, {true, false}, pairs); });
    EXPECT_GT(one.lts.num_states, 2000u);
    EXPECT_EQ(one.lts, four.lts);
    EXPECT_EQ(one.flags, four.flags);
}

TEST(RtcProduct, DeadStateReport) {
    // From (0,0) A moves alone to 1..8; there A offers only "a" (partner "b", absent) and B only
    // "z" (which waits for "y"): eight dead states, six shown.
    lts::Lts a{{}, 0, 9};
    for (std::uint64_t i = 1; i <= 8; ++i) {
        a.transitions.push_back(edge({"x", 0, i}));
        a.transitions.push_back(edge({"a", i, 0}));
    }
    a.transitions.push_back(edge({"q\"\\\n\x01", 1, 1}));
    const lts::Lts b = lts_of(0, 1, {{"z", 0, 0}});
    const std::vector<SyncPair> pairs = sync_pairs({{"a", "b"}, {"y", "z"}, {"q\"\\\n\x01", "b"}});
    std::string with, without;
    {
        ScopedVar on("CRV_RTCPROD_DBG", "");
        testing::internal::CaptureStderr();
        rtc_product(a, {}, b, {}, pairs);
        with = testing::internal::GetCapturedStderr();
    }
    {
        ScopedVar off("CRV_RTCPROD_DBG", nullptr);
        testing::internal::CaptureStderr();
        rtc_product(a, {}, b, {}, pairs);
        without = testing::internal::GetCapturedStderr();
    }
    std::string want = "[rtcprod-dead] pid=1 (sa=1 sb=0) rtc_a=true rtc_b=true\n"
                       "    A offered: [(\"a\", 0), (\"q\\\"\\\\\\n\\u{1}\", 1)]\n"
                       "    B offered: [(\"z\", 0)]\n";
    for (int i = 2; i <= 6; ++i)
        want += fmt::format("[rtcprod-dead] pid={0} (sa={0} sb=0) rtc_a=true rtc_b=true\n"
                            "    A offered: [(\"a\", 0)]\n    B offered: [(\"z\", 0)]\n",
                            i);
    want += "[rtcprod-dead] 8 deadlock product states in this fold\n";
    EXPECT_EQ(with, want);
    EXPECT_EQ(without, "");
}

TEST(RtcProduct, NoReportWhenBothOperandStatesAreDeadThemselves) {
    const lts::Lts a = lts_of(0, 1, {});
    ScopedVar on("CRV_RTCPROD_DBG", "1");
    testing::internal::CaptureStderr();
    rtc_product(a, {}, a, {}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace corvane::ltskit
