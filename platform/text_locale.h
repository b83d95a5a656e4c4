// Case folding of names, as case-blind file systems compare them.
#pragma once

#include <string>

namespace quillon::platform {

// Folds every character to upper case, then to lower, by the system's tables, so that letters with
// two small forms (ς and σ, ſ and s) meet. Dotted capital I and dotless small i (İ, ı) stay apart
// from i and I: no file system's table folds them together. On POSIX systems this needs a UTF-8
// locale (C.UTF-8 or en_US.UTF-8); without one only ASCII letters fold. On Windows the invariant
// locale's tables serve.
void foldCaseOfNames(std::wstring &text);

} // namespace quillon::platform
