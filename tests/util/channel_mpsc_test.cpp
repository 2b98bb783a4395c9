#include "util/channel_mpsc.hpp"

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

TEST(BoundedChannel, FullHandsTheValueBack) {
    auto [tx, rx] = make_bounded_channel<std::unique_ptr<int>>(2);
    EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
    EXPECT_TRUE(tx.try_send(std::make_unique<int>(2)));
    auto full = tx.try_send(std::make_unique<int>(3));
    EXPECT_EQ(full.status, SendStatus::full);
    ASSERT_TRUE(full.returned && *full.returned);
    EXPECT_EQ(**full.returned, 3);
    EXPECT_EQ(tx.send(std::make_unique<int>(4), 1ms).status, SendStatus::full);
    EXPECT_EQ(rx.size(), 2u);

    auto first = rx.recv(0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, 1);
    EXPECT_TRUE(tx.try_send(std::make_unique<int>(5)));  // room again
    EXPECT_EQ(**rx.recv(), 2);
    EXPECT_EQ(**rx.recv(), 5);
    EXPECT_EQ(rx.recv(1ms).status, RecvStatus::timeout);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);
}

TEST(BoundedChannel, CloseStopsSendsButQueuedItemsDrain) {
    auto [tx, rx] = make_bounded_channel<int>(4);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    auto refused = tx.try_send(3);
    EXPECT_EQ(refused.status, SendStatus::closed);
    EXPECT_EQ(refused.returned, 3);
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.recv(1s), 2);
    EXPECT_EQ(rx.recv(1s).status, RecvStatus::closed);
    EXPECT_EQ(rx.recv().status, RecvStatus::closed);  // no wait once closed
}

TEST(BoundedChannel, ReceiverGoneClosesForSenders) {
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // A sender blocked on a full channel is released by the receiver leaving.
    std::thread blocked([&tx = tx] { EXPECT_EQ(tx.send(2).status, SendStatus::closed); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_EQ(tx.try_send(3).status, SendStatus::closed);
}

TEST(BoundedChannel, BlockedSendProceedsWhenRoomAppears) {
    auto [tx, rx] = make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::thread sender([&tx = tx] { EXPECT_TRUE(tx.send(2)); });
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.recv(5s), 2);
    sender.join();
}

TEST(UnboundedChannel, LastSenderGoneEndsTheReceiverAfterDraining) {
    auto [tx, rx] = make_unbounded_channel<int>();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.try_send(i));  // never full
    Sender<int> copy = tx;
    Sender<int> assigned = copy;
    assigned = tx;
    { auto dropped = std::move(tx); }
    copy = Sender<int>(assigned);
    ASSERT_TRUE(assigned.send(1000));
    std::thread last([s = std::move(assigned)]() mutable {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(s.send(1001));
    });
    { auto gone = std::move(copy); }
    for (int i = 0; i <= 1001; ++i) {
        auto got = rx.recv(5s);
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(*got, i);
    }
    last.join();  // the thread's sender, the last one, is destroyed with it
    // A receiver waiting without a time-out must wake up, not hang.
    EXPECT_EQ(rx.recv().status, RecvStatus::closed);
}

TEST(UnboundedChannel, WaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = make_unbounded_channel<int>();
    std::thread dropper([s = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(s);
    });
    EXPECT_EQ(rx.recv().status, RecvStatus::closed);
    dropper.join();
}

TEST(BoundedChannel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
    constexpr int producers = 8, per_producer = 5000;
    auto [tx, rx] = make_bounded_channel<std::pair<int, int>>(16);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) {
                if (i % 2 == 0) {
                    ASSERT_TRUE(s.send({p, i}));
                } else {
                    // Try first, then block: both paths under contention.
                    auto r = s.try_send({p, i});
                    if (!r) {
                        ASSERT_TRUE(s.send(std::move(*r.returned)));
                    }
                }
            }
        });
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(producers, 0);
    int total = 0;
    for (;;) {
        auto got = rx.recv(10s);
        if (got.status == RecvStatus::closed) break;
        ASSERT_TRUE(got);
        auto [p, i] = *got;
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, producers * per_producer);
}

TEST(ChannelWaker, RunsOnSendCloseAndLastSenderGone) {
    struct Case {
        const char* name;
        void (*act)(Sender<int>&, Receiver<int>&);
    };
    const Case cases[] = {
        {"send", [](Sender<int>& tx, Receiver<int>&) { (void)tx.try_send(1); }},
        {"blocking send", [](Sender<int>& tx, Receiver<int>&) { (void)tx.send(1); }},
        {"sender closes", [](Sender<int>& tx, Receiver<int>&) { tx.close(); }},
        {"receiver closes", [](Sender<int>&, Receiver<int>& rx) { rx.close(); }},
        {"last sender gone", [](Sender<int>& tx, Receiver<int>&) { auto gone = std::move(tx); }},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = make_bounded_channel<int>(4);
        auto wakes = std::make_shared<std::atomic<int>>(0);
        rx.set_waker([wakes] { ++*wakes; });
        c.act(tx, rx);
        EXPECT_EQ(*wakes, 1) << c.name;
        EXPECT_NE(rx.try_recv().status, RecvStatus::timeout) << c.name << ": ready after the wake";
    }
}

TEST(ChannelWaker, NeverRunsOnceRemovedOrItsReceiverIsGone) {
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto [tx, rx] = make_unbounded_channel<int>();
    rx.set_waker([wakes] { ++*wakes; });
    (void)tx.try_send(1);
    rx.set_waker({});
    (void)tx.try_send(2);
    EXPECT_EQ(*wakes, 1);

    auto [tx2, rx2] = make_unbounded_channel<int>();
    auto receiver = std::make_unique<Receiver<int>>(std::move(rx2));
    receiver->set_waker([wakes] { ++*wakes; });
    receiver.reset();  // closes the channel, but its own waker is gone first
    EXPECT_EQ(*wakes, 1);
    EXPECT_EQ(tx2.try_send(3).status, SendStatus::closed);
    EXPECT_EQ(*wakes, 1);
}

TEST(ChannelWaker, DoorbellConsumerMissesNothing) {
    constexpr int producers = 8, per_producer = 5000;
    auto [tx, rx] = make_bounded_channel<std::pair<int, int>>(16);
    std::binary_semaphore bell(0);
    rx.set_waker([&bell] { bell.release(); });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send({p, i}));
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
        auto [p, i] = *got;
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, producers * per_producer);
    rx.set_waker({});
}

}  // namespace
}  // namespace vh
