// Whether this build runs under AddressSanitizer (the build's MVL_SANITIZE
// option), and its leak check for a program that leaves by `_Exit`, which
// skips the check the sanitizer runs at a normal exit.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MVL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MVL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(MVL_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace mvl {

#if defined(MVL_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Reports the blocks no pointer reaches any more, as the sanitizer's check
// at exit would (only where ASAN_OPTIONS has detect_leaks=1); nothing in
// other builds.
inline void check_leaks_now() {
#if defined(MVL_ADDRESS_SANITIZER)
  __lsan_do_recoverable_leak_check();
#endif
}

}  // namespace mvl
