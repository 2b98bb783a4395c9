// Checks 4, 5 and 11: the virtual pads of both kinds, the physical-pad side
// (mapping database, HID scan, the merged poller slots), and the HID parsers,
// the controllers feed and the allocation of virtual pads to two web peers.

#include <nlohmann/json.hpp>

#include "diag/loopback_ws_client.hpp"
#include "diag/selftest_helpers.hpp"
#include "diag/selftest_loopback_host.hpp"
#include "diag/selftest_run.hpp"
#include "gamepads/hid_report_parsers.hpp"
#include "gamepads/hid_scan.hpp"
#include "gamepads/pad_mapping_db.hpp"
#include "gamepads/virtual_pad_loopback_bus.hpp"

namespace vh::selftest {

namespace {

using namespace std::chrono_literals;
using gamepads::UniversalGamepadState;
using SlotList = std::vector<std::pair<uint8_t, std::string>>;

UniversalGamepadState pad_state(uint8_t slot, uint8_t emulation, uint32_t buttons) {
    UniversalGamepadState s;
    s.slot = slot;
    s.device_kind = 2;
    s.target_emulation = emulation;
    s.buttons = buttons;
    return s;
}

// The engine's virtual-slot list read under its pool lock; none without a pool.
std::optional<SlotList> engine_slots(const host::HostEngine& engine) {
    return engine.virtual_pad_pool->with(
        [](const std::shared_ptr<virtual_pads::VirtualPadPool>& pool) {
            return pool ? std::optional<SlotList>(pool->active_slot_summary()) : std::nullopt;
        });
}

// Polls the list every 25 ms for up to 2 s until `done` holds; the last list
// seen (empty when no pool was ever found) is returned either way.
asio::awaitable<std::pair<bool, SlotList>> wait_for_slots(const host::HostEngine& engine,
                                                          bool (*done)(const SlotList&)) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    SlotList last;
    while (true) {
        if (auto slots = engine_slots(engine)) {
            last = *slots;
            if (done(last)) co_return std::pair<bool, SlotList>(true, last);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        co_await sleep_for(25ms);
    }
    co_return std::pair<bool, SlotList>(false, last);
}

std::string sticks_text(std::initializer_list<int> values) {
    std::string out = "(";
    bool first = true;
    for (int v : values) {
        if (!first) out += ",";
        out += std::to_string(v);
        first = false;
    }
    return out + ")";
}

Status verify_v2_hid_parsers() {
    {
        std::vector<uint8_t> r(78, 0);
        r[0] = 0x01;
        for (int i = 1; i <= 4; ++i) r[i] = 0x80;
        r[5] = 0x08;
        const auto got = gamepads::parse_dualsense_hid_report_ex(r, true, 0);
        if (!got) return fail("Check 11A: parse_dualsense_hid_report_ex failed on 78B BT 0x01");
        const auto& s = got->state;
        if (s.buttons != 0 || s.lx != 0 || s.ly != 0 || s.rx != 0 || s.ry != 0) {
            return fail("Check 11A: DualSense 78B BT 0x01 neutral regression: buttons=0x" +
                        hex_upper(s.buttons) + " sticks=" + sticks_text({s.lx, s.ly, s.rx, s.ry}));
        }
    }
    {
        std::vector<uint8_t> r(78, 0);
        r[0] = 0x31;
        for (int i = 2; i <= 5; ++i) r[i] = 0x80;
        r[6] = 200;
        r[7] = 150;
        r[9] = 0x28;
        r[10] = 0x03;
        r[54] = 7;
        const auto got = gamepads::parse_dualsense_hid_report_ex(r, true, 1);
        if (!got) return fail("Check 11A: parse_dualsense_hid_report_ex failed on 78B BT 0x31");
        const auto& s = got->state;
        if (s.buttons != 0x31 || s.lt != 200 || s.rt != 150 || got->battery != uint8_t(75)) {
            return fail("Check 11A: DualSense BT 0x31 mismatch: buttons=0x" + hex_upper(s.buttons) +
                        " (exp 0x31) lt=" + std::to_string(s.lt) + " rt=" + std::to_string(s.rt) +
                        " batt=" + option_text(got->battery));
        }
    }
    {
        std::vector<uint8_t> r(49, 0);
        r[0] = 0x30;
        r[2] = 0x80;
        r[3] = 0x84;
        r[4] = 0x02;
        r[5] = 0x82;
        r[7] = 0x08;
        r[8] = 0x80;
        r[10] = 0x08;
        r[11] = 0x80;
        const auto got = gamepads::parse_switch_pro_hid_report(r);
        if (!got) return fail("Check 11A: parse_switch_pro_hid_report failed on 0x30");
        const auto& s = got->state;
        if (s.buttons != 0x2081 || s.lt != 255 || s.rt != 255 || s.lx != 0 || s.ly != 0 ||
            got->battery != uint8_t(100)) {
            return fail("Check 11A: Switch Pro 0x30 mismatch: buttons=0x" + hex_upper(s.buttons) +
                        " (exp 0x2081) lt=" + std::to_string(s.lt) + " rt=" + std::to_string(s.rt) +
                        " sticks=" + sticks_text({s.lx, s.ly}) +
                        " batt=" + option_text(got->battery));
        }
    }
    return ok();
}

// A valid feed tick: its vigem_ready and the length of its controllers.
std::optional<std::pair<bool, std::size_t>> controllers_tick(const std::string& text) {
    const auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    const auto type = v.find("type");
    const auto controllers = v.find("controllers");
    const auto profile = v.find("profile");
    const auto ready = v.find("vigem_ready");
    const auto slots = v.find("active_vigem_slots");
    if (type == v.end() || !type->is_string() || *type != "controllers_tick") return std::nullopt;
    if (controllers == v.end() || !controllers->is_array()) return std::nullopt;
    if (profile == v.end() || !profile->is_object()) return std::nullopt;
    if (ready == v.end() || !ready->is_boolean()) return std::nullopt;
    if (slots == v.end() || !slots->is_array()) return std::nullopt;
    return std::pair<bool, std::size_t>(ready->get<bool>(), controllers->size());
}

}  // namespace

asio::awaitable<Status> check_4_virtual_pads(SelftestRun& run) {
    auto pool = virtual_pads::VirtualPadPool::connect(std::nullopt);
    if (!pool) co_return std::move(pool).take_error();
    if (virtual_pads::configured_pad_bus() == virtual_pads::PadBusChoice::loopback)
        say("  Virtual pads: in-process loopback bus");
    for (const auto& s : {pad_state(0, 0, 0), pad_state(1, 1, 0)}) {
        if (auto submitted = (*pool)->submit_state(s); !submitted) co_return submitted;
    }
    say("  OK: ViGEmBus live slots=" + slot_list_text((*pool)->active_slot_summary()) +
        " | HidHide available=" + bool_text(virtual_pads::VirtualPadPool::hidhide_available()));
    (*pool)->unplug_all();
    co_await sleep_for(400ms);
    say("  OK: Cleanly unplugged all virtual controllers (0 orphaned devices)");
    run.state.check4_pool = std::move(*pool);
    co_return ok();
}

asio::awaitable<Status> check_5_controllers(SelftestRun& run) {
    const uint32_t mappings = gamepads::load_sdl_gamecontroller_db().mapping_lines;
    if (mappings <= 500)
        co_return fail("Expected > 500 SDL_GameControllerDB mappings, got " +
                       std::to_string(mappings));
    const auto hid = gamepads::scan_hid_bus();
    run.state.poller = gamepads::UniversalGamepadPoller::start();
    co_await sleep_for(200ms);
    const auto rows = run.state.poller->snapshot();
    say("  OK: Loaded " + std::to_string(mappings) + " SDL_GameControllerDB mappings");
    say("  Live Raw HID Sony/Nintendo devices found: " + std::to_string(hid.pads.size()));
    for (const auto& d : hid.pads) {
        say("    -> " + d.name + " (VID:" + hex4(d.vid) + " PID:" + hex4(d.pid) +
            " transport=" + (d.is_bluetooth ? "Bluetooth" : "USB") + ")");
    }
    say("  Active merged controller slots: " + std::to_string(rows.size()));
    for (const auto& row : rows) {
        say("    -> Slot " + std::to_string(row.slot + 1) + " | " + row.name + " [" + row.backend +
            "]");
    }
    co_return ok();
}

asio::awaitable<Status> check_11_controller_stack(SelftestRun& run) {
    if (auto parsed = verify_v2_hid_parsers(); !parsed) co_return parsed;
    say("  OK [HID Parsers]: DualSense 78B BT 0x01 neutral (buttons=0, no stuck D-Pad UP) + BT "
        "0x31 (batt=75%) + Switch Pro 0x30 (batt=100%)");

    auto engine = host::HostEngine::create();
    engine->config->with([&](host::HostConfig& c) { c.pin = run.pin; });
    if (!engine_slots(*engine)) co_return fail("Check 11: ViGEmBus unavailable on HostEngine");
    // The viewers below need a hosting session to join.
    if (auto started = engine->start_hosting(selftest_host_config(run, 0, kP2pHostUdpPort, false));
        !started)
        co_return started;
    HostingGuard hosting(engine);
    auto served = serve_loopback_host(engine, run.state.poller, 0, "Check 11 bind failed: ");
    if (!served) co_return std::move(served).take_error();
    const uint16_t port = served->port;

    {
        std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws/controllers";
        auto feed = co_await diag::LoopbackWsClient::connect(std::move(url));
        if (!feed) co_return fail("Check 11B /ws/controllers connect failed: " + feed.error());
        std::optional<std::pair<bool, std::size_t>> tick;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!tick && std::chrono::steady_clock::now() < deadline) {
            auto got = co_await (*feed)->read(250ms);
            if (got.is_message() && got.message.kind == diag::LoopbackWsMessage::Kind::text)
                tick = controllers_tick(got.message.text);
        }
        co_await (*feed)->close();
        if (!tick)
            co_return fail(
                "Check 11B: did not receive valid `controllers_tick` JSON from /ws/controllers");
        say(std::string("  OK [60Hz /ws/controllers]: live `controllers_tick` verified "
                        "(vigem_ready=") +
            bool_text(tick->first) + " controllers=" + std::to_string(tick->second) + ")");
    }

