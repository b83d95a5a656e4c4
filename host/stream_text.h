// The whole of a stream as text, read in large pieces: a map or an edited list may hold a line
// for each of millions of entries.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace quillon::host {

// Everything up to the end of in; in.bad() tells of a read that failed.
std::string readWholeStream(std::istream &in);

// ": " and the system's text for the last failed file operation, "" when none is known. The streams
// keep no cause of their own; set errno to 0 before the stream operation that may fail.
std::string streamFailureCause();

// The text without the UTF-8 byte order mark that some editors (Notepad among them) put first.
std::string_view withoutByteOrderMark(std::string_view text);

// Whether the text reads as UTF-16 (as Windows editors and PowerShell save "Unicode" text) or as
// UTF-32: its byte order mark (after a UTF-8 one or not), or a zero byte among its first two.
bool savedAsUtf16Or32(std::string_view text);

} // namespace quillon::host
