// Checks 6 and 9: a real hosting session in this process, reached as a UDP
// viewer that loses one data fragment in ten, as a WebSocket viewer with a
// float ping, through a relay room, and as a WebSocket viewer whose media
// moves to direct UDP and back.

#include <nlohmann/json.hpp>

#include "diag/loopback_ws_client.hpp"
#include "diag/selftest_clients.hpp"
#include "diag/selftest_helpers.hpp"
#include "diag/selftest_loopback_host.hpp"
#include "diag/selftest_run.hpp"
#include "platform/udp_socket.hpp"

namespace vh::selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using diag::LoopbackWsClient;
using diag::LoopbackWsMessage;

constexpr char kRelayPayload[] = "VELLHARBOR_RELAY_OK";

bool is_video_message(const LoopbackWsMessage& m) {
    return m.kind == LoopbackWsMessage::Kind::binary && m.bytes.size() >= 20 && m.bytes[0] == 1;
}

// The SPS of a H.264 video message that carries one, after its 19 header bytes.
std::optional<SpsProfile> sps_of_video(const LoopbackWsMessage& m) {
    if (m.bytes[1] != 1) return std::nullopt;
    return detect_h264_sps_profile(std::span(m.bytes).subspan(19));
}

std::string sps_or_jpeg(const std::optional<SpsProfile>& sps) {
    return sps ? sps_text(*sps) : std::string("TurboJPEG");
}

// The candidates of a p2p_answer that parse as ip:port.
std::vector<platform::UdpAddress> answer_candidates(const std::string& text) {
    std::vector<platform::UdpAddress> out;
    const auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return out;
    const auto type = v.find("type");
    const auto list = v.find("candidates");
    if (type == v.end() || *type != "p2p_answer" || list == v.end() || !list->is_array())
        return out;
    for (const auto& c : *list) {
        if (!c.is_string()) continue;
        if (auto a = platform::UdpAddress::parse(c.get<std::string>())) out.push_back(*a);
    }
    return out;
}

std::string address_list_text(const std::vector<platform::UdpAddress>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += list[i].to_string();
    }
    return out + "]";
}

// Polls the engine's count of WebSocket media viewers every 20 ms for up to
// 2 s until it is `wanted`; the last count read.
asio::awaitable<uint32_t> wait_for_media_viewers(const host::HostEngine& engine, uint32_t wanted) {
    const auto deadline = Clock::now() + 2s;
    uint32_t count = engine.ws_media_viewers->load();
    while (count != wanted && Clock::now() < deadline) {
        co_await sleep_for(20ms);
        count = engine.ws_media_viewers->load();
    }
    co_return count;
}

asio::awaitable<Status> ws_fallback_step(SelftestRun& run) {
    std::string url = stream_url(run, kHostAHttpPort);
    auto viewer = co_await LoopbackWsClient::connect(std::move(url));
    if (!viewer) co_return fail("WS stream connect failed: " + viewer.error());
    auto& ws = *viewer;
    std::string pli = R"({"type":"pli"})";
    if (auto sent = co_await ws->send_text(std::move(pli)); !sent)
        co_return fail("WS PLI send failed: " + sent.error());
    std::string ping = R"({"type":"ping","t":12345.67})";
    if (auto sent = co_await ws->send_text(std::move(ping)); !sent)
        co_return fail("WS float ping send failed: " + sent.error());

    const bool h264 = run.state.h264_ok;
    uint64_t frames = 0;
    bool pong = false;
    std::optional<SpsProfile> sps;
    const auto deadline = Clock::now() + 3s;
    while ((frames < 15 || !pong || (h264 && !sps)) && Clock::now() < deadline) {
        auto got = co_await ws->read(250ms);
        if (!got.is_message()) continue;
        if (got.message.kind == LoopbackWsMessage::Kind::text) {
            auto verdict = verify_float_pong(got.message.text, kPingT);
            if (!verdict) co_return std::move(verdict).take_error();
            if (*verdict) pong = true;
        } else if (is_video_message(got.message)) {
            ++frames;
            if (!sps) sps = sps_of_video(got.message);
        }
    }
    co_await ws->close();
    if (frames < 10)
        co_return fail("WS loopback received too few frames: " + std::to_string(frames));
    if (!pong)
        co_return fail("WS loopback float ping regression: missing matching pong for t=12345.67");
    if (!sps && h264) co_return fail("WS loopback H.264 stream missing Annex-B SPS NAL unit");
    say("  OK [VHTP/WS Double-NAT Fallback]: received " + std::to_string(frames) +
        " binary frames | SPS=" + sps_or_jpeg(sps) + " | float ping t=12345.67 -> pong OK");
    co_return ok();
}

