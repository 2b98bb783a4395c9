#include "util/channel_broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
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

// The readiness hook: the waker runs on every change that can make a receiver
// ready, and never after it was removed or its receiver went away.
TEST(BroadcastWaker, RunsOnSendOverwriteEarlyDropAndClose) {
    auto tx = std::make_unique<BroadcastSender<int>>(2);
    auto rx = tx->subscribe();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    rx.set_waker([wakes] { ++*wakes; });
    tx->send(1);
    EXPECT_EQ(*wakes, 1);
    tx->send(2);
    tx->send(3);  // overwrites 1, which rx never read
    EXPECT_EQ(*wakes, 3);
    EXPECT_TRUE(tx->drop_oldest());
    EXPECT_EQ(*wakes, 4);
    auto copy = std::make_unique<BroadcastSender<int>>(*tx);
    tx.reset();
    EXPECT_EQ(*wakes, 4);  // a sender is left
    copy.reset();
    EXPECT_EQ(*wakes, 5);
    auto lag = rx.try_recv();
    EXPECT_EQ(lag.status, RecvStatus::lagged);
    EXPECT_EQ(lag.missed, 2u);
    EXPECT_EQ(*rx.try_recv(), 3);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::closed);
}

TEST(BroadcastWaker, GoesWithItsReceiverAndMovesWithIt) {
    BroadcastSender<int> tx(4);
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    a.set_waker([first] { ++*first; });
    b.set_waker([second] { ++*second; });
    auto moved = std::move(a);  // the waker travels with the receiver
    tx.send(1);
    EXPECT_EQ(*first, 1);
    auto clone = moved.clone();  // a clone starts without one
    tx.send(2);
    EXPECT_EQ(*first, 2);
    b.set_waker({});
    { auto gone = std::move(moved); }
    tx.send(3);
    EXPECT_EQ(*first, 2);
    EXPECT_EQ(*second, 2);               // 1 and 2, not 3
    EXPECT_EQ(tx.receiver_count(), 2u);  // b and the clone
}

TEST(BroadcastWaker, ReplacingTheWakerRunsOnlyTheNewOne) {
    BroadcastSender<int> tx(4);
    auto rx = tx.subscribe();
    auto old_wakes = std::make_shared<std::atomic<int>>(0);
    auto new_wakes = std::make_shared<std::atomic<int>>(0);
    rx.set_waker([old_wakes] { ++*old_wakes; });
    rx.set_waker([new_wakes] { ++*new_wakes; });
    tx.send(1);
    EXPECT_EQ(*old_wakes, 0);
    EXPECT_EQ(*new_wakes, 1);
}

TEST(BroadcastDropOldest, LaggardsSeeTheLossAndTakenItemsAreSkipped) {
    BroadcastSender<int> tx(8);
    auto fast = tx.subscribe();
    auto slow = tx.subscribe();
    for (int i = 1; i <= 4; ++i) tx.send(i);
    EXPECT_EQ(tx.untaken(), 4u);
    EXPECT_EQ(*fast.try_recv(), 1);
    EXPECT_EQ(*fast.try_recv(), 2);
    EXPECT_EQ(*slow.try_recv(), 1);  // 1 is now taken by both
    EXPECT_EQ(tx.untaken(), 3u);
    // The oldest item still wanted is 2 (slow has not read it).
    EXPECT_TRUE(tx.drop_oldest());
    EXPECT_EQ(tx.untaken(), 2u);
    auto lag = slow.try_recv();
    EXPECT_EQ(lag.status, RecvStatus::lagged);
    EXPECT_EQ(lag.missed, 1u);
    EXPECT_EQ(*slow.try_recv(), 3);
    EXPECT_EQ(*fast.try_recv(), 3);  // fast had 2 already: no loss for it
    EXPECT_TRUE(tx.drop_oldest());   // 4
    EXPECT_FALSE(tx.drop_oldest());
    EXPECT_EQ(tx.untaken(), 0u);
    for (auto* rx : {&fast, &slow}) {
        auto l = rx->try_recv();
        EXPECT_EQ(l.status, RecvStatus::lagged);
        EXPECT_EQ(l.missed, 1u);
        EXPECT_EQ(rx->try_recv().status, RecvStatus::timeout);
    }
    tx.send(5);  // the channel goes on as before
    EXPECT_EQ(*fast.try_recv(), 5);
    EXPECT_EQ(*slow.try_recv(), 5);
}

TEST(BroadcastDropOldest, WeighingCountsOnlyWhatSomeReceiverStillWants) {
    BroadcastSender<std::string> tx(4);
    const auto weigh = [](const std::string& s) { return s.size(); };
    EXPECT_EQ(tx.weigh_held(weigh), 0u);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    tx.send("aa");
    tx.send("bbbb");
    EXPECT_EQ(tx.weigh_held(weigh), 6u);
    (void)a.try_recv();
    EXPECT_EQ(tx.weigh_held(weigh), 6u);  // b still wants "aa"
    (void)b.try_recv();
    EXPECT_EQ(tx.weigh_held(weigh), 4u);
    for (int i = 0; i < 4; ++i) tx.send("c");  // "bbbb" is overwritten
    EXPECT_EQ(tx.weigh_held(weigh), 4u);
    while (tx.weigh_held(weigh) + 3 > 2 && tx.drop_oldest()) {
    }
    EXPECT_EQ(tx.weigh_held(weigh), 0u);
}

TEST(BroadcastDropOldest, FreesTheItemAtOnce) {
    BroadcastSender<std::shared_ptr<int>> tx(4);
    auto rx = tx.subscribe();
    auto item = std::make_shared<int>(1);
    std::weak_ptr<int> watch = item;
    tx.send(std::move(item));
    EXPECT_TRUE(tx.drop_oldest());
    EXPECT_TRUE(watch.expired());
}

// A consumer that sleeps on a doorbell the waker rings, and takes with
// try_recv, loses no item and no wake-up against concurrent senders.
TEST(BroadcastWaker, DoorbellConsumerMissesNothing) {
    constexpr int producers = 4, per_producer = 5000;
    BroadcastSender<std::pair<int, int>> tx(producers * per_producer);
    auto rx = tx.subscribe();
    std::binary_semaphore bell(0);
    rx.set_waker([&bell] { bell.release(); });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) s.send({p, i});
        });
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(producers, 0);
    int total = 0;
    for (;;) {
        auto got = rx.try_recv();
        if (got.status == RecvStatus::timeout) {
            ASSERT_TRUE(bell.try_acquire_for(10s)) << "a wake-up was lost";
            continue;
        }
        if (got.status == RecvStatus::closed) break;
        ASSERT_TRUE(got);
        auto [p, i] = *got;
        ASSERT_EQ(i, next[p]);
        ++next[p];
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, producers * per_producer);
    rx.set_waker({});  // the semaphore goes before the receiver
}

}  // namespace
}  // namespace vh
