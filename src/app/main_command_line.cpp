/*
 * Turns the argument list into one role and its viewer settings by plain scans, with no parser
 * state kept between them. The role choice runs its tests in a fixed order and returns at the
 * first hit, using the lookup, port and link helpers to fill in the viewer's fields. A separate
 * path rebuilds the arguments from the kernel's copy, for callers that hold no argument list.
 */
#include "app/main_command_line.hpp"

#include <algorithm>

#include "util/file_read.hpp"
#include "util/unicode.hpp"

namespace vh::app {
namespace {

constexpr std::string_view kLinkPrefix = "vellharbor://";
// /proc/self/cmdline holds the argument strings; the kernel caps them far below this.
constexpr std::size_t kCmdlineLimit = 8 * 1024 * 1024;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<bool> fullscreen_value(std::string_view value) {
    if (value == "1" || equals_ascii_ci(value, "true")) return true;
    if (value == "0" || equals_ascii_ci(value, "false")) return false;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> flag_value(const ArgList& args, std::string_view flag) {
    // Adding 1 on the left keeps an empty list out of the loop; size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return std::nullopt;
}

bool has_flag(const ArgList& args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

ArgList process_arguments() {
    ArgList args;
    const auto text = read_file_bounded("/proc/self/cmdline", kCmdlineLimit);
    if (!text) return args;
    std::string_view rest = *text;
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b", and the final NUL adds no
    // empty element.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        // Without this break, npos + 1 would wrap to 0 and the loop would never advance.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

bool has_no_ui_flag() {
    return has_flag(process_arguments(), "--no-ui");
}

std::optional<uint16_t> parse_port(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint32_t port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so port is at most 65535 before the next multiplication and
        // long input cannot overflow it; "0080" gives 80.
        if (port > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

bool is_link_argument(std::string_view arg) {
    return arg.size() >= kLinkPrefix.size() &&
           equals_ascii_ci(arg.substr(0, kLinkPrefix.size()), kLinkPrefix);
}

FullscreenChoice link_fullscreen_choice(std::string_view link) {
    const std::string_view trimmed = trim_white_space(link);
    const std::size_t question = trimmed.find('?');
    if (question == std::string_view::npos) return FullscreenChoice::unspecified;
    std::string_view query = trimmed.substr(question + 1);
    // With no '#', find gives npos and substr keeps the whole query. For
    // "?fullscreen=2&fullscreen=0#x" the first piece names no choice, so the second decides:
    // windowed.
    query = query.substr(0, query.find('#'));
    constexpr std::string_view kKey = "fullscreen=";
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (piece.starts_with(kKey)) {
            if (auto choice = fullscreen_value(trim_white_space(piece.substr(kKey.size()))))
                return *choice ? FullscreenChoice::fullscreen : FullscreenChoice::windowed;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return FullscreenChoice::unspecified;
}

RoleChoice choose_role(const ArgList& args) {
    RoleChoice choice;
    if (args.empty()) return choice;
    if (has_flag(args, "-h") || has_flag(args, "--help")) return {Role::help, {}};
    if (has_flag(args, "--uninstall")) return {Role::uninstall, {}};
    if (has_flag(args, "--selftest")) return {Role::selftest, {}};
    if (has_flag(args, "--bench-2pc")) return {Role::bench, {}};

    // A link in any position wins over --connect, even as another flag's value.
    const auto link = std::find_if(args.begin(), args.end(),
                                   [](const std::string& a) { return is_link_argument(a); });
    if (link != args.end()) {
        choice.role = Role::link_viewer;
        choice.viewer.target = *link;
        choice.viewer.fullscreen = link_fullscreen_choice(*link) != FullscreenChoice::windowed;
        return choice;
    }

    if (args.size() >= 2) {
        if (auto target = flag_value(args, "--connect")) {
            choice.role = Role::connect_viewer;
            choice.viewer.target = std::move(*target);
            // An unusable port such as "70000" quietly becomes the default, while "0" is kept.
            choice.viewer.udp_port =
                parse_port(flag_value(args, "--port")).value_or(kViewerDefaultUdpPort);
            choice.viewer.pin = flag_value(args, "--pin").value_or("");
            // Unlike a link, this role defaults to a window, and --windowed wins when both flags
            // are given.
            choice.viewer.fullscreen = has_flag(args, "--fullscreen") && !has_flag(args, "--windowed");
            return choice;
        }
    }
    return choice;
}

}  // namespace vh::app