// The members of a relay room that receive what is sent to it.
std::size_t relay_members(const web_server::AppState& state, const std::string& room) {
    return state.relay_rooms->with([&](const auto& rooms) -> std::size_t {
        const auto it = rooms.find(room);
        return it == rooms.end() ? 0 : it->second.messages.receiver_count();
    });
}

asio::awaitable<Status> relay_step(const web_server::AppState& state) {
    std::string url_a = "ws://127.0.0.1:" + std::to_string(kHostAHttpPort) + "/ws/relay/testroom";
    std::string url_b = url_a;
    auto a = co_await LoopbackWsClient::connect(std::move(url_a));
    if (!a) co_return fail("Relay peer A connect failed: " + a.error());
    auto b = co_await LoopbackWsClient::connect(std::move(url_b));
    if (!b) co_return fail("Relay peer B connect failed: " + b.error());
    // A member hears what is sent once its session has joined the room, which
    // happens just after its upgrade is answered; on a busy machine A could
    // otherwise send before B listens. So A waits (at most 1 s) until the
    // room has both members.
    const auto joined_by = Clock::now() + 1s;
    while (relay_members(state, "testroom") < 2 && Clock::now() < joined_by)
        co_await sleep_for(5ms);
    std::vector<uint8_t> payload(kRelayPayload, kRelayPayload + sizeof kRelayPayload - 1);
    if (auto sent = co_await (*a)->send_binary(std::move(payload)); !sent)
        co_return std::move(sent).take_error();
    auto got = co_await (*b)->read(2s);
    if (got.kind == diag::LoopbackWsRead::Kind::timeout) co_return fail("Relay forward timeout");
    const std::vector<uint8_t> expected(kRelayPayload, kRelayPayload + sizeof kRelayPayload - 1);
    if (!got.is_message() || got.message.kind != LoopbackWsMessage::Kind::binary ||
        got.message.bytes != expected) {
        std::string what = got.kind == diag::LoopbackWsRead::Kind::error ? got.error
                           : got.message.kind == LoopbackWsMessage::Kind::close
                               ? std::string("None")
                               : got.message.describe();
        co_return fail("Unexpected relay payload: " + what);
    }
    say("  OK [Built-in Relay Room]: zero-knowledge peer-to-peer binary relay verified");
    co_return ok();  // both members are dropped here
}

}  // namespace

asio::awaitable<Status> check_6_loopback_stream(SelftestRun& run) {
    auto& st = run.state;
    st.host_a = host::HostEngine::create();
    if (auto started = st.host_a->start_hosting(
            selftest_host_config(run, kHostAHttpPort, kHostAUdpPort, true));
        !started)
        co_return started;
    st.host_a_hosting = HostingGuard(st.host_a);
    auto served =
        serve_loopback_host(st.host_a, st.poller, kHostAHttpPort, "Selftest HTTP bind failed: ");
    if (!served) co_return std::move(served).take_error();
    st.host_a_state = served->state;
    st.host_a_server = std::move(served->server);

    auto probe = [pin = run.pin] { return udp_loss_probe(kHostAUdpPort, pin); };
    auto udp = co_await on_blocking_pool(run.blocking, std::move(probe));
    if (!udp) co_return std::move(udp).take_error();
    if (udp->frames < 15)
        co_return fail("UDP loopback received too few frames: " + std::to_string(udp->frames));
    say("  OK [VHTP/UDP + 10% Packet Loss]: received " + std::to_string(udp->frames) +
        " complete frames | FEC recovered " + std::to_string(udp->repaired) +
        " dropped shards in 0-RTT | RTT = " + ms2(udp->rtt_ms) + " ms");

    if (auto ws = co_await ws_fallback_step(run); !ws) co_return ws;
    co_return co_await relay_step(*st.host_a_state);
}

