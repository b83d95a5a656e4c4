#include "host/edit_command.h"

#include "host/archive_file.h"
#include "host/diagnostics.h"
#include "host/edit_text.h"
#include "host/name_text.h"
#include "host/stream_text.h"
#include "platform/file_access.h"
#include "platform/interrupt.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

namespace quillon::host {
namespace {

namespace fs = std::filesystem;

// The archive's file name as the name of the file of names shows it to the editor: letters, digits,
// '.', '-' and '_' as they are and every other byte as '_'. The path is quoted for the shell, but
// Windows' cmd reads "%NAME%" even within quotes, and some editors read options or line numbers
// in a file name: the archive's part of it holds only plain characters.
std::string plainFileName(std::string_view name) {
    constexpr std::size_t kLongest = 64;
    std::string plain;
    for (const char c : name.substr(0, kLongest)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        plain += kept ? c : '_';
    }
    return plain;
}

// A directory only its owner may enter, holding the file of names; removed with it unless kept.
class EditFile {
  public:
    static Result<EditFile> create(const platform::Path &archive) {
        auto folder = platform::temporaryFolder();
        if (!folder) {
            return folder.status();
        }
        const fs::path given = *folder;
        // The editor opens the file of names by its path: no one else may be able to put another
        // file, or another folder, under that path while it is open. The path without links is the
        // one used from here on.
        auto safe = platform::folderSafeFromOthers(given);
        if (!safe) {
            return Status(safe.code(),
                          fmt::format("the temporary folder {} is unsafe for the file of names: {}; "
                                      "set TMPDIR to a folder of your own",
                                      given.string(), safe.status().message()));
        }
        const fs::path base = *safe;
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path directory = base / fmt::format("quillon-edit-{:08x}", random());
            auto created = platform::createPrivateFolder(directory);
            if (!created) {
                return created.status();
            }
            if (!*created) {
                continue; // taken
            }
            // A umask that takes the owner's own bits would leave a folder the editor cannot save in.
            std::error_code error;
            fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, error);
            EditFile file(directory, directory / (plainFileName(archive.filename().string()) + ".names"));
            if (error) {
                return Status(Errc::io,
                              fmt::format("cannot make {} private: {}", directory.string(), error.message()));
            }
            return file;
        }
        return Status(Errc::alreadyExists, fmt::format("no free directory name in {}", base.string()));
    }

    EditFile(EditFile &&other) noexcept
        : directory_(std::move(other.directory_)), file_(std::move(other.file_)), keep_(other.keep_) {
        other.directory_.clear();
    }
    EditFile &operator=(EditFile &&) = delete;
    ~EditFile() {
        if (!keep_ && !directory_.empty()) {
            std::error_code error;
            fs::remove_all(directory_, error);
        }
    }

    const fs::path &path() const { return file_; }
    void keep() { keep_ = true; }
    // Removes the folder and the names in it; says so where it stays.
    void removeNow(const platform::Path &archive) {
        std::error_code error;
        fs::remove_all(directory_, error);
        if (error) {
            std::error_code looked;
            reportError(archive, fmt::format("warning: the temporary folder {} could not be removed ({}){}",
                                             directory_.string(), error.message(),
                                             fs::exists(file_, looked)
                                                 ? "; it holds the names of the archive's entries"
                                                 : ""));
        }
        directory_.clear();
    }

  private:
    EditFile(fs::path directory, fs::path file) : directory_(std::move(directory)), file_(std::move(file)) {}
    fs::path directory_;
    fs::path file_;
    bool keep_ = false;
};

Status writeText(const fs::path &path, const std::string &text) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? Status::ok()
               : Status(Errc::io, fmt::format("cannot write {}{}", path.string(), streamFailureCause()));
}

Result<std::string> readText(const fs::path &path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    std::string text = readWholeStream(in);
    if (!in.eof() || in.bad()) {
        return Status(Errc::io, fmt::format("cannot read {}{}", path.string(), streamFailureCause()));
    }
    return text;
}

// $VISUAL, else $EDITOR, else the system's usual editor; run by the shell like any editor command,
// with the file's path quoted as one word, whatever characters the temporary folder's path holds.
Status runEditor(const fs::path &file) {
    std::string editor = platform::defaultEditor();
    for (const char *variable : {"VISUAL", "EDITOR"}) {
        const auto value = platform::environmentVariable(variable);
        if (value && !value->empty()) {
            editor = *value;
            break;
        }
    }
    // UTF-8 on Windows (the shell is given UTF-16), the name's own bytes on POSIX.
    const std::u8string text = file.u8string();
    const std::string path(text.begin(), text.end());
    platform::flushStandardOutput();
    const int status =
        platform::runShellCommand(platform::inPlaceOfTheShell(editor) + " " + platform::shellQuoted(path));
    if (status != 0) {
        return Status(Errc::io, fmt::format("the editor ({}) failed ({})", editor,
                                            platform::describeCommandStatus(status)));
    }
    return Status::ok();
}

