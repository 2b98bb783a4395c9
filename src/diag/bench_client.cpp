#include "diag/bench_client.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "diag/bench_decode.hpp"
#include "platform/socket_nonblocking.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/packet.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "util/channel_mpsc.hpp"
#include "util/thread.hpp"

namespace vh::bench_sim {
namespace {

using platform::UdpReceive;
using protocol::EncodedVideoFrame;
using protocol::kind_value;
using protocol::PacketKind;

std::vector<uint8_t> hello_payload(const std::string& pin, uint64_t peer_id) {
    std::vector<uint8_t> out(pin.begin(), pin.end());
    out.push_back(0);
    const std::string id = std::to_string(peer_id);
    out.insert(out.end(), id.begin(), id.end());
    return out;
}

float micros_between(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<float, std::micro>(to - from).count();
}

// The receiving loop's state for one window.
class BenchReceiver {
  public:
    BenchReceiver(BenchClientArgs& args, Sender<EncodedVideoFrame> decode_tx,
                  std::shared_ptr<std::atomic<bool>> keyframe_needed)
        : args_(args),
          cipher_(protocol::SessionCipher::from_pin(args.pin)),
          decode_tx_(std::move(decode_tx)),
          keyframe_needed_(std::move(keyframe_needed)) {}

    Status send_first_packets() {
        const auto hello = hello_payload(args_.pin, args_.peer_id);
        if (auto sent = send(PacketKind::Hello, hello); !sent) return sent;
        static constexpr uint8_t kKeyframe[] = {'K'};
        (void)send(PacketKind::KeyframeRequest, kKeyframe);
        return ok();
    }

    void run_window() {
        const auto start = BenchClock::now();
        hello_at_ = ping_at_ = pad_at_ = rumble_at_ = start;
        keyframes_.last_request = start - std::chrono::seconds(1);
        const auto deadline = start + std::chrono::seconds(args_.duration_secs);
        for (;;) {
            const auto now = BenchClock::now();
            if (now >= deadline) break;
            if (keyframe_needed_->exchange(false, std::memory_order_acq_rel)) request_keyframe(now);
            send_timed(now);
            receive_pass();
            if (acknowledged_) after_pass();
        }
    }

    // Sender gone: the decode thread drains what is queued and ends.
    void close_decode_channel() { decode_tx_.reset(); }

    ReceiverTally tally() {
        tally_.fec_recovered = assembler_.repaired_fragments();
        tally_.dropped_frames = assembler_.dropped_frames();
        tally_.pad_records_sent = pad_records_;
        return std::move(tally_);
    }

  private:
    Status send(PacketKind kind, std::span<const uint8_t> payload) {
        auto seq = sequence_.next();
        if (!seq) return fail(seq.error());
        protocol::encode_packet_into(datagram_, kind_value(kind), *seq, protocol::now_micros(),
                                     payload, cipher_);
        return args_.socket->send_to(datagram_, args_.proxy_addr);
    }

    // The one place keyframe requests go out after the first, under the
    // 120 ms spacing, and are counted.
    void request_keyframe(BenchClock::time_point now) {
        if (!keyframes_.try_request(now)) return;
        static constexpr uint8_t kKeyframe[] = {'K'};
        (void)send(PacketKind::KeyframeRequest, kKeyframe);
        ++tally_.keyframe_requests;
    }

    void send_timed(BenchClock::time_point now) {
        if (!acknowledged_ && now - hello_at_ >= kHelloInterval) {
            (void)send(PacketKind::Hello, hello_payload(args_.pin, args_.peer_id));
            hello_at_ = now;
        }
        if (now - ping_at_ >= kPingInterval) {
            const uint32_t rtt_us = ping_payload_us(last_rtt_ms_);
            std::array<uint8_t, 4> payload;
            protocol::store_u32(payload.data(), rtt_us);
            (void)send(PacketKind::Ping, payload);
            ping_at_ = now;
        }
        if (!acknowledged_) return;
        if (now - pad_at_ >= kPadInterval) {
            const auto wire = gamepads::encode_pad_wire(synthetic_pad_state(pad_records_, phase_));
            (void)send(PacketKind::PadState, wire);
            pad_at_ = now;
            if (++pad_records_ == kGhostCheckRecords) check_ghost_pads();
        }
        if (now - rumble_at_ >= kRumbleTimingInterval) {
            const auto before = BenchClock::now();
            if (args_.poller) args_.poller->send_rumble_local(0, 0, 0);
            tally_.rumble_call_us.push_back(micros_between(before, BenchClock::now()));
            rumble_at_ = now;
        }
    }

    // By now the host has moved player B's pad traffic to UDP; any virtual pad
    // beyond one per player was left behind by the upgrade.
    void check_ghost_pads() {
        std::size_t active = 0;
        if (args_.engine)
            active = args_.engine->telemetry->with(
                [](const host::HostTelemetry& t) { return t.active_virtual_pad_slots.size(); });
        tally_.ghost_pads = ghost_pad_count(active, args_.players);
    }

