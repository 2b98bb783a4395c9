#pragma once
// Clipboard text shared between host and viewers, without echoes: a change is
// reported only when the text really changed, and text we wrote ourselves is
// never reported back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vh::platform {
class ClipboardX11;
}

namespace vh::host {

// A clipboard text counts only when it is 1 to 65,536 bytes of UTF-8.
inline constexpr size_t kMaxClipboardTextBytes = 65536;
// The largest raw clipboard transfer read before the text is cut at its first
// NUL and checked; anything bigger is refused unread.
inline constexpr size_t kMaxClipboardTransferBytes = 131076;

// FNV-1a, 64-bit, over the bytes.
uint64_t fnv1a_64(std::string_view bytes);

// Used by one thread at a time under its owner's lock; no lock of its own.
class ClipboardWatcher {
  public:
    // Watches the process's clipboard connection; without a display every
    // operation gives nothing or false.
    ClipboardWatcher();
    // Watches `clipboard`; null behaves as "no display".
    explicit ClipboardWatcher(std::shared_ptr<platform::ClipboardX11> clipboard);

    // The clipboard's text now, or none; leaves the watcher's fields alone.
    std::optional<std::string> read_unicode_text_raw() const;

    // The clipboard text when it changed since this watcher last saw or wrote
    // text, else none.
    std::optional<std::string> poll_change();

    // The current text unless it is the one last seen or written, whatever
    // the sequence number says.
    std::optional<std::string> read_current_for_focus_sync();

    // Puts `text` on the clipboard; true when it did. Refuses the text last
    // seen or written, so a text bounced back by the other side stops here.
    bool write_text(std::string_view text);

    uint64_t last_hash() const { return last_hash_; }
    uint32_t last_seq() const { return last_seq_; }

  private:
    std::optional<std::string> report_if_new(std::optional<std::string> text);

    uint64_t last_hash_ = 0;
    uint32_t last_seq_ = 0;
    std::shared_ptr<platform::ClipboardX11> clipboard_;
};

}  // namespace vh::host