// How the listing after the edit differs from the one the editor showed, the first difference;
// nothing when every entry has its place and its name.
std::optional<std::string> firstChange(const ListedNames &before, const ListedNames &after) {
    if (before.size() != after.size()) {
        return fmt::format("{} entries before, {} now", before.size(), after.size());
    }
    std::u16string first;
    std::u16string second;
    for (std::size_t index = 0; index < before.size(); ++index) {
        if (before.name(index, first) != after.name(index, second)) {
            return fmt::format("entry {} was {}, now {}", index, nameForTextLine(before.name(index, first)),
                               nameForTextLine(after.name(index, second)));
        }
    }
    return std::nullopt;
}

// The edited text again, in a private folder of its own, for a rename that failed once the first
// folder was gone.
void keepEditedText(const platform::Path &archive, const std::string &text) {
    auto file = EditFile::create(archive);
    Status s = file ? writeText(file->path(), text) : file.status();
    if (!s) {
        reportError(archive, "your edited names could not be kept: " + s.message());
        return;
    }
    file->keep();
    reportError(archive, fmt::format("your edited names are kept in {}", file->path().string()));
}

} // namespace

ExitStatus runEditCommand(const HostOptions &host, const RenameOptions &options) {
    const platform::Path &archive = options.archive;
    const ArchivePlugin chosen = pluginForArchive(host, archive, options.format);
    if (chosen.plugin == nullptr) {
        return chosen.status;
    }
    const LoadedPlugin *plugin = chosen.plugin;
    ListingOutcome listed = listForRename(*plugin, archive, false);
    if (listed.status != ExitStatus::ok) {
        return listed.status;
    }
    // From before the file of names is made until it is gone again, a signal (SIGTERM, a hang-up;
    // passed on to the editor while that is open) ends quillon only once the file is removed.
    std::optional<platform::InterruptCatcher> catcher(std::in_place, nullptr);
    auto file = EditFile::create(archive);
    const auto endIfInterrupted = [&] {
        if (const platform::Interruption interruption = platform::pendingInterruption();
            interruption != platform::Interruption::none) {
            if (file) {
                file->removeNow(archive);
            }
            reportError(archive, "interrupted while editing the names; the archive is unchanged");
            platform::endAsInterrupted(interruption);
        }
    };
    if (!file) {
        reportError(archive, file.status().message() + "; the archive is unchanged");
        return ExitStatus::fileError;
    }
    const std::string before = editableNames(listed.entries, options.reorder);
    if (Status s = writeText(file->path(), before); !s) {
        reportError(archive, s.message() + "; the archive is unchanged");
        return ExitStatus::fileError;
    }
    if (Status s = runEditor(file->path()); !s) {
        endIfInterrupted();
        reportError(archive, s.message() + "; the archive is unchanged");
        return ExitStatus::fileError;
    }
    endIfInterrupted();
    auto after = readText(file->path());
    if (!after) {
        reportError(archive, after.status().message() + "; the archive is unchanged");
        return ExitStatus::fileError;
    }
    // The edited text stays for another try; a signal that came meanwhile then ends quillon.
    const auto keepEdits = [&](ExitStatus status) {
        file->keep();
        reportError(archive, fmt::format("your edited names are kept in {}", file->path().string()));
        if (const platform::Interruption interruption = platform::pendingInterruption();
            interruption != platform::Interruption::none) {
            platform::endAsInterrupted(interruption);
        }
        return status;
    };
    if (savedAsUtf16Or32(*after)) {
        reportError(
            archive,
            "the edited text was saved as UTF-16 (or UTF-32); save it as UTF-8; the archive is unchanged");
        return keepEdits(ExitStatus::refused);
    }
    EditedNames edited = readEditedNames(withoutByteOrderMark(*after), listed.entries, options.reorder);
    if (!edited.problems.empty()) {
        for (const std::string &problem : edited.problems) {
            reportError(archive, problem);
        }
        reportError(archive,
                    fmt::format("{} {} in the edited names; the archive is unchanged", edited.problems.size(),
                                edited.problems.size() == 1 ? "problem" : "problems"));
        return keepEdits(ExitStatus::refused);
    }
    // The requests name entries by their place in the listing the editor showed: another program
    // may have changed the archive in the meantime, and the same places may now hold other entries.
    ListingOutcome now = listForRename(*plugin, archive, false);
    if (now.status != ExitStatus::ok) {
        return keepEdits(now.status);
    }
    if (const auto change = firstChange(listed.entries, now.entries)) {
        reportError(archive, fmt::format("the archive changed while the editor was open ({}); the archive is "
                                         "unchanged; run edit again",
                                         *change));
        return keepEdits(ExitStatus::refused);
    }
    endIfInterrupted();
    // The rename answers signals itself: the file of names goes first, and comes back should the
    // rename fail.
    file->removeNow(archive);
    catcher.reset();
    const ExitStatus status = carryOutRename(*plugin, options, now.entries, std::move(edited.requests), {});
    if (status != ExitStatus::ok) {
        keepEditedText(archive, *after);
    }
    return status;
}

} // namespace quillon::host