    void receive_pass() {
        for (std::size_t i = 0; i < kReceivesPerPass; ++i) {
            // The 2 ms wait on a high-resolution timer: the socket's own
            // time-out would stretch it to whole scheduler ticks and slow
            // every timer of the loop with it.
            if (!platform::wait_readable(args_.socket->native(), kBenchReceiveTimeout)) return;
            const UdpReceive got = args_.socket->receive(receive_buffer_);
            if (got.kind != UdpReceive::Kind::data) return;
            // A datagram longer than the buffer arrived cut: dropped, and it
            // ends the pass as the receive error it is elsewhere.
            if (got.bytes > receive_buffer_.size()) return;
            auto packet = protocol::decode_packet(
                std::span<const uint8_t>(receive_buffer_.data(), got.bytes), cipher_);
            if (!packet) continue;
            switch (packet->kind) {
                case kind_value(PacketKind::VideoData):
                case kind_value(PacketKind::VideoParity): {
                    auto frame =
                        assembler_.push_packet(packet->kind, packet->timestamp_us, packet->payload);
                    if (!frame) break;
                    take_gap(BenchClock::now());
                    offer(std::move(*frame));
                    offer_ready();
                    break;
                }
                case kind_value(PacketKind::Pong):
                    // Timestamp 0 is the host's hole-punch probe, not an answer.
                    if (packet->timestamp_us != 0) {
                        const uint64_t now = protocol::now_micros();
                        const uint64_t rtt_us =
                            now > packet->timestamp_us ? now - packet->timestamp_us : 0;
                        last_rtt_ms_ = static_cast<float>(rtt_us) / 1000.0f;
                        tally_.rtt_ms.push_back(*last_rtt_ms_);
                    }
                    break;
                case kind_value(PacketKind::HelloOk):
                    acknowledged_ = true;
                    break;
                default:
                    break;
            }
        }
    }

    void after_pass() {
        const auto now = BenchClock::now();
        for (const auto& request : assembler_.collect_nack_requests(now)) {
            const auto payload = protocol::encode_nack_payload(request);
            (void)send(PacketKind::Nack, payload);
        }
        offer_ready();
        take_gap(now);
    }

    void take_gap(BenchClock::time_point now) {
        if (!assembler_.gap_detected()) return;
        assembler_.clear_gap_detected();
        request_keyframe(now);
    }

    // Frames never wait for the decoder: a full channel drops the frame, and
    // the decoder, now missing a reference, needs a keyframe.
    void offer(EncodedVideoFrame frame) {
        if (!decode_tx_ || !decode_tx_->try_send(std::move(frame)))
            keyframe_needed_->store(true, std::memory_order_release);
    }

    void offer_ready() {
        while (auto frame = assembler_.pop_ready()) offer(std::move(*frame));
    }

    BenchClientArgs& args_;
    protocol::SessionCipher cipher_;
    // A viewer connection's own counter: its nonces never meet the host's.
    protocol::SequenceCounter sequence_ = protocol::SequenceCounter::for_viewer();
    protocol::FrameAssembler assembler_;
    std::optional<Sender<EncodedVideoFrame>> decode_tx_;
    std::shared_ptr<std::atomic<bool>> keyframe_needed_;
    std::vector<uint8_t> datagram_;
    std::vector<uint8_t> receive_buffer_ = std::vector<uint8_t>(protocol::kViewerReceiveBufferSize);

    bool acknowledged_ = false;
    BenchClock::time_point hello_at_, ping_at_, pad_at_, rumble_at_;
    KeyframeGate keyframes_;
    float phase_ = 0.0f;
    uint64_t pad_records_ = 0;
    std::optional<float> last_rtt_ms_;
    ReceiverTally tally_;
};

}  // namespace

Result<ClientStats> run_bench_client(BenchClientArgs args) {
    auto keyframe_needed = std::make_shared<std::atomic<bool>>(false);
    auto [decode_tx, decode_rx] =
        make_bounded_channel<EncodedVideoFrame>(kBenchDecodeChannelCapacity);
    BenchReceiver receiver(args, std::move(decode_tx), keyframe_needed);
    if (auto sent = receiver.send_first_packets(); !sent) return std::move(sent).take_error();

    auto timings = std::make_shared<DecodeTimings>();
    auto thread = try_spawn_named_thread(
        "vellharbor-bench-decode", [rx = std::move(decode_rx), keyframe_needed, timings]() mutable {
            *timings = run_bench_decode(std::move(rx), *keyframe_needed);
        });
    if (!thread) return fail("Failed spawning bench decode thread: " + thread.error());

    receiver.run_window();
    receiver.close_decode_channel();
    thread->join();
    const ClientStats stats = compute_client_stats(*timings, receiver.tally(), args.duration_secs);
    args.socket.reset();
    return stats;
}

}  // namespace vh::bench_sim
