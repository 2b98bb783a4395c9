/*
 * Builds scripted H.264 coders behind the platform's provider interface. FakeProvider::provider()
 * yields two functions, one listing activations and one turning an activation into a FakeTransform
 * with the behaviour chosen for its name. A submitted picture becomes a few Annex B bytes that
 * move from queue_ to ready_ and leave through process_output(), while next_event() reports the
 * same progress to asynchronous callers. The transforms of one provider share one FakeLog, so
 * entries add up over attempts.
 */
#pragma once
// A stand-in for hardware H.264 coders that these machines lack: it plays the
// behaviours encoder selection must handle (refusing profiles, holding pictures back,
// asynchronous events, pictures without in-band headers) and records what was asked.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/h264_av.hpp"

namespace vh::codec::testing {

// Copied into the transform at activation, so a later change of behaviour_of reaches only later
// activations. The defaults give a synchronous coder that accepts High.
struct FakeBehaviour {
    int highest_profile = 100;  // configure fails for profiles above this
    bool fail_activation = false;
    // With 1, the first submit yields nothing and the second releases the first picture.
    int hold_back = 0;  // pictures held before the first output
    bool async = false;
    bool never_needs_input = false;      // async: no need-input event ever
    int inline_header_keyframes = 1000;  // the first N keyframes carry SPS and PPS themselves
};

struct FakeLog {
    std::vector<std::string> activated;  // activation names, in order
    std::vector<int> profiles_tried;
    std::vector<platform::H264EncodeSettings> settings;  // every configure call
    // Runs parallel to `pictures`: each submit appends one entry to both.
    std::vector<bool> keyframe_requests;                 // per submitted picture
    std::vector<uint32_t> bitrates;
    std::vector<std::vector<uint8_t>> pictures;  // every submitted NV12 picture
};

// Both headers open with a four-byte start code, while the slices built below use three bytes, so
// a parser meets both lengths.
inline const std::vector<uint8_t> kFakeSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f};
inline const std::vector<uint8_t> kFakePps = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};

class FakeTransform final : public platform::H264EncodeTransform {
  public:
    FakeTransform(FakeBehaviour b, std::shared_ptr<FakeLog> log) : b_(b), log_(std::move(log)) {}

    bool is_async() const override { return b_.async; }
    Status configure(const platform::H264EncodeSettings& s) override {
        // Logged before the check, so that refused profiles show up too.
        log_->profiles_tried.push_back(s.profile);
        log_->settings.push_back(s);
        if (s.profile > b_.highest_profile)
            return fail("profile " + std::to_string(s.profile) + " refused");
        return ok();
    }
    std::vector<uint8_t> sequence_header() const override { return {}; }
    // Does not wait. Need-input is offered once per submit and comes before output: after one
    // submit with hold_back 0, successive calls give need_input, have_output, then nothing.
    Result<std::optional<platform::H264EncoderEvent>> next_event() override {
        using E = platform::H264EncoderEvent;
        if (!b_.never_needs_input && !offered_) {
            offered_ = true;
            return std::optional<E>{E::need_input};
        }
        if (!ready_.empty() && announced_ < ready_.size()) {
            ++announced_;
            return std::optional<E>{E::have_output};
        }
        return std::optional<E>{};
    }
    bool request_keyframe() override {
        // Holds until the next submit, which uses it up.
        key_next_ = true;
        return true;
    }
    bool set_bitrate(uint32_t kbps) override {
        log_->bitrates.push_back(kbps);
        return true;
    }
    Status submit_nv12(std::span<const uint8_t> nv12, int64_t) override {
        log_->keyframe_requests.push_back(key_next_);
        log_->pictures.emplace_back(nv12.begin(), nv12.end());
        offered_ = false;
        std::vector<uint8_t> pic;
        // Only keyframes advance the counter, as && skips the increment otherwise. With a limit of
        // 1, the first sees 0 < 1 and gets headers; the second sees 1 < 1 and goes bare.
        if (key_next_ && keyframes_++ < b_.inline_header_keyframes) {
            pic.insert(pic.end(), kFakeSps.begin(), kFakeSps.end());
            pic.insert(pic.end(), kFakePps.begin(), kFakePps.end());
        }
        const uint8_t slice[] = {0, 0, 1, uint8_t(key_next_ ? 0x65 : 0x41), 0x88, 0x84};
        pic.insert(pic.end(), std::begin(slice), std::end(slice));
        key_next_ = false;
        queue_.push_back(std::move(pic));
        // At most one picture is released per submit, and end_stream() flushes nothing, so the
        // last hold_back pictures never come out.
        if (int(queue_.size()) > b_.hold_back) {
            ready_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        return ok();
    }
    Result<std::optional<platform::H264EncodedPicture>> process_output() override {
        if (ready_.empty()) return std::optional<platform::H264EncodedPicture>{};
        platform::H264EncodedPicture p;
        p.data = std::move(ready_.front());
        ready_.pop_front();
        // Counts announced pictures still in ready_. It is 0 when output is taken without polling
        // events, and the unsigned value must not wrap.
        if (announced_ > 0) --announced_;
        return std::optional<platform::H264EncodedPicture>{std::move(p)};
    }
    void end_stream() override {}

  private:
    FakeBehaviour b_;
    std::shared_ptr<FakeLog> log_;
    std::deque<std::vector<uint8_t>> queue_, ready_;
    size_t announced_ = 0;
    int keyframes_ = 0;
    bool offered_ = false;
    bool key_next_ = false;
};

// A provider whose hardware list and software list are given, and whose activations
// behave as `behaviour_of` says for each name.
struct FakeProvider {
    std::vector<platform::H264EncoderActivation> hardware, software;
    std::function<FakeBehaviour(const std::string& name)> behaviour_of = [](const std::string&) {
        return FakeBehaviour{};
    };
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();

    // Both functions capture `this`, so the FakeProvider must stay alive and in place while they
    // are in use.
    platform::H264EncoderProvider provider() {
        return {
            [this](bool hw) -> Result<std::vector<platform::H264EncoderActivation>> {
                return hw ? hardware : software;
            },
            [this](const platform::H264EncoderActivation& a)
                -> Result<std::unique_ptr<platform::H264EncodeTransform>> {
                // Recorded before the failure is decided, so failed activations are listed as
                // well.
                log->activated.push_back(a.name);
                const FakeBehaviour b = behaviour_of(a.name);
                if (b.fail_activation) return fail("device lost");
                return std::unique_ptr<platform::H264EncodeTransform>(new FakeTransform(b, log));
            }};
    }
};

inline platform::H264EncoderActivation hw(std::string name, std::string vendor,
                                          std::string node = "/dev/dri/renderD128") {
    return {std::move(name), std::move(vendor), "fake", std::move(node), true};
}
inline platform::H264EncoderActivation sw(std::string name) {
    return {std::move(name), "", "fake", "", false};
}

}  // namespace vh::codec::testing
