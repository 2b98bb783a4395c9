#include "util/channel_broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace vh {
namespace {

using namespace std::chrono_literals;

TEST(Broadcast, EveryReceiverSeesEveryItemAfterSubscribing) {
    BroadcastSender<int> tx(8);
    EXPECT_EQ(tx.send(-1), 0u);  // nobody listens: dropped
    auto a = tx.subscribe();
    EXPECT_EQ(tx.send(0), 1u);
    auto b = tx.subscribe();  // sees only what comes after
    EXPECT_EQ(tx.receiver_count(), 2u);
    EXPECT_EQ(tx.send(1), 2u);
    EXPECT_EQ(tx.send(2), 2u);
    for (int expected : {0, 1, 2}) EXPECT_EQ(*a.recv(0ms), expected);
    for (int expected : {1, 2}) EXPECT_EQ(*b.try_recv(), expected);
    EXPECT_EQ(a.recv(1ms).status, RecvStatus::timeout);
    EXPECT_EQ(b.try_recv().status, RecvStatus::timeout);
}

TEST(Broadcast, SlowReceiverLearnsHowManyItMissed) {
    BroadcastSender<int> tx(4);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < 10; ++i) {
        tx.send(i);
        EXPECT_EQ(*fast.recv(0ms), i);  // a receiver that keeps up loses nothing
    }
    EXPECT_EQ(slow.pending(), 4u);
    auto lag = slow.recv(0ms);
    EXPECT_EQ(lag.status, RecvStatus::lagged);
    EXPECT_EQ(lag.missed, 6u);
    for (int expected : {6, 7, 8, 9}) EXPECT_EQ(*slow.recv(0ms), expected);
    EXPECT_EQ(slow.recv(1ms).status, RecvStatus::timeout);

    // Lagging again later reports only the new loss.
    for (int i = 10; i < 15; ++i) tx.send(i);
    auto again = slow.recv();
    EXPECT_EQ(again.status, RecvStatus::lagged);
    EXPECT_EQ(again.missed, 1u);
    EXPECT_EQ(*slow.recv(), 11);
}

TEST(Broadcast, LastSenderGoneDrainsThenCloses) {
    auto tx = std::make_unique<BroadcastSender<int>>(4);
    auto rx = tx->subscribe();
    auto copy = std::make_unique<BroadcastSender<int>>(*tx);
    tx->send(1);
    tx.reset();
    copy->send(2);
    std::thread dropper([&] {
        std::this_thread::sleep_for(20ms);
        copy.reset();
    });
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.recv(), 2);
    EXPECT_EQ(rx.recv().status, RecvStatus::closed);  // wakes when the last sender goes
    dropper.join();
    EXPECT_EQ(rx.recv(1ms).status, RecvStatus::closed);
}

TEST(Broadcast, HeldItemsAreFreedOnceEveryReceiverHasThem) {
    BroadcastSender<std::shared_ptr<int>> tx(4);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    auto item = std::make_shared<int>(7);
    std::weak_ptr<int> watch = item;
    tx.send(std::move(item));
    auto from_a = a.recv(0ms);
    from_a.value.reset();
    EXPECT_FALSE(watch.expired());  // b has not read it yet
    auto from_b = b.recv(0ms);
    from_b.value.reset();
    EXPECT_TRUE(watch.expired());

    // A receiver that leaves gives up its claim on what it had not read.
    auto c = tx.subscribe();
    auto second = std::make_shared<int>(8);
    watch = second;
    tx.send(std::move(second));
    { auto gone = std::move(c); }
    EXPECT_FALSE(watch.expired());
    a.recv(0ms).value.reset();
    b.recv(0ms).value.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, CloneStartsAtTheSamePlace) {
    BroadcastSender<int> tx(4);
    auto a = tx.subscribe();
    tx.send(1);
    tx.send(2);
    EXPECT_EQ(*a.recv(), 1);
    auto b = a.clone();
    EXPECT_EQ(*a.recv(), 2);
    EXPECT_EQ(*b.recv(), 2);
    EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(Broadcast, ManyProducersReachEveryReceiver) {
    constexpr int producers = 4, per_producer = 2000;
    BroadcastSender<std::pair<int, int>> tx(producers * per_producer);
    std::vector<BroadcastReceiver<std::pair<int, int>>> receivers;
    for (int r = 0; r < 3; ++r) receivers.push_back(tx.subscribe());
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) s.send({p, i});
        });
    }
    { auto gone = std::move(tx); }
    std::vector<std::thread> readers;
    for (auto& rx : receivers) {
        readers.emplace_back([&rx] {
            std::vector<int> next(producers, 0);
            int total = 0;
            for (;;) {
                auto got = rx.recv(10s);
                if (got.status == RecvStatus::closed) break;
                ASSERT_TRUE(got);  // capacity holds everything: no lag
                auto [p, i] = *got;
                ASSERT_EQ(i, next[p]);
                ++next[p];
                ++total;
            }
            EXPECT_EQ(total, producers * per_producer);
        });
    }
    for (auto& t : threads) t.join();
    for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace vh
