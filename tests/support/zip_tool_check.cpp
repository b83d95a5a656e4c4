/*
 * Checks archives with the external tools in one batch: the jobs go as a JSON array into workDir,
 * one python script from the source tree runs them and writes a JSON result per job, and the
 * results come back as verdicts in job order. verdictRank orders those verdicts so callers can
 * tell whether a copy fared worse than its original.
 */
#include "support/zip_tool_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace quillon::test {

bool haveZipTools() {
    // The && chain makes the status 0 only when all three commands are found.
    return std::system("command -v unzip >/dev/null 2>&1 && command -v 7zz >/dev/null 2>&1 && "
                       "command -v python3 >/dev/null 2>&1") == 0;
}

std::vector<ZipToolVerdicts> checkWithZipTools(const std::vector<ZipToolJob> &jobs,
                                               const std::filesystem::path &workDir) {
    const auto jobsFile = workDir / "zip-check-jobs.json";
    const auto resultsFile = workDir / "zip-check-results.json";
    nlohmann::json request = nlohmann::json::array();
    for (const ZipToolJob &job : jobs)
        request.push_back({{"path", job.path.string()}, {"encoding", job.encoding}, {"tools", job.tools}});
    // The temporary stream is flushed and closed at the end of this statement, before python reads
    // the file.
    std::ofstream(jobsFile) << request.dump();
    const std::string command = std::string("python3 '") + QUILLON_SOURCE_DIR +
                                "/tests/support/zip_check.py' '" + jobsFile.string() + "' '" +
                                resultsFile.string() + "'";
    // On a non-zero exit both files are left in workDir.
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the tool batch failed: " << command;
        return {};
    }
    std::ifstream in(resultsFile);
    const nlohmann::json results = nlohmann::json::parse(in);
    std::vector<ZipToolVerdicts> out;
    for (const auto &r : results) {
        // at() throws on a missing key; messages gather one line per entry.
        ZipToolVerdicts v{r.at("unzip"), r.at("7zz"), r.at("python"), r.at("names"), ""};
        for (const auto &m : r.at("messages"))
            v.messages += m.get<std::string>() + "\n";
        out.push_back(std::move(v));
    }
    std::filesystem::remove(jobsFile);
    std::filesystem::remove(resultsFile);
    return out;
}

// Any other string, "error" and "not-run" included, ranks 3.
int verdictRank(const std::string &verdict) {
    if (verdict == "ok")
        return 0;
    if (verdict == "warning")
        return 1;
    if (verdict == "unsupported-method" || verdict == "encrypted-not-verified")
        return 2;
    return 3;
}

} // namespace quillon::test
