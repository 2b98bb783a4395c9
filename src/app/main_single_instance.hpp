#pragma once
// One control center per user: an exclusive lock on a file that the first
// control center holds for its whole life. The system drops the lock when the
// process ends, however it ends, so a crash never leaves a stale claim.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vh::app {

enum class InstanceClaim {
    first,        // this process holds the lock now, until it ends
    second,       // another control center of this user holds it
    unavailable,  // the lock file could not be used; treated as first
};

// $XDG_RUNTIME_DIR/vellharbor-app-v1.lock (the user's own folder), else
// /tmp/vellharbor-app-v1-{uid}.lock.
std::filesystem::path single_instance_lock_path();

// Opens the lock file without following a link, close-on-exec, mode 0600,
// and uses it only when it is a regular file owned by us: in a shared /tmp
// another user could have planted the name. The descriptor of a `first`
// claim is kept open on purpose for the life of the process.
InstanceClaim claim_single_instance(const std::filesystem::path& lock_path);

// The first control center writes the port it serves on into its lock file,
// so that a second start that was given port 0 (a port of the system's
// choice) can open the window on the real one. Best effort.
void record_instance_port(const std::filesystem::path& lock_path, uint16_t port);
// The port recorded there; none when the file holds none or is not ours.
std::optional<uint16_t> recorded_instance_port(const std::filesystem::path& lock_path);

}  // namespace vh::app
