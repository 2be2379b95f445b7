/*
 * Turns off glibc's mmap-backed allocations and raises the heap trim threshold to 1 GiB.
 */
#include "common/allocator.hpp"

#include <malloc.h>

namespace tarvik {

void keep_freed_memory() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace tarvik
