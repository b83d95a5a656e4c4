// Tests ZIP archives with independent readers (Info-ZIP unzip, 7-Zip, python's zipfile), many in one
// batch: the work runs in one python process that starts the tools side by side.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

struct ZipToolJob {
    std::filesystem::path path;
    std::string encoding = "cp1252"; // python's decoding of names without the UTF-8 flag
    std::vector<std::string> tools = {"unzip", "7zz", "python"};
};

// Each verdict is one of "ok", "warning", "unsupported-method", "encrypted-not-verified", "error",
// or "not-run" for a tool the job left out.
struct ZipToolVerdicts {
    std::string unzip, sevenZip, python;
    std::vector<std::string> names; // python's namelist, UTF-8
    std::string messages;           // what the tools said when a verdict is not "ok"
};

// True when unzip, 7zz and python3 are all at hand.
bool haveZipTools();

// Runs the tools over every job; empty on a failure of the batch itself (reported as a test failure).
std::vector<ZipToolVerdicts> checkWithZipTools(const std::vector<ZipToolJob> &jobs,
                                               const std::filesystem::path &workDir);

// How bad a verdict is: ok 0, warning 1, unsupported-method or encrypted-not-verified 2, error 3.
int verdictRank(const std::string &verdict);

} // namespace quillon::test