asio::awaitable<Status> check_9_p2p_upgrade(SelftestRun& run) {
    auto engine = host::HostEngine::create();
    if (auto started = engine->start_hosting(selftest_host_config(run, 0, kP2pHostUdpPort, false));
        !started)
        co_return started;
    HostingGuard hosting(engine);
    auto served = serve_loopback_host(engine, run.state.poller, 0, "Check 9 bind failed: ");
    if (!served) co_return std::move(served).take_error();
    const auto stop_all = [&] {
        hosting.stop();
        served->server->abort();
    };

    std::string url = stream_url(run, served->port);
    auto viewer = co_await LoopbackWsClient::connect(std::move(url));
    if (!viewer) co_return fail("Check 9 WS connect failed: " + viewer.error());
    auto& ws = *viewer;
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!socket) co_return std::move(socket).take_error();
    const auto local = (*socket)->local_address();
    if (!local) co_return fail("the UDP socket has no local address");
    if (auto timed = (*socket)->set_receive_timeout(80ms); !timed) co_return timed;

    nlohmann::json offer = {{"candidates", {local->to_string()}}, {"type", "p2p_offer"}};
    std::string offer_text = offer.dump();
    if (auto sent = co_await ws->send_text(std::move(offer_text)); !sent)
        co_return fail("Check 9 p2p_offer send failed: " + sent.error());

    std::vector<platform::UdpAddress> candidates;
    const auto deadline = Clock::now() + 3s;
    while (candidates.empty() && Clock::now() < deadline) {
        auto got = co_await ws->read(200ms);
        if (got.is_message() && got.message.kind == LoopbackWsMessage::Kind::text)
            candidates = answer_candidates(got.message.text);
    }
    const auto expected = platform::UdpAddress::loopback_v4(kP2pHostUdpPort);
    if (std::find(candidates.begin(), candidates.end(), expected) == candidates.end()) {
        stop_all();
        co_return fail("Check 9A: p2p_answer missing expected " + expected.to_string() + "; got " +
                       address_list_text(candidates));
    }

    std::string pause = R"({"type":"ws_video_mode","enabled":false})";
    if (auto sent = co_await ws->send_text(std::move(pause)); !sent)
        co_return fail("Check 9B ws_video_mode pause send failed: " + sent.error());
    if (co_await wait_for_media_viewers(*engine, 0) != 0) {
        stop_all();
        co_return fail(
            "Check 9B: ws_media_client_count did not drop to 0 after ws_video_mode=false");
    }

    auto probe = [socket = std::move(*socket), expected, pin = run.pin]() mutable {
        return p2p_udp_probe(std::move(socket), expected, pin);
    };
    auto p2p = co_await on_blocking_pool(run.blocking, std::move(probe));
    if (!p2p) co_return std::move(p2p).take_error();

    std::string resume = R"({"type":"ws_video_mode","enabled":true})";
    if (auto sent = co_await ws->send_text(std::move(resume)); !sent)
        co_return fail("Check 9D ws_video_mode resume send failed: " + sent.error());
    const uint32_t resumed = co_await wait_for_media_viewers(*engine, 1);
    co_await ws->close();
    stop_all();

    if (p2p->auth_ok && p2p->frames > 2 && resumed == 1) {
        say(std::string("  OK [WS -> P2P UDP Hole-Punch Upgrade]: host_punch_probe=") +
            bool_text(p2p->punch_seen) + " | auth_ok=" + bool_text(p2p->auth_ok) +
            " | direct_udp_frames=" + std::to_string(p2p->frames) +
            " | ws_pause/resume_failover=OK");
        co_return ok();
    }
    co_return fail(std::string("Check 9 failed: punch=") + bool_text(p2p->punch_seen) +
                   " auth_ok=" + bool_text(p2p->auth_ok) + " p2p_frames=" +
                   std::to_string(p2p->frames) + " resumed_ws_media=" + std::to_string(resumed));
}

}  // namespace vh::selftest
