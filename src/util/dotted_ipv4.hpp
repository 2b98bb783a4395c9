#pragma once
// Whether a text is an IPv4 address in dotted form: four decimal numbers of at
// most 255 between dots, without leading zeros, signs or spaces ("10.0.0.7",
// not "010.0.0.7" nor "10.0.7"). What inet_pton(AF_INET) takes.

#include <string_view>

namespace vh {

bool is_dotted_ipv4(std::string_view text);

}  // namespace vh
