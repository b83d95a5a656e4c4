/*
 * Runs the checks and notices that come before the archive file is rewritten, each giving its
 * reason through reportError. mayRewriteArchive and mayWriteBeside decide whether the rename goes
 * on. noteOtherLinks and noteOwnershipLost only inform the user, and take dryRun just to choose
 * the tense of their text.
 */
#include "host/archive_write_checks.h"

#include "host/backup_name.h"
#include "host/diagnostics.h"
#include "platform/file_access.h"

#include <fmt/format.h>

namespace quillon::host {

bool mayRewriteArchive(const platform::Path &archive, bool force) {
    // With force set, the read-only test is never made.
    if (force || !platform::isReadOnlyForUser(archive)) {
        return true;
    }
    reportError(archive, "the archive is read-only (you may not write it); the archive is unchanged; "
                         "--force renames it anyway (the new archive keeps the old one's permissions)");
    return false;
}

bool mayWriteBeside(const platform::Path &given) {
    const platform::Path archive = resolvedArchive(given); // the job writes beside the file a link leads to
    std::string why;
    // The folder is checked first; when it takes no new file, that reason alone is reported and
    // checkReplaceable is not asked.
    if (const auto folder = platform::whyNoFileCanBeAddedBeside(archive)) {
        why = fmt::format("cannot create the new archive in {}: {}", platform::folderOf(archive).string(),
                          *folder);
    } else if (Status s = platform::osFileSystem().checkReplaceable(archive); !s) {
        why = s.message();
    } else {
        return true;
    }
    // The message names the path as given, not the resolved one, so the user sees the name they
    // typed.
    reportError(given, why + "; a rename would fail; the archive is unchanged");
    return false;
}

void noteOtherLinks(const platform::Path &archive, bool dryRun) {
    const auto links = platform::hardLinkCount(archive);
    // No count at all, or a single link, means nothing to say.
    if (!links || *links <= 1) {
        return;
    }
    // Example: a count of 3 gives 2 others, so the text says "names", "hard links" and "they
    // keep".
    const std::uint64_t others = *links - 1;
    reportError(archive, fmt::format("note: the archive has {} other name{} (hard link{}); {} the old "
                                     "content, since the renamed archive {} a new file under this name only",
                                     others, others == 1 ? "" : "s", others == 1 ? "" : "s",
                                     others == 1 ? "it keeps" : "they keep", dryRun ? "would be" : "is"));
}

void noteOwnershipLost(const platform::Path &archive, bool dryRun) {
    const auto change = platform::ownershipLostByRewrite(archive);
    // An empty result means the rewrite keeps owner and group.
    if (!change) {
        return;
    }
    reportError(archive,
                fmt::format("note: the archive belongs to {}; the renamed archive {} belong to {}, since "
                            "only the superuser can give a file to another user or to a group one "
                            "is not in{}",
                            change->before, dryRun ? "would" : "will", change->after,
                            change->groupChanges ? ", and without the group's permissions" : ""));
}

} // namespace quillon::host
