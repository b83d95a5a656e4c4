// What each operating system's code page support supplies to platform/code_page.cpp.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::platform {

// True for the code pages Windows may have as its ANSI code page (874, 932, 936, 949, 950,
// 1250 to 1258).
bool isSupportedAnsiCodePage(std::uint32_t number);

// The lead-byte ranges of the double-byte code pages, as Windows has them.
bool hasLeadBytes(std::uint32_t codePage);
bool isLeadByte(std::uint32_t codePage, std::uint8_t b);

// The operating system's active ANSI code page number, read from the environment.
std::uint32_t systemAnsiCodePage();

// The operating system's OEM code page; none where the system has no such setting.
std::optional<std::uint32_t> systemOemCodePage();

} // namespace quillon::platform