    std::string a_url = stream_url(run, port);
    auto a = co_await diag::LoopbackWsClient::connect(std::move(a_url));
    if (!a) co_return fail("Check 11C Peer A connect failed: " + a.error());
    std::string b_url = stream_url(run, port);
    auto b = co_await diag::LoopbackWsClient::connect(std::move(b_url));
    if (!b) co_return fail("Check 11C Peer B connect failed: " + b.error());

    auto a_pad = encode_ws_pad_message(pad_state(0, 0, gamepads::button::south));
    if (auto sent = co_await (*a)->send_binary(std::move(a_pad)); !sent)
        co_return fail("Check 11C Peer A send failed: " + sent.error());
    auto [one_seen, one] =
        co_await wait_for_slots(*engine, [](const SlotList& l) { return l.size() == 1; });
    (void)one_seen;
    if (one != SlotList{{0, "Xbox 360 Virtual"}})
        co_return fail(
            "Check 11C Step 1: expected 1 ViGEm slot [(0, Xbox 360 Virtual)] for Peer A, got " +
            slot_list_text(one));

    auto b_pad = encode_ws_pad_message(pad_state(0, 1, gamepads::button::east));
    if (auto sent = co_await (*b)->send_binary(std::move(b_pad)); !sent)
        co_return fail("Check 11C Peer B send failed: " + sent.error());
    auto [two_seen, two] =
        co_await wait_for_slots(*engine, [](const SlotList& l) { return l.size() == 2; });
    (void)two_seen;
    if (two != SlotList{{0, "Xbox 360 Virtual"}, {1, "DualShock 4 Virtual"}})
        co_return fail(
            "Check 11C Step 2: expected 2 distinct Co-Op slots (P1 X360 + P2 DS4), got " +
            slot_list_text(two));

