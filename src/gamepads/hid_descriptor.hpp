#pragma once
// A HID report-descriptor parser and input-field extractor. The hidraw nodes hand
// us the raw descriptor and raw report bytes; this does the work that a HID
// class driver's parsed-report helpers would otherwise do for the pad readers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vh::gamepads {

struct HidUsageEntry {
    uint16_t page = 0;
    uint16_t min = 0;  // equals max for a single usage
    uint16_t max = 0;
    bool is_range = false;
};

// One Input main item of the descriptor.
struct HidInputField {
    uint8_t report_id = 0;
    uint32_t bit_offset = 0;  // from the first data byte (after the report id byte)
    uint32_t report_size = 0;
    uint32_t report_count = 0;
    int32_t logical_min = 0;
    int32_t logical_max = 0;
    bool is_constant = false;
    bool is_variable = false;
    std::vector<HidUsageEntry> usages;
    int collection = -1;  // index of the top-level collection holding it

    // A button field in the HID class driver's sense: 1-bit variables and arrays.
    bool is_button() const { return !is_variable || report_size == 1; }
    // The usage of element i (the last one repeats when elements outnumber usages).
    std::optional<std::pair<uint16_t, uint16_t>> usage_of(uint32_t element) const;
    // How many usages the field's entries name (ranges counted whole).
    uint32_t usage_count() const;
};

// The usages of a field's elements 0, 1, 2, ... in turn, each step in constant time:
// the same answers as usage_of(e), without walking the usage list again per element
// (a descriptor may list thousands of entries).
class HidUsageSequence {
  public:
    explicit HidUsageSequence(const HidInputField& field) : usages_(field.usages) {}
    std::optional<std::pair<uint16_t, uint16_t>> next();

  private:
    const std::vector<HidUsageEntry>& usages_;
    size_t entry_ = 0;
    uint32_t offset_ = 0;
};

struct HidTopCollection {
    uint16_t usage_page = 0;
    uint16_t usage = 0;
};

struct HidValueCap {
    uint16_t usage = 0;
    int32_t logical_min = 0;
    int32_t logical_max = 0;
    uint32_t bit_size = 0;
};

// Page-1 usages first..last of one report id, held by consecutive elements of
// one field: usage first + k is bit_size bits at bit_offset + k * bit_size.
struct HidValueRun {
    uint16_t first = 0;
    uint16_t last = 0;
    uint64_t bit_offset = 0;  // from the first data byte
    uint32_t bit_size = 0;
};

// A field that can name pressed buttons: not constant, a button field, and at
// least one element of at least one bit.
struct HidButtonField {
    uint32_t field = 0;            // index into HidReportLayout::fields
    std::vector<uint32_t> starts;  // arrays: the element index each usage entry starts at
    uint32_t usage_total = 0;      // arrays: how many usages the entries name
};

// What reading a report of one id has to look at, worked out once from the
// fields so that a report costs in proportion to its own length and not to the
// descriptor's (which may list thousands of fields that hold nothing).
struct HidReportContents {
    uint8_t report_id = 0;
    std::vector<HidButtonField> buttons;  // in report order
    // Sorted and disjoint; a usage that several elements name is held by the
    // first of them, fields in order, then elements in order.
    std::vector<HidValueRun> values;
};

// The input side of one top-level collection, as the pad code sees it.
struct HidReportLayout {
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    bool uses_report_ids = false;
    // Longest input report including the report id byte (0 when there is none);
    // sized the way the readers' buffer rules expect.
    uint32_t input_report_length = 0;
    uint32_t output_report_length = 0;
    uint32_t feature_report_length = 0;
    std::vector<HidInputField> fields;
    // One entry per report id among the fields, ascending; layout_of fills it
    // together with `fields`.
    std::vector<HidReportContents> reports;

    // Sum over page-9 button capabilities: a range counts max - min + 1, a single usage 1.
    uint32_t count_buttons() const;
    // Usages 0x30..0x35 among page-1 value capabilities (each usage of a range counts).
    uint32_t count_axes() const;
    // Page-1 value capabilities of the sticks (0x30..0x35) and the hat (0x39), first wins.
    std::vector<HidValueCap> stick_value_caps() const;

    // Pressed page-9 usages in the report (at most `limit`), or none when the
    // report does not belong to this layout.
    std::optional<std::vector<uint16_t>> pressed_buttons(std::span<const uint8_t> report,
                                                         size_t limit = 32) const;
    // Raw bits of a page-1 value usage (unsigned, as stored), or none.
    std::optional<uint32_t> usage_value(std::span<const uint8_t> report, uint16_t usage) const;
    // Whether any input field of this layout lives in reports with this id.
    bool has_report(uint8_t report_id) const;
    // The prepared contents of reports with this id, or none.
    const HidReportContents* contents_of(uint8_t report_id) const;
};

// The extent of one Output or Feature main item, for report lengths.
struct HidOtherItem {
    bool is_feature = false;
    uint8_t report_id = 0;
    uint64_t end_bit = 0;
    int collection = -1;
};

struct HidReportDescriptor {
    std::vector<HidTopCollection> collections;
    std::vector<HidInputField> inputs;
    std::vector<HidOtherItem> others;
    bool uses_report_ids = false;

    // The layout of one top-level collection.
    HidReportLayout layout_of(size_t collection) const;
    // The first Generic Desktop joystick (4) or game pad (5) collection.
    std::optional<HidReportLayout> gamepad_layout() const;
};

// Never fails: a truncated or malformed descriptor yields what was read up to
// the fault (an empty descriptor for garbage).
HidReportDescriptor parse_hid_report_descriptor(std::span<const uint8_t> bytes);

}  // namespace vh::gamepads
