// A captured picture that names what it differs from is converted only where it
// changed; the coder must still get exactly the whole picture's conversion.

#include <gtest/gtest.h>

#include <random>

#include "media/codec_fake_encoder.hpp"
#include "media/codec_h264_encoder.hpp"
#include "media/codec_nv12.hpp"

namespace vh::codec {
namespace {

using testing::FakeProvider;
using testing::sw;

constexpr uint32_t kW = 320, kH = 240;

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes in each run. Alpha
// is random too.
std::vector<uint8_t> noise(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (auto& b : px) b = uint8_t(rng());
    return px;
}

// Takes a new output vector and a new scratch per call, so nothing kept from an earlier picture
// can reach the reference result.
std::vector<uint8_t> whole_conversion(const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> out;
    Nv12ScaleScratch scratch;
    convert_bgra_to_nv12(bgra, kW, kH, kW, kH, out, scratch);
    return out;
}

TEST(EncodeCapture, TheCoderGetsTheWholePictureWhateverWasConverted) {
    FakeProvider fake;
    auto enc =
        H264StreamEncoder::init_single_encoder(sw("S"), "S", kW, kH, 30, 2000, fake.provider());
    ASSERT_TRUE(enc.ok()) << enc.error();
    // These are rows 3 to 7, row 100 and the last row, 239. NV12 shares one chroma row between two
    // luma rows: 3 and 239 are each the second of a pair, so their chroma also depends on the
    // unlisted rows 2 and 238.
    const std::vector<capture::RowRange> rows = {{3, 5}, {100, 1}, {239, 1}};
    auto with_rows = [&](std::vector<uint8_t> base, uint32_t seed) {
        const auto fresh = noise(seed);
        for (const auto& r : rows)
            for (uint32_t y = r.first; y < r.first + r.count; ++y)
                std::copy_n(fresh.begin() + ptrdiff_t(y) * kW * 4, kW * 4,
                            base.begin() + ptrdiff_t(y) * kW * 4);
        return base;
    };
    struct Step {
        const char* what;
        uint64_t picture, differs_from;
        bool changed_rows_only;  // the picture is the previous step's with `rows` changed
        bool through_encode_bgra = false;
    };
    // The sixth step names picture 3, but its pixels are built on the plain picture, so its row
    // list does not cover the real difference from picture 3.
    const Step steps[] = {
        {"the first picture", 1, 0, false},
        {"only rows changed since it", 2, 1, true},
        {"a repeat of it", 2, 1, false},
        {"rows changed since a picture the encoder never had", 3, 77, true},
        {"a plain picture in between", 0, 0, false, true},
        {"rows changed since the picture before the plain one", 4, 3, true},
        {"a picture without a name", 0, 0, true},
        {"rows changed since it (unnamed: unknown)", 5, 0, true},
    };
    std::vector<uint8_t> current = noise(1);
    uint32_t seed = 2;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The repeat takes neither branch: the same pixels go in again under the same number, 2.
        if (s.changed_rows_only) {
            current = with_rows(current, seed++);
        } else if (s.what != std::string("a repeat of it")) {
            current = noise(seed++);
        }
        if (s.through_encode_bgra) {
            ASSERT_TRUE(enc->encode_bgra(current, kW, kH, false).ok());
        } else {
            capture::CaptureResult frame;
            frame.bgra = current;
            frame.width = kW;
            frame.height = kH;
            frame.picture = s.picture;
            frame.differs_from = s.differs_from;
            // Filled in even where the whole picture is new: the first picture lists these rows
            // with differs_from 0, and converting only them would leave the rest wrong.
            frame.changed_rows = rows;
            ASSERT_TRUE(enc->encode_capture(frame, false).ok());
        }
        ASSERT_FALSE(fake.log->pictures.empty());
        EXPECT_TRUE(fake.log->pictures.back() == whole_conversion(current));
    }
}

}  // namespace
}  // namespace vh::codec
