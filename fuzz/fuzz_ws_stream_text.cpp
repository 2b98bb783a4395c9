// The text messages a viewer sends on /ws/stream, as the host's session reads
// them, from anyone who reaches the port. Invariants: a ping's "t" goes back
// in a pong that is JSON; the offered candidates are at most eight; what the
// session writes back (clipboard, answer) is JSON that reads.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_strict.hpp"
#include "web/ws_stream_messages.hpp"

using namespace vh::web_server;

namespace {

void must_read(const std::string& text) {
    auto value = vh::json::parse_strict(text);
    if (!value || !value->is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = read_viewer_text(text);
    if (!message) return 0;
    if (auto* ping = std::get_if<ViewerPing>(&*message)) {
        must_read(pong_text(ping->t));
    } else if (auto* clip = std::get_if<ViewerClipboard>(&*message)) {
        must_read(clipboard_text(clip->text));
    } else if (auto* offer = std::get_if<ViewerP2pOffer>(&*message)) {
        if (offer->candidates.size() > kMaxP2pOfferCandidates) std::abort();
        must_read(p2p_answer_text(offer->candidates, 1, 9792));
    }
    return 0;
}
