#pragma once
// Text on the X11 CLIPBOARD selection.
//
// A hidden window on a thread of its own owns the selection while we have
// written text, and keeps answering other programs' requests (TARGETS,
// UTF8_STRING, large texts in INCR chunks) until another program takes the
// selection over. The thread also counts selection-owner changes, which plays
// the part of a clipboard sequence number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace vh::platform {

struct ClipboardX11State;

class ClipboardX11 {
  public:
    // Opens `display_name` (or $DISPLAY) and starts the selection thread.
    static Result<std::shared_ptr<ClipboardX11>> open(const std::string& display_name = {});

    ~ClipboardX11();
    ClipboardX11(const ClipboardX11&) = delete;
    ClipboardX11& operator=(const ClipboardX11&) = delete;

    // Bumped whenever another program takes the selection, its owner goes away,
    // and on each of our own writes.
    uint32_t sequence_number() const;

    // The selection's text as UTF-8 bytes as its owner sent them (a STRING-only
    // owner's Latin-1 is converted). None when nobody owns the selection, the
    // owner offers no text, does not answer in time, or sends more than
    // `max_bytes`; a refused transfer is never held in memory.
    std::optional<std::string> read_text(size_t max_bytes);

    // Makes `utf8` the selection's text, owned by us; true when we hold the
    // selection afterwards.
    bool write_text(std::string utf8);

    // Whether the connection to the display still works.
    bool alive() const;

    // Texts above this size go out in INCR chunks of this size.
    static constexpr size_t kIncrChunkBytes = 16 * 1024;

  private:
    explicit ClipboardX11(std::unique_ptr<ClipboardX11State> state);
    std::unique_ptr<ClipboardX11State> state_;
};

// The process's one clipboard connection on $DISPLAY, opened on first use;
// null when there is no display (clipboard sync then does nothing).
std::shared_ptr<ClipboardX11> process_clipboard();

}  // namespace vh::platform