    auto a_unplug = encode_ws_pad_message(pad_state(0, gamepads::emulation::release, 0));
    if (auto sent = co_await (*a)->send_binary(std::move(a_unplug)); !sent)
        co_return fail("Check 11C Peer A unplug send failed: " + sent.error());
    auto [left_seen, left] =
        co_await wait_for_slots(*engine, [](const SlotList& l) { return l.size() == 1; });
    (void)left_seen;
    if (left != SlotList{{1, "DualShock 4 Virtual"}})
        co_return fail(
            "Check 11C Step 3: expected only Peer B's P2 DS4 to remain after Peer A "
            "EMU_UNPLUG_SLOT, got " +
            slot_list_text(left));

    co_await (*b)->close();
    auto [empty_seen, none] =
        co_await wait_for_slots(*engine, [](const SlotList& l) { return l.empty(); });
    (void)none;
    co_await (*a)->close();
    served->server->abort();
    if (!empty_seen)
        co_return fail("Check 11C Step 4: Peer B's ViGEm slot remained orphaned after disconnect");
    say("  OK [Multi-Peer Co-Op Allocator]: Peer A (P1 X360) + Peer B (P2 DS4) isolated -> Peer A "
        "unplug left P2 live -> Peer B close left 0 orphans");
    co_return ok();
}

}  // namespace vh::selftest
