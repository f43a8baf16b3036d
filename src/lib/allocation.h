#pragma once
// Whether the programs replace the global allocation functions with allocation.cpp's.
//
// Not under AddressSanitizer or ThreadSanitizer: their runtimes bring allocation functions of
// their own, which track every block to find misuse of the heap and races on it. A replaced
// operator new over malloc would be paired with the runtime's operator delete (a mismatch it
// reports) and would hide the size and kind of each allocation from it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LECTERN_OWN_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LECTERN_OWN_ALLOCATION 0
#endif
#endif
#ifndef LECTERN_OWN_ALLOCATION
#define LECTERN_OWN_ALLOCATION 1
#endif
