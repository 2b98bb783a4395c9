// Sanitizer builds only: the window tests' environment loads Mesa's software
// driver ahead of the program (see cmake/VhModules.cmake), so AddressSanitizer
// is then not first in the list of libraries; that is intended, and its check
// would refuse to start.
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}
