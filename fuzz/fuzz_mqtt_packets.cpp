// What an MQTT broker sends back to the short-code stores: the CONNACK, and the
// byte stream in which a retained PUBLISH carries a sealed record. The first
// byte picks the mode:
//   even: the rest is the broker's stream, as read so far;
//   odd:  the rest is split at its first 0 byte into a topic and a payload
//         (the rest behind the payload is stream garbage that follows);
//         "VH21." and the payload are published with our own packet writer,
//         and the scan must find that text when it reads as a sealed record.
// Invariants: a found payload is valid UTF-8 text starting "VH21." with no
// surrounding white space and no longer than the stream; each prefix of a
// stream that holds one finds nothing or the same.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "reach/mqtt_packets.hpp"
#include "reach/record_seal.hpp"
#include "util/unicode.hpp"

using namespace vh::shortcode;

namespace {

void check_found(const std::optional<std::string>& found, std::span<const uint8_t> stream) {
    if (!found) return;
    if (found->size() > stream.size() || !found->starts_with(kSealedPrefix) ||
        !vh::is_valid_utf8(*found) || vh::trim_white_space(*found).size() != found->size())
        std::abort();
}

void stream_mode(std::span<const uint8_t> stream) {
    const auto found = extract_mqtt_publish_payload(stream);
    check_found(found, stream);
    // A stream read in pieces: an earlier prefix may not yet hold the packet,
    // but never reads as another one.
    if (found && stream.size() > 1) {
        const auto half = extract_mqtt_publish_payload(stream.first(stream.size() / 2));
        if (half && *half != *found) std::abort();
    }
    const auto status = check_mqtt_connack(stream);
    const bool accepted = stream.size() == 4 && stream[0] == 0x20 && stream[3] == 0;
    if (bool(status) != accepted) std::abort();
    if (!status && !status.error().starts_with("MQTT CONNACK rejected: [")) std::abort();
}

void publish_mode(std::span<const uint8_t> in) {
    const auto zero = std::find(in.begin(), in.end(), uint8_t{0});
    const std::string topic(in.begin(), zero);
    const auto rest = zero == in.end() ? in.subspan(in.size()) : in.subspan(zero - in.begin() + 1);
    const auto second_zero = std::find(rest.begin(), rest.end(), uint8_t{0});
    const std::string payload = std::string(kSealedPrefix) + std::string(rest.begin(), second_zero);
    if (topic.size() > 65535) return;

    std::vector<uint8_t> stream = mqtt_publish_retained_packet(topic, payload);
    if (stream.empty()) std::abort();
    stream.insert(stream.end(), second_zero, rest.end());
    const auto found = extract_mqtt_publish_payload(stream);
    check_found(found, stream);
    const std::string_view expected = vh::trim_white_space(payload);
    // Otherwise the garbage behind may hold a packet of its own that counts.
    if (vh::is_valid_utf8(payload) && expected.size() > 4 && expected.starts_with(kSealedPrefix)) {
        if (!found || *found != expected) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        stream_mode(rest);
    else
        publish_mode(rest);
    return 0;
}
