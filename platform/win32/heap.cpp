#include "platform/heap.h"

namespace quillon::platform {

// Large pages on Windows need a privilege that users do not hold; the heap stays as it is.
void prepareHeapForLargeJobs() {}

} // namespace quillon::platform
