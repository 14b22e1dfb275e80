// sanitizers.h - test-only: whether the tests are built with the address
// sanitizer, for the few tests whose limits its own memory would break.
// GCC names it with a macro, clang with a feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif
