#include "loopback_viewer.hpp"

#include "media/codec_h264_decoder.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"

namespace vh::testing {
namespace {

using namespace std::chrono_literals;
using protocol::kind_value;
using protocol::PacketKind;

}  // namespace

Result<std::unique_ptr<LoopbackViewer>> LoopbackViewer::start(LoopbackViewerOptions options) {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::ipv4({127, 0, 0, 1}, 0));
    if (!socket) return std::move(socket).take_error();
    std::unique_ptr<LoopbackViewer> v(new LoopbackViewer());
    v->options_ = std::move(options);
    v->socket_ = *socket;
    (void)v->socket_->set_receive_timeout(5ms);
    v->cipher_ = protocol::SessionCipher::from_pin(v->options_.pin);
    v->seq_.reset(new protocol::SequenceCounter(protocol::SequenceCounter::for_viewer()));
    v->thread_ = std::thread([raw = v.get()] { raw->run(); });
    return v;
}

LoopbackViewer::~LoopbackViewer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::optional<ViewerPicture> LoopbackViewer::last_picture() const {
    std::lock_guard lock(mutex_);
    return last_picture_;
}

std::vector<std::vector<uint8_t>> LoopbackViewer::access_units() const {
    std::lock_guard lock(mutex_);
    return access_units_;
}

void LoopbackViewer::send(uint8_t kind, std::span<const uint8_t> payload) {
    auto number = seq_->next();
    if (!number) return;
    const auto packet =
        protocol::encode_packet(kind, *number, protocol::now_micros(), payload, cipher_);
    (void)socket_->send_to(packet, options_.host);
}

void LoopbackViewer::send_input(const protocol::MouseKbEvent& event) {
    const std::string json = protocol::write_mouse_kb_event(event);
    send(kind_value(PacketKind::MouseKb),
         {reinterpret_cast<const uint8_t*>(json.data()), json.size()});
}

void LoopbackViewer::send_pad(const gamepads::UniversalGamepadState& state) {
    const auto wire = gamepads::encode_pad_wire(state);
    send(kind_value(PacketKind::PadState), wire);
}

void LoopbackViewer::send_keyframe_request() {
    static constexpr uint8_t kK[] = {'K'};
    send(kind_value(PacketKind::KeyframeRequest), kK);
}

void LoopbackViewer::send_ping(uint32_t rtt_us) {
    uint8_t payload[4] = {uint8_t(rtt_us), uint8_t(rtt_us >> 8), uint8_t(rtt_us >> 16),
                          uint8_t(rtt_us >> 24)};
    send(kind_value(PacketKind::Ping), payload);
}

void LoopbackViewer::run() {
    protocol::FrameAssembler assembler;
    std::optional<codec::H264StreamDecoder> decoder;
    std::vector<uint8_t> buffer(protocol::kViewerReceiveBufferSize);
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    auto next_hello = std::chrono::steady_clock::now();
    const std::vector<uint8_t> hello(options_.pin.begin(), options_.pin.end());

    std::vector<uint8_t> spare_pixels;
    const auto deliver = [&](protocol::EncodedVideoFrame frame) {
        if (options_.keep_access_units) {
            std::lock_guard lock(mutex_);
            access_units_.push_back(frame.data);
        }
        if (frame.codec != protocol::kCodecH264) return;
        if (!decoder) {
            auto made = codec::H264StreamDecoder::create(frame.width, frame.height);
            if (!made) {
                ++decode_errors_;
                return;
            }
            decoder.emplace(std::move(*made));
        }
        // The picture goes into the buffer of the one before last, as a viewer's frame
        // queue recycles its buffers: a fresh 3 MB buffer for every picture costs more
        // in page faults than the copy into it.
        ViewerPicture picture;
        picture.nv12 = std::move(spare_pixels);
        auto size = decoder->decode_annexb_into(frame.data, picture.nv12);
        if (!size || !*size) {
            if (!size) ++decode_errors_;
            spare_pixels = std::move(picture.nv12);
            return;
        }
        picture.width = (*size)->first;
        picture.height = (*size)->second;
        picture.frame_id = frame.frame_id;
        picture.timestamp_us = frame.timestamp_us;
        ++frames_decoded_;
        if (options_.on_picture) options_.on_picture(picture);
        std::lock_guard lock(mutex_);
        if (last_picture_) spare_pixels = std::move(last_picture_->nv12);
        last_picture_ = std::move(picture);
    };

    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        if (!joined_ && now >= next_hello) {
            // The hello travels plain; it is repeated until the host answers.
            const auto packet = protocol::encode_packet(kind_value(PacketKind::Hello), 0,
                                                        protocol::now_micros(), hello, cipher_);
            (void)socket_->send_to(packet, options_.host);
            next_hello = now + 100ms;
        }
        const auto got = socket_->receive(buffer);
        if (got.kind == platform::UdpReceive::Kind::data && got.bytes <= buffer.size()) {
            auto packet = protocol::decode_packet({buffer.data(), got.bytes}, cipher_);
            if (packet) {
                switch (static_cast<PacketKind>(packet->kind)) {
                    case PacketKind::HelloOk:
                        joined_ = true;
                        break;
                    case PacketKind::VideoData:
                    case PacketKind::VideoParity:
                        if (options_.drop_probability > 0 &&
                            chance(random) < options_.drop_probability)
                            break;
                        if (auto frame = assembler.push_packet(packet->kind, packet->timestamp_us,
                                                               packet->payload))
                            deliver(std::move(*frame));
                        while (auto more = assembler.pop_ready()) deliver(std::move(*more));
                        break;
                    case PacketKind::Audio:
                        ++audio_packets_;
                        break;
                    case PacketKind::CursorShape:
                        ++cursor_shapes_;
                        break;
                    case PacketKind::Pong:
                        ++pongs_;
                        break;
                    default:
                        break;
                }
            }
        }
        for (const auto& nack : assembler.collect_nack_requests()) {
            std::vector<uint8_t> payload(6 + 2 * nack.indices.size());
            payload[0] = uint8_t(nack.frame_id);
            payload[1] = uint8_t(nack.frame_id >> 8);
            payload[2] = uint8_t(nack.frame_id >> 16);
            payload[3] = uint8_t(nack.frame_id >> 24);
            payload[4] = uint8_t(nack.indices.size());
            payload[5] = 0;
            for (size_t i = 0; i < nack.indices.size(); ++i) {
                payload[6 + 2 * i] = uint8_t(nack.indices[i]);
                payload[7 + 2 * i] = uint8_t(nack.indices[i] >> 8);
            }
            send(kind_value(PacketKind::Nack), payload);
            ++nacks_sent_;
        }
        while (auto more = assembler.pop_ready()) deliver(std::move(*more));
        repaired_ = assembler.repaired_fragments();
    }
}

}  // namespace vh::testing
