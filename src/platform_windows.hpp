#pragma once
// What the Windows platform files share among themselves.

#include <string>
#include <string_view>

namespace mbtrim::platform {

// Every name is UTF-8 inside the command and UTF-16 to Windows.
std::wstring widen(std::string_view s);
std::string narrow(const std::wstring &w);
// Whether a comes before b in a folder, as Windows orders names.
bool before(const std::wstring &a, const std::wstring &b);

}  // namespace mbtrim::platform
