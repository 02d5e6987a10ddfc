#pragma once
// Whether freed objects may be kept for reuse. Under AddressSanitizer they may not: it must see
// each object freed to catch a later use of it.

namespace vov {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kReuseFreedObjects = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kReuseFreedObjects = false;
#else
inline constexpr bool kReuseFreedObjects = true;
#endif
#else
inline constexpr bool kReuseFreedObjects = true;
#endif

}  // namespace vov
