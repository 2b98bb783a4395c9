// The hosting settings as the control API reads them from a request body
// (and as the settings file is read back). Whatever reads must write back to
// text that reads as the same settings; the PIN as the session uses it has no
// white space at either end.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/host_records.hpp"
#include "util/unicode.hpp"

using namespace vh::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = parse_host_config(text);
    if (!config) return 0;
    vh::json::Writer out;
    write_host_config(out, *config);
    auto again = parse_host_config(out.str());
    if (!again || !(*again == *config)) std::abort();
    const std::string pin = session_pin(*config);
    if (vh::trim_white_space(pin).size() != pin.size()) std::abort();
    return 0;
}
