#include "platform/jpeg_turbo.hpp"

#include <turbojpeg.h>

#include <climits>
#include <string>

namespace vh::platform {

namespace {

struct HandleDeleter {
    void operator()(void* h) const {
        if (h) tjDestroy(h);
    }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

std::string handle_error(void* handle) {
    const char* text = tjGetErrorStr2(handle);
    return text && *text ? text : "unknown TurboJPEG error";
}

// A handle per thread, dropped after any failure: a call that fails part-way can leave
// the decoder inside an image, and the next image would then be refused.
Handle& thread_handle() {
    thread_local Handle handle;
    return handle;
}

void* thread_decompressor() {
    Handle& h = thread_handle();
    if (!h) h.reset(tjInitDecompress());
    return h.get();
}

std::string decoder_failure() {
    std::string text = handle_error(thread_handle().get());
    thread_handle().reset();
    return text;
}

}  // namespace

std::string_view jpeg_colorspace_name(JpegColorspace cs) {
    switch (cs) {
        case JpegColorspace::rgb:
            return "RGB";
        case JpegColorspace::ycbcr:
            return "YCbCr";
        case JpegColorspace::gray:
            return "Grayscale";
        case JpegColorspace::cmyk:
            return "CMYK";
        case JpegColorspace::ycck:
            return "YCCK";
        case JpegColorspace::unknown:
            break;
    }
    return "unknown";
}

struct JpegCompressor::State {
    Handle handle;
    unsigned char* buffer = nullptr;  // grown by the library as needed
    unsigned long capacity = 0;
    // Whether `buffer` is still the one we allocated. When the library grows a buffer
    // it frees only buffers it allocated itself, so our own one is ours to free; the
    // ones it made it frees on its next growth, and we only at the end.
    bool own_buffer = false;
    ~State() {
        if (buffer) tjFree(buffer);
    }
};

JpegCompressor::JpegCompressor(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegCompressor::JpegCompressor(JpegCompressor&&) noexcept = default;
JpegCompressor& JpegCompressor::operator=(JpegCompressor&&) noexcept = default;
JpegCompressor::~JpegCompressor() = default;

Result<JpegCompressor> JpegCompressor::create() {
    auto state = std::make_unique<State>();
    state->handle.reset(tjInitCompress());
    if (!state->handle) return fail(handle_error(nullptr));
    return JpegCompressor(std::move(state));
}

Status JpegCompressor::compress_bgra(const uint8_t* bgra, uint32_t width, uint32_t height,
                                     size_t pitch, int quality, bool chroma_444, size_t reserve,
                                     std::vector<uint8_t>& out) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return fail("image size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is outside 1..65535");
    if (pitch > size_t(INT_MAX)) return fail("row pitch too large");
    State& s = *state_;
    // A buffer the library made is never replaced here: the library still holds it as
    // its own and would free it again on its next growth.
    if (!s.buffer || (s.own_buffer && s.capacity < reserve)) {
        if (s.buffer) tjFree(s.buffer);
        s.buffer = tjAlloc(int(std::min<size_t>(reserve, INT_MAX)));
        s.capacity = s.buffer ? reserve : 0;
        s.own_buffer = s.buffer != nullptr;
    }
    unsigned char* const passed = s.buffer;
    unsigned long size = s.capacity;
    const int rc = tjCompress2(s.handle.get(), bgra, int(width), int(pitch), int(height), TJPF_BGRA,
                               &s.buffer, &size, chroma_444 ? TJSAMP_444 : TJSAMP_420, quality, 0);
    if (s.buffer != passed) {
        // Grown: the picture went into a larger buffer of the library's.
        if (passed && s.own_buffer) tjFree(passed);
        s.own_buffer = false;
        s.capacity = size;
    }
    if (rc != 0) return fail(handle_error(s.handle.get()));
    out.assign(s.buffer, s.buffer + size);
    return ok();
}

Result<JpegHeader> read_jpeg_header(std::span<const uint8_t> jpeg) {
    void* h = thread_decompressor();
    if (!h) return fail(handle_error(nullptr));
    if (jpeg.size() > ULONG_MAX) return fail("JPEG data too large");
    int w = 0, ht = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &ht,
                            &subsamp, &cs) != 0)
        return fail(decoder_failure());
    JpegHeader header;
    header.width = uint32_t(w > 0 ? w : 0);
    header.height = uint32_t(ht > 0 ? ht : 0);
    switch (cs) {
        case TJCS_RGB:
            header.colorspace = JpegColorspace::rgb;
            break;
        case TJCS_YCbCr:
            header.colorspace = JpegColorspace::ycbcr;
            break;
        case TJCS_GRAY:
            header.colorspace = JpegColorspace::gray;
            break;
        case TJCS_CMYK:
            header.colorspace = JpegColorspace::cmyk;
            break;
        case TJCS_YCCK:
            header.colorspace = JpegColorspace::ycck;
            break;
        default:
            header.colorspace = JpegColorspace::unknown;
            break;
    }
    return header;
}

Status decompress_jpeg_bgra(std::span<const uint8_t> jpeg, uint32_t width, uint32_t height,
                            uint8_t* out) {
    void* h = thread_decompressor();
    if (!h) return fail(handle_error(nullptr));
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return fail("image size out of range");
    // libjpeg-turbo expands grey to equal B, G and R and writes A as 255.
    if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out, int(width),
                      int(width) * 4, int(height), TJPF_BGRA, 0) != 0)
        return fail(decoder_failure());
    return ok();
}

}  // namespace vh::platform
