#pragma once
// Percent-decoding as URLs and query strings carry text.

#include <string>
#include <string_view>

namespace vh {

// %XX sequences become their byte; anything else stays, a malformed "%" too.
// With `plus_as_space`, as in a query, '+' becomes a blank.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace vh
