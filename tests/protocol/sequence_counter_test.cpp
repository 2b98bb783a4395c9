#include "protocol/sequence_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vh::protocol {
namespace {

TEST(SequenceCounter, HostAndViewerStartInTheFirstQuarterOfTheirHalves) {
    for (int i = 0; i < 200; ++i) {
        auto host = SequenceCounter::for_host();
        const std::uint32_t h = host.next().value();
        EXPECT_GE(h, 1u);
        EXPECT_LT(h, 1u << 29);
        EXPECT_EQ(host.end(), 1ull << 31);

        auto viewer = SequenceCounter::for_viewer();
        const std::uint32_t v = viewer.next().value();
        EXPECT_GE(v, 1u << 31);
        EXPECT_LT(v, (1u << 31) + (1u << 29));
        EXPECT_EQ(viewer.end(), 1ull << 32);
    }
}

TEST(SequenceCounter, StartsDifferFromRunToRun) {
    std::vector<std::uint32_t> starts;
    for (int i = 0; i < 16; ++i) starts.push_back(SequenceCounter::for_host().next().value());
    std::sort(starts.begin(), starts.end());
    EXPECT_GT(std::unique(starts.begin(), starts.end()) - starts.begin(), 8);
}

TEST(SequenceCounter, ReportsExhaustionInsteadOfLeavingItsHalf) {
    auto host_tail = SequenceCounter::with_range((1u << 31) - 2, 1ull << 31);
    EXPECT_EQ(host_tail.next().value(), (1u << 31) - 2);
    EXPECT_EQ(host_tail.next().value(), (1u << 31) - 1);
    for (int i = 0; i < 3; ++i) {
        auto r = host_tail.next();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kErrSequenceExhausted);
    }

    auto viewer_tail = SequenceCounter::with_range(0xFFFFFFFFu, 1ull << 32);
    EXPECT_EQ(viewer_tail.next().value(), 0xFFFFFFFFu);
    EXPECT_FALSE(viewer_tail.next().ok());  // never wraps to 0
}

TEST(SequenceCounter, ThreadsNeverShareAValue) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    auto counter = SequenceCounter::with_range(100, 100 + kThreads * kPerThread - 1000);
    std::vector<std::vector<std::uint32_t>> taken(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto r = counter.next();
                if (r)
                    taken[t].push_back(*r);
                else
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::uint32_t> all;
    int failed = 0;
    for (int t = 0; t < kThreads; ++t) {
        all.insert(all.end(), taken[t].begin(), taken[t].end());
        failed += failures[t];
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(failed, 1000);
    EXPECT_EQ(all.front(), 100u);
    EXPECT_EQ(all.back(), 100u + kThreads * kPerThread - 1001);
}

}  // namespace
}  // namespace vh::protocol
