#include "host/clipboard_watcher.hpp"

#include "platform/clipboard_x11.hpp"
#include "util/unicode.hpp"

namespace vh::host {
namespace {

bool counts_as_text(std::string_view text) {
    return !text.empty() && text.size() <= kMaxClipboardTextBytes;
}

}  // namespace

uint64_t fnv1a_64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

ClipboardWatcher::ClipboardWatcher() : ClipboardWatcher(platform::process_clipboard()) {}

ClipboardWatcher::ClipboardWatcher(std::shared_ptr<platform::ClipboardX11> clipboard)
    : clipboard_(std::move(clipboard)) {
    // Text already on the clipboard is not news: only a later change is.
    if (clipboard_) last_seq_ = clipboard_->sequence_number();
}

std::optional<std::string> ClipboardWatcher::read_unicode_text_raw() const {
    if (!clipboard_ || !clipboard_->alive()) return std::nullopt;
    std::optional<std::string> raw = clipboard_->read_text(kMaxClipboardTransferBytes);
    if (!raw) return std::nullopt;
    // Programs that pad their text with a terminating NUL (or worse) mean the
    // text before it.
    const size_t nul = raw->find('\0');
    if (nul != std::string::npos) raw->resize(nul);
    std::string text = utf8_lossy(*raw);
    if (!counts_as_text(text)) return std::nullopt;
    return text;
}

std::optional<std::string> ClipboardWatcher::report_if_new(std::optional<std::string> text) {
    if (!text || !counts_as_text(*text)) return std::nullopt;
    const uint64_t hash = fnv1a_64(*text);
    if (hash == last_hash_) return std::nullopt;
    last_hash_ = hash;
    return text;
}

std::optional<std::string> ClipboardWatcher::poll_change() {
    if (!clipboard_) return std::nullopt;
    const uint32_t seq = clipboard_->sequence_number();
    if (seq == last_seq_) return std::nullopt;
    // Recorded before reading: a change that cannot be read is not retried,
    // the next change is.
    last_seq_ = seq;
    return report_if_new(read_unicode_text_raw());
}

std::optional<std::string> ClipboardWatcher::read_current_for_focus_sync() {
    if (!clipboard_) return std::nullopt;
    const uint32_t seq = clipboard_->sequence_number();
    std::optional<std::string> text = read_unicode_text_raw();
    if (!text) return std::nullopt;
    last_seq_ = seq;
    return report_if_new(std::move(text));
}

bool ClipboardWatcher::write_text(std::string_view given) {
    if (!counts_as_text(given)) return false;
    // Other programs are promised UTF-8; the hash is taken of what they will
    // read back, so the next poll recognises it.
    const std::string text = is_valid_utf8(given) ? std::string(given) : utf8_lossy(given);
    if (!counts_as_text(text)) return false;
    const uint64_t hash = fnv1a_64(text);
    if (hash == last_hash_) return false;
    // Set before writing and kept even when the write fails, so the same text
    // is not tried again and again.
    last_hash_ = hash;
    if (!clipboard_ || !clipboard_->alive()) return false;
    if (!clipboard_->write_text(text)) return false;
    last_seq_ = clipboard_->sequence_number();
    return true;
}

}  // namespace vh::host
