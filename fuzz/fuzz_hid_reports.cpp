// A pad's report descriptor and one input report, both from outside (hidraw
// hands over whatever the device claims). Input: [u16 LE descriptor length]
// [descriptor][report]; the length is cut to what is there.
//
// The descriptor is parsed and every layout read from it; the report goes
// through the generic parser with the descriptor's pad layout and through the
// three fixed-layout parsers. Invariants: the parser's bounds hold, pressed
// button lists respect their limit, battery levels stay within 0..100 and each
// parser names its own device kind.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gamepads/hid_descriptor.hpp"
#include "gamepads/hid_report_parsers.hpp"

using namespace vh::gamepads;

namespace {

// The parser's own caps (see hid_descriptor.cpp), restated so a change that
// drops them shows here.
constexpr size_t kMaxFields = 4096;
constexpr size_t kMaxUsagesPerItem = 1024;
// Reading every layout costs collections x fields; a few show the same paths.
constexpr size_t kLayoutsChecked = 8;

void check_reading(const std::optional<HidPadReading>& reading, uint8_t kind) {
    if (!reading) return;
    if (reading->state.device_kind != kind) std::abort();
    if (reading->state.buttons & ~button::all) std::abort();
    if (reading->battery && *reading->battery > 100) std::abort();
}

void check_layout(const HidReportLayout& layout, std::span<const uint8_t> report) {
    for (size_t limit : {size_t{0}, size_t{1}, size_t{32}}) {
        if (auto pressed = layout.pressed_buttons(report, limit)) {
            if (pressed->size() > limit) std::abort();
        }
    }
    if (layout.input_report_length > (1u << 20) + 1) std::abort();
    (void)layout.count_buttons();
    (void)layout.count_axes();
    for (const auto& cap : layout.stick_value_caps()) (void)layout.usage_value(report, cap.usage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::span<const uint8_t> in(data + 2, size - 2);
    const size_t descriptor_size = std::min<size_t>(data[0] | (data[1] << 8), in.size());
    const auto descriptor_bytes = in.first(descriptor_size);
    const auto report = in.subspan(descriptor_size);

    const HidReportDescriptor descriptor = parse_hid_report_descriptor(descriptor_bytes);
    if (descriptor.inputs.size() > kMaxFields || descriptor.others.size() > kMaxFields)
        std::abort();
    // Every collection and field costs at least one descriptor byte.
    if (descriptor.collections.size() > descriptor_size) std::abort();
    for (const auto& field : descriptor.inputs) {
        if (field.usages.size() > kMaxUsagesPerItem) std::abort();
        if (field.collection >= static_cast<int>(descriptor.collections.size())) std::abort();
    }
    for (size_t c = 0; c < std::min(descriptor.collections.size(), kLayoutsChecked); ++c)
        check_layout(descriptor.layout_of(c), report);

    if (auto layout = descriptor.gamepad_layout()) {
        check_layout(*layout, report);
        const HidGenericPad pad = make_generic_pad(std::move(*layout));
        check_reading(parse_generic_hid_report(report, &pad), device_kind::generic_hid);
    }
    if (parse_generic_hid_report(report, nullptr)) std::abort();

    for (bool bluetooth : {false, true}) {
        check_reading(parse_ds4_hid_report(report, bluetooth), device_kind::dualshock4);
        const uint8_t emulation = report.empty() ? 0 : report.back();
        auto dualsense = parse_dualsense_hid_report_ex(report, bluetooth, emulation);
        check_reading(dualsense, device_kind::dualsense);
        if (dualsense && dualsense->state.target_emulation != emulation) std::abort();
    }
    check_reading(parse_switch_pro_hid_report(report), device_kind::switch_pro);
    return 0;
}
