// The program ignores SIGPIPE at start (a peer that hangs up must give an
// error value, not end the process); the tests run under the same rule.

#include <signal.h>

namespace {
const bool kSigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();
}  // namespace
