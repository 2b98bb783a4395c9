#include "gamepads/hid_descriptor.hpp"

#include <algorithm>
#include <map>

namespace vh::gamepads {

namespace {

// Bounds that keep a hostile descriptor from costing unbounded memory or time.
constexpr size_t kMaxFields = 4096;
constexpr size_t kMaxUsagesPerItem = 1024;
constexpr size_t kMaxPushDepth = 16;
constexpr uint64_t kMaxReportBits = uint64_t{1} << 24;

struct Globals {
    uint16_t usage_page = 0;
    int32_t logical_min = 0;
    int32_t logical_max = 0;
    size_t logical_max_size = 0;  // bytes of the item that set logical_max
    uint32_t report_size = 0;
    uint32_t report_count = 0;
    uint8_t report_id = 0;
};

struct PendingUsage {
    HidUsageEntry entry;
    bool explicit_page = false;
};

struct Locals {
    std::vector<PendingUsage> usages;
    std::optional<uint32_t> range_min;
    std::optional<uint32_t> range_max;
    bool min_explicit = false;
    bool max_explicit = false;
    void clear() { *this = Locals{}; }
};

std::vector<HidUsageEntry> resolve_usages(const Locals& locals, uint16_t page) {
    std::vector<HidUsageEntry> out;
    out.reserve(locals.usages.size());
    for (const auto& u : locals.usages) {
        HidUsageEntry e = u.entry;
        if (!u.explicit_page) e.page = page;
        out.push_back(e);
    }
    return out;
}

void flush_range(Locals& locals) {
    if (!locals.range_min || !locals.range_max) return;
    if (locals.usages.size() < kMaxUsagesPerItem) {
        PendingUsage u;
        const uint32_t lo = *locals.range_min;
        const uint32_t hi = *locals.range_max;
        u.explicit_page = locals.min_explicit || locals.max_explicit;
        u.entry.page = static_cast<uint16_t>((locals.min_explicit ? lo : hi) >> 16);
        u.entry.min = static_cast<uint16_t>(lo & 0xFFFF);
        u.entry.max = static_cast<uint16_t>(hi & 0xFFFF);
        u.entry.is_range = true;
        locals.usages.push_back(u);
    }
    locals.range_min.reset();
    locals.range_max.reset();
    locals.min_explicit = locals.max_explicit = false;
}

uint32_t read_bits(std::span<const uint8_t> data, uint64_t bit_offset, uint32_t size, bool& ok) {
    const uint32_t width = std::min<uint32_t>(size, 32);
    if (width == 0 || bit_offset + size > uint64_t{data.size()} * 8) {
        ok = false;
        return 0;
    }
    uint32_t value = 0;
    for (uint32_t j = 0; j < width; ++j) {
        const uint64_t pos = bit_offset + j;
        if ((data[pos / 8] >> (pos % 8)) & 1) value |= uint32_t{1} << j;
    }
    ok = true;
    return value;
}

// Splits a report as read from hidraw into its id and data: numbered reports
// carry the id in byte 0; unnumbered reports start straight with data.
bool split_report(std::span<const uint8_t> report, bool numbered, uint8_t& id,
                  std::span<const uint8_t>& data) {
    if (!numbered) {
        id = 0;
        data = report;
        return true;
    }
    if (report.empty()) return false;
    id = report[0];
    data = report.subspan(1);
    return true;
}

bool is_value_field(const HidInputField& f) {
    return !f.is_constant && !f.is_button();
}

}  // namespace

namespace {

uint32_t usage_span(const HidUsageEntry& u) {
    return u.is_range ? (u.max >= u.min ? uint32_t{u.max} - u.min + 1 : 0) : 1;
}

std::pair<uint16_t, uint16_t> last_usage(const std::vector<HidUsageEntry>& usages) {
    const auto& last = usages.back();
    return std::make_pair(last.page, last.is_range ? last.max : last.min);
}

// Elements of one field that the readers look at; more are never read.
constexpr uint32_t kMaxElementsRead = 4096;

// Places usages a..b, held from bit `offset` on in elements of `size` bits,
// wherever an earlier element does not already hold them (runs keyed by their
// first usage, disjoint).
void place_value_run(std::map<uint32_t, HidValueRun>& runs, uint32_t a, uint32_t b, uint64_t offset,
                     uint32_t size) {
    uint32_t next = a;  // the first usage of a..b not yet looked at
    while (next <= b) {
        auto after = runs.upper_bound(next);
        if (after != runs.begin()) {
            const HidValueRun& before = std::prev(after)->second;
            if (before.last >= next) {  // held by an earlier element
                next = uint32_t{before.last} + 1;
                continue;
            }
        }
        const uint32_t end = (after == runs.end() || after->first > b) ? b : after->first - 1;
        runs.emplace(next, HidValueRun{static_cast<uint16_t>(next), static_cast<uint16_t>(end),
                                       offset + uint64_t{next - a} * size, size});
        next = end + 1;
    }
}

// The page-1 usages of a value field's elements, by whole usage entries
// rather than element by element.
void place_value_field(std::map<uint32_t, HidValueRun>& runs, const HidInputField& f) {
    const uint32_t elements = std::min(f.report_count, kMaxElementsRead);
    uint32_t start = 0;  // element index of the current entry's first usage
    for (const HidUsageEntry& u : f.usages) {
        if (start >= elements) return;
        const uint32_t span = usage_span(u);
        const uint32_t held = std::min(span, elements - start);
        if (u.page == 1 && held > 0) {
            place_value_run(runs, u.min, uint32_t{u.min} + held - 1,
                            uint64_t{f.bit_offset} + uint64_t{start} * f.report_size,
                            f.report_size);
        }
        start += span;
    }
    // Elements past the named usages repeat the last one; the first of them
    // is the only one a lookup can reach.
    if (!f.usages.empty() && start < elements) {
        const auto [page, usage] = last_usage(f.usages);
        if (page == 1) {
            place_value_run(runs, usage, usage,
                            uint64_t{f.bit_offset} + uint64_t{start} * f.report_size,
                            f.report_size);
        }
    }
}

std::vector<HidReportContents> prepare_reports(const std::vector<HidInputField>& fields) {
    std::map<uint8_t, HidReportContents> contents;
    std::map<uint8_t, std::map<uint32_t, HidValueRun>> runs;
    for (size_t i = 0; i < fields.size(); ++i) {
        const HidInputField& f = fields[i];
        HidReportContents& c = contents[f.report_id];
        c.report_id = f.report_id;
        if (is_value_field(f)) {
            place_value_field(runs[f.report_id], f);
            continue;
        }
        // Constant fields and fields without a bit never name a button.
        if (f.is_constant || f.report_size == 0 || f.report_count == 0) continue;
        HidButtonField b;
        b.field = static_cast<uint32_t>(i);
        if (!f.is_variable) {
            b.starts.reserve(f.usages.size());
            for (const auto& u : f.usages) {
                b.starts.push_back(b.usage_total);
                b.usage_total += usage_span(u);
            }
        }
        c.buttons.push_back(std::move(b));
    }
    std::vector<HidReportContents> out;
    out.reserve(contents.size());
    for (auto& [id, c] : contents) {
        for (const auto& [first, run] : runs[id]) c.values.push_back(run);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

uint32_t HidInputField::usage_count() const {
    uint32_t total = 0;
    for (const auto& u : usages) total += usage_span(u);
    return total;
}

std::optional<std::pair<uint16_t, uint16_t>> HidUsageSequence::next() {
    if (usages_.empty()) return std::nullopt;
    while (entry_ < usages_.size()) {
        const HidUsageEntry& u = usages_[entry_];
        if (offset_ < usage_span(u)) {
            return std::make_pair(u.page, static_cast<uint16_t>(u.min + offset_++));
        }
        ++entry_;
        offset_ = 0;
    }
    return last_usage(usages_);
}

std::optional<std::pair<uint16_t, uint16_t>> HidInputField::usage_of(uint32_t element) const {
    if (usages.empty()) return std::nullopt;
    uint32_t remaining = element;
    for (const auto& u : usages) {
        const uint32_t span = usage_span(u);
        if (remaining < span) {
            return std::make_pair(u.page, static_cast<uint16_t>(u.min + remaining));
        }
        remaining -= span;
    }
    return last_usage(usages);
}

namespace {

// One short item: its tag and type from the prefix byte, and its data both
// as unsigned and as sign-extended from its own size.
struct ShortItem {
    int type = 0;  // 0 main, 1 global, 2 local
    int tag = 0;
    size_t size = 0;  // data bytes: 0, 1, 2 or 4
    uint32_t udata = 0;
    int32_t sdata = 0;
};

// Reads the item at `i` and moves `i` past it. Long items are skipped whole;
// false at the end of the bytes or at an item cut short.
bool next_short_item(std::span<const uint8_t> b, size_t& i, ShortItem& item) {
    while (i < b.size() && b[i] == 0xFE) {  // long item: skipped
        if (i + 2 >= b.size()) return false;
        i += 3 + size_t{b[i + 1]};
    }
    if (i >= b.size()) return false;
    const uint8_t prefix = b[i];
    item.size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + item.size > b.size()) return false;
    item.udata = 0;
    for (size_t k = 0; k < item.size; ++k) item.udata |= uint32_t{b[i + 1 + k]} << (8 * k);
    item.sdata = static_cast<int32_t>(item.udata);
    if (item.size == 1) item.sdata = static_cast<int8_t>(item.udata);
    if (item.size == 2) item.sdata = static_cast<int16_t>(item.udata);
    item.type = (prefix >> 2) & 3;
    item.tag = prefix >> 4;
    i += 1 + item.size;
    return true;
}

// The parser's state between items: the global table with its push stack,
// the locals of the next main item, the bits laid out so far per report id
// and kind, and the top-level collection being read.
struct DescriptorParser {
    HidReportDescriptor desc;
    Globals globals;
    std::vector<Globals> stack;
    Locals locals;
    std::map<uint8_t, uint64_t> input_bits;
    std::map<uint8_t, uint64_t> output_bits;
    std::map<uint8_t, uint64_t> feature_bits;
    int depth = 0;
    int current_top = -1;

    void apply(const ShortItem& item) {
        if (item.type == 1) {
            apply_global(item);
        } else if (item.type == 2) {
            apply_local(item);
        } else if (item.type == 0) {
            apply_main(item);
            locals.clear();
        }
    }

    void apply_global(const ShortItem& item) {
        switch (item.tag) {
            case 0:
                globals.usage_page = static_cast<uint16_t>(item.udata);
                break;
            case 1:
                globals.logical_min = item.sdata;
                break;
            case 2:
                globals.logical_max = item.sdata;
                globals.logical_max_size = item.size;
                break;
            case 7:
                globals.report_size = item.udata;
                break;
            case 8:
                globals.report_id = static_cast<uint8_t>(item.udata);
                desc.uses_report_ids = true;
                break;
            case 9:
                globals.report_count = item.udata;
                break;
            case 10:  // push
                if (stack.size() < kMaxPushDepth) stack.push_back(globals);
                break;
            case 11:  // pop
                if (!stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
        }
    }

    // A four-byte usage names its page in the upper half; a shorter one takes
    // the page of the main item it ends up in.
    void apply_local(const ShortItem& item) {
        switch (item.tag) {
            case 0:
                if (locals.usages.size() < kMaxUsagesPerItem) {
                    PendingUsage u;
                    u.explicit_page = item.size == 4;
                    u.entry.page = static_cast<uint16_t>(item.udata >> 16);
                    u.entry.min = u.entry.max = static_cast<uint16_t>(item.udata & 0xFFFF);
                    locals.usages.push_back(u);
                }
                break;
            case 1:
                locals.range_min = item.udata;
                locals.min_explicit = item.size == 4;
                flush_range(locals);
                break;
            case 2:
                locals.range_max = item.udata;
                locals.max_explicit = item.size == 4;
                flush_range(locals);
                break;
            default:
                break;
        }
    }

    void apply_main(const ShortItem& item) {
        if (item.tag == 10) {
            open_collection();
        } else if (item.tag == 12) {  // end collection
            if (depth > 0) --depth;
            if (depth == 0) current_top = -1;
        } else if (item.tag == 8 && desc.inputs.size() < kMaxFields) {
            add_input(item.udata);
        } else if ((item.tag == 9 || item.tag == 11) && desc.others.size() < kMaxFields) {
            add_output_or_feature(item.tag == 11);
        }
    }

    // Only top-level collections are kept, with their first usage.
    void open_collection() {
        if (depth == 0) {
            HidTopCollection top;
            const auto usages = resolve_usages(locals, globals.usage_page);
            if (!usages.empty()) {
                top.usage_page = usages.front().page;
                top.usage = usages.front().min;
            }
            desc.collections.push_back(top);
            current_top = static_cast<int>(desc.collections.size()) - 1;
        }
        ++depth;
    }

    void add_input(uint32_t flags) {
        HidInputField f;
        f.report_id = globals.report_id;
        uint64_t& bits = input_bits[globals.report_id];
        f.bit_offset = static_cast<uint32_t>(std::min(bits, kMaxReportBits));
        f.report_size = globals.report_size;
        f.report_count = globals.report_count;
        f.logical_min = globals.logical_min;
        f.logical_max = globals.logical_max;
        // A positive minimum with a "negative" maximum is a maximum written
        // without its sign bit in mind: 0xFF in one byte means 255, 0xFFFF
        // in two bytes 65535. The item's own size says which.
        if (f.logical_min >= 0 && f.logical_max < 0) {
            if (globals.logical_max_size == 1)
                f.logical_max &= 0xFF;
            else if (globals.logical_max_size == 2)
                f.logical_max &= 0xFFFF;
        }
        f.is_constant = (flags & 1) != 0;
        f.is_variable = (flags & 2) != 0;
        f.usages = resolve_usages(locals, globals.usage_page);
        f.collection = current_top;
        bits = std::min(bits + uint64_t{f.report_size} * f.report_count, kMaxReportBits);
        desc.inputs.push_back(std::move(f));
    }

    void add_output_or_feature(bool is_feature) {
        uint64_t& bits = (is_feature ? feature_bits : output_bits)[globals.report_id];
        bits =
            std::min(bits + uint64_t{globals.report_size} * globals.report_count, kMaxReportBits);
        desc.others.push_back({is_feature, globals.report_id, bits, current_top});
    }
};

}  // namespace

HidReportDescriptor parse_hid_report_descriptor(std::span<const uint8_t> b) {
    DescriptorParser parser;
    size_t i = 0;
    ShortItem item;
    while (next_short_item(b, i, item)) parser.apply(item);
    return std::move(parser.desc);
}

HidReportLayout HidReportDescriptor::layout_of(size_t collection) const {
    HidReportLayout layout;
    if (collection < collections.size()) {
        layout.usage_page = collections[collection].usage_page;
        layout.usage = collections[collection].usage;
    }
    layout.uses_report_ids = uses_report_ids;
    std::map<uint8_t, uint64_t> bits;
    for (const auto& f : inputs) {
        if (f.collection != static_cast<int>(collection)) continue;
        layout.fields.push_back(f);
        auto& end = bits[f.report_id];
        end = std::max<uint64_t>(end,
                                 uint64_t{f.bit_offset} + uint64_t{f.report_size} * f.report_count);
    }
    // Lengths count the report id byte, which is there (as 0) even for devices
    // without numbered reports.
    auto length_of = [](const std::map<uint8_t, uint64_t>& ends) -> uint32_t {
        if (ends.empty()) return 0;
        uint64_t longest = 0;
        for (const auto& [id, n] : ends) longest = std::max(longest, (n + 7) / 8);
        return static_cast<uint32_t>(std::min<uint64_t>(longest + 1, uint64_t{1} << 20));
    };
    layout.input_report_length = length_of(bits);
    layout.reports = prepare_reports(layout.fields);
    std::map<uint8_t, uint64_t> outputs, features;
    for (const auto& o : others) {
        if (o.collection != static_cast<int>(collection)) continue;
        auto& end = (o.is_feature ? features : outputs)[o.report_id];
        end = std::max(end, o.end_bit);
    }
    layout.output_report_length = length_of(outputs);
    layout.feature_report_length = length_of(features);
    return layout;
}

std::optional<HidReportLayout> HidReportDescriptor::gamepad_layout() const {
    for (size_t c = 0; c < collections.size(); ++c) {
        if (collections[c].usage_page == 1 &&
            (collections[c].usage == 4 || collections[c].usage == 5)) {
            return layout_of(c);
        }
    }
    return std::nullopt;
}

uint32_t HidReportLayout::count_buttons() const {
    uint32_t n = 0;
    for (const auto& f : fields) {
        if (f.is_constant || !f.is_button()) continue;
        for (const auto& u : f.usages) {
            if (u.page != 9) continue;
            if (u.is_range)
                n += u.max >= u.min ? uint32_t{u.max} - u.min + 1 : 0;
            else
                n += 1;
        }
    }
    return n;
}

uint32_t HidReportLayout::count_axes() const {
    uint32_t n = 0;
    for (const auto& f : fields) {
        if (!is_value_field(f)) continue;
        for (const auto& u : f.usages) {
            if (u.page != 1) continue;
            const uint32_t lo = std::max<uint32_t>(u.min, 0x30);
            const uint32_t hi = std::min<uint32_t>(u.is_range ? u.max : u.min, 0x35);
            if (hi >= lo) n += hi - lo + 1;
        }
    }
    return n;
}

std::vector<HidValueCap> HidReportLayout::stick_value_caps() const {
    std::vector<HidValueCap> caps;
    auto add = [&caps](uint16_t usage, const HidInputField& f) {
        if (!((usage >= 0x30 && usage <= 0x35) || usage == 0x39)) return;
        for (const auto& c : caps) {
            if (c.usage == usage) return;
        }
        caps.push_back({usage, f.logical_min, f.logical_max, f.report_size});
    };
    for (const auto& f : fields) {
        if (!is_value_field(f)) continue;
        for (const auto& u : f.usages) {
            if (u.page != 1) continue;
            if (!u.is_range) {
                add(u.min, f);
                continue;
            }
            const uint32_t lo = std::max<uint32_t>(u.min, 0x30);
            const uint32_t hi = std::min<uint32_t>(u.max, 0x39);
            for (uint32_t usage = lo; usage <= hi; ++usage) add(static_cast<uint16_t>(usage), f);
        }
    }
    return caps;
}

std::optional<std::vector<uint16_t>> HidReportLayout::pressed_buttons(
    std::span<const uint8_t> report, size_t limit) const {
    uint8_t id = 0;
    std::span<const uint8_t> data;
    if (!split_report(report, uses_report_ids, id, data)) return std::nullopt;
    const HidReportContents* contents = contents_of(id);
    if (contents == nullptr) return std::nullopt;
    const uint64_t data_bits = uint64_t{data.size()} * 8;
    std::vector<uint16_t> pressed;
    for (const HidButtonField& b : contents->buttons) {
        if (pressed.size() >= limit) break;
        const HidInputField& f = fields[b.field];
        // Fields lie in report order, so from the first one that starts past
        // the report's end on, none has a bit in it.
        if (f.bit_offset >= data_bits) break;
        const uint32_t count = std::min(f.report_count, kMaxElementsRead);
        HidUsageSequence sequence(f);
        for (uint32_t e = 0; e < count && pressed.size() < limit; ++e) {
            bool ok = false;
            const uint32_t v = read_bits(data, uint64_t{f.bit_offset} + uint64_t{e} * f.report_size,
                                         f.report_size, ok);
            if (!ok) break;
            std::optional<std::pair<uint16_t, uint16_t>> usage;
            if (f.is_variable) {
                usage = sequence.next();
                if (v == 0) usage.reset();
            } else {
                // An array element names a usage by index, anywhere in the list.
                const int64_t value = v;
                if (value >= f.logical_min && value <= f.logical_max) {
                    const uint32_t index = static_cast<uint32_t>(value - f.logical_min);
                    if (index < b.usage_total) {
                        // The last entry starting at or before the index; empty ranges
                        // share their start with the next entry and are passed over.
                        const auto it = std::upper_bound(b.starts.begin(), b.starts.end(), index);
                        const size_t k = size_t(it - b.starts.begin()) - 1;
                        const HidUsageEntry& u = f.usages[k];
                        usage = std::make_pair(
                            u.page, static_cast<uint16_t>(u.min + (index - b.starts[k])));
                    }
                }
            }
            if (usage && usage->first == 9 && usage->second != 0) pressed.push_back(usage->second);
        }
    }
    return pressed;
}

std::optional<uint32_t> HidReportLayout::usage_value(std::span<const uint8_t> report,
                                                     uint16_t usage) const {
    uint8_t id = 0;
    std::span<const uint8_t> data;
    if (!split_report(report, uses_report_ids, id, data)) return std::nullopt;
    const HidReportContents* contents = contents_of(id);
    if (contents == nullptr) return std::nullopt;
    const auto& runs = contents->values;
    auto it = std::upper_bound(runs.begin(), runs.end(), usage,
                               [](uint16_t u, const HidValueRun& run) { return u < run.first; });
    if (it == runs.begin()) return std::nullopt;
    --it;
    if (usage > it->last) return std::nullopt;
    bool ok = false;
    const uint32_t v = read_bits(
        data, it->bit_offset + (uint64_t{usage} - it->first) * it->bit_size, it->bit_size, ok);
    if (!ok) return std::nullopt;
    return v;
}

bool HidReportLayout::has_report(uint8_t report_id) const {
    return contents_of(report_id) != nullptr;
}

const HidReportContents* HidReportLayout::contents_of(uint8_t report_id) const {
    const auto it =
        std::lower_bound(reports.begin(), reports.end(), report_id,
                         [](const HidReportContents& c, uint8_t id) { return c.report_id < id; });
    if (it == reports.end() || it->report_id != report_id) return nullptr;
    return &*it;
}

}  // namespace vh::gamepads
