#include "reach/shortcode_resolve.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "reach/mqtt_client.hpp"
#include "reach/ntfy_store.hpp"
#include "reach/record_cipher.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_codes.hpp"
#include "util/channel_mpsc.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;

constexpr milliseconds kGraceForTunnel{250};
constexpr nanoseconds kResolverConnectCap = milliseconds(2200);

// The store workers are unnamed and unjoined; like every thread body here,
// they never let an exception (only bad_alloc is possible) end the process.
template <class F>
void start_detached(F&& body) {
    try {
        std::thread([body = std::forward<F>(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

Result<ShortCodeRecord> resolve_shortcode_record(std::string_view code, std::uint64_t timeout_secs,
                                                 const StoreEndpoints& stores) {
    const auto normalized = normalize_short_vellcode(code);
    if (!normalized) {
        return fail("Mã VellCode '" + std::string(code) + "' không đúng định dạng 8 ký tự chữ+số");
    }
    auto topic = topic_hash_for_code(*normalized);
    if (!topic) return std::move(topic).take_error();
    const std::string hash = std::move(*topic);
    // At most one record per store: the channel never fills.
    auto [tx, rx] = make_bounded_channel<ShortCodeRecord>(4);

    // Seconds beyond a few days are as good as forever here, and keep the
    // clock arithmetic far from overflow.
    const seconds wait{std::min<std::uint64_t>(timeout_secs, 1'000'000)};
    const std::string code_text = *normalized;

    // A worker the system refuses to start simply never answers; its sender
    // goes with it, so the wait below still ends.
    start_detached([tx = tx, broker = stores.broker, hash, code_text, wait]() mutable {
        const auto deadline = steady_clock::now() + wait;
        const nanoseconds connect = std::min<nanoseconds>(wait, kResolverConnectCap);
        auto payload = mqtt_fetch_retained(broker, "vh21/" + hash, deadline, connect);
        if (!payload) return;
        // Only the first payload is opened; one that does not open ends the worker.
        if (auto record = decrypt_shortcode_record(code_text, *payload)) {
            (void)tx.try_send(std::move(*record));
        }
    });

    start_detached([tx = tx, service = stores.ntfy, hash, code_text, wait]() mutable {
        const auto ms = std::min<std::uint64_t>(std::uint64_t(wait.count()) * 1000,
                                                std::numeric_limits<std::uint32_t>::max());
        auto record = ntfy_poll_best(service, code_text, hash, std::uint32_t(ms));
        if (!record) return;
        (void)tx.try_send(std::move(*record));
    });

    // Our own sender goes, so the channel closes once both workers have ended.
    { auto drop = std::move(tx); }

    const auto deadline = steady_clock::now() + wait;
    const auto left = [&] {
        return std::max(nanoseconds(0), duration_cast<nanoseconds>(deadline - steady_clock::now()));
    };
    auto first = rx.recv(left());
    if (!first) {
        return fail("Không tìm thấy máy chủ với mã VellCode " + format_short_vellcode(*normalized) +
                    " (kiểm tra máy chủ đã bật Chia Sẻ chưa)");
    }
    if (!first->tunnel_url.empty()) return std::move(*first);

    auto second = rx.recv(kGraceForTunnel);
    if (second && second->ts_sec >= first->ts_sec && !second->tunnel_url.empty())
        return std::move(*second);
    return std::move(*first);
}

Result<ShortCodeRecord> resolve_shortcode_record(std::string_view code,
                                                 std::uint64_t timeout_secs) {
    return resolve_shortcode_record(code, timeout_secs, configured_store_endpoints());
}

}  // namespace vh::shortcode
