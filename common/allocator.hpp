#pragma once

namespace tarvik {

// Keeps freed memory in the process instead of handing large blocks back to
// the kernel: the count's reply buffers are tens of megabytes every poll
// interval, and fresh pages cost more than reading the reply itself.
void keep_freed_memory();

}  // namespace tarvik
