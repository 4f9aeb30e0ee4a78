#pragma once
// What the Linux platform files share among themselves.

#include <string>

namespace mbtrim::platform {

// The name under /proc through which a descriptor's file is reached.
std::string proc_path(int fd);

}  // namespace mbtrim::platform
