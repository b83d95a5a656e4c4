#include "platform/file_size_limit.h"

namespace quillon::platform {

// Windows gives a process no file size limit.
FileSizeLimitGuard::FileSizeLimitGuard() = default;
FileSizeLimitGuard::~FileSizeLimitGuard() = default;

} // namespace quillon::platform
