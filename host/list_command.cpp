/*
 * Lists an archive through the plug-in pluginForArchive picks. PluginListing opens it, and the
 * loop takes each current entry and then calls next until QUILLON_END or a failure. Every entry
 * goes to ListingWriter, which streams tab-separated lines or a JSON array to standard output, and
 * to NormalFormCount, which tallies the names found only in NFC or only in NFD. Open failures are
 * reported before any entry is written. When next fails, the entries already written stay, the
 * array is still closed, and one error line names the failed entry.
 */
#include "host/list_command.h"

#include "host/archive_file.h"
#include "host/diagnostics.h"
#include "host/name_encoding.h"
#include "host/name_text.h"
#include "host/plugin_failure.h"
#include "host/plugin_listing.h"
#include "platform/code_page.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillon::host {
namespace {

const char *kindName(std::uint32_t kind) {
    switch (kind) {
    case QUILLON_KIND_DIRECTORY:
        return "directory";
    case QUILLON_KIND_LINK:
        return "link";
    // Any kind value other than directory or link is shown as "file".
    default:
        return "file";
    }
}

const char *nameEncodingName(std::uint32_t encoding) {
    switch (encoding) {
    case QUILLON_NAME_UTF8:
        return "utf-8";
    case QUILLON_NAME_UTF16:
        return "utf-16";
    case QUILLON_NAME_UNICODE_PATH:
        return "unicode path";
    // Any other encoding value is named "code page", but only QUILLON_NAME_CODE_PAGE itself adds
    // the codePage key below.
    default:
        return "code page";
    }
}

// The keys only the boundary extension can fill.
void addFacts(nlohmann::ordered_json &object, const EntryFacts &facts) {
    object["compressedSize"] = facts.compressedSize;
    object["method"] = platform::utf16ToUtf8(facts.method);
    object["kind"] = kindName(facts.kind);
    object["nameEncoding"] = nameEncodingName(facts.nameEncoding);
    if (facts.nameEncoding == QUILLON_NAME_CODE_PAGE) {
        object["codePage"] = facts.codePage;
    }
    if (facts.linkTarget) {
        object["linkTarget"] = platform::utf16ToUtf8(*facts.linkTarget);
    }
}

// Writes the entries as they arrive, so that memory stays small whatever the archive's size.
class ListingWriter {
  public:
    // Opening the array here lets finish close it, so even an archive with no entries yields "[]".
    explicit ListingWriter(bool json) : json_(json) {
        if (json_) {
            platform::writeStandardText(platform::StandardStream::output, "[");
        }
    }

    ListingWriter(const ListingWriter &) = delete;
    ListingWriter &operator=(const ListingWriter &) = delete;
    ~ListingWriter() { writeOut(); }

    void write(std::uint64_t index, const ListedEntry &entry) {
        if (!json_) {
            // Gathered and written in large pieces: an archive may hold millions of entries.
            text_ += std::to_string(index);
            text_ += '\t';
            text_ += std::to_string(entry.size);
            text_ += '\t';
            appendNameForTextLine(text_, entry.dateTime);
            text_ += '\t';
            appendNameForTextLine(text_, entry.attributes);
            text_ += '\t';
            appendNameForTextLine(text_, entry.name);
            text_ += '\n';
            if (text_.size() >= 64 * 1024) {
                writeOut();
            }
            return;
        }
        nlohmann::ordered_json object;
        object["index"] = index;
        object["name"] = platform::utf16ToUtf8(entry.name);
        object["size"] = entry.size;
        object["datetime"] = platform::utf16ToUtf8(entry.dateTime);
        object["attributes"] = platform::utf16ToUtf8(entry.attributes);
        if (entry.truncated) {
            object["truncated"] = true;
        }
        if (entry.facts) {
            addFacts(object, *entry.facts);
        }
        // The object for index 0 gets no leading comma, and each object sits on its own line after
        // two spaces. dump(-1, ...) writes it on one line, keeps non-ASCII as UTF-8, and replaces
        // invalid UTF-8 instead of throwing.
        platform::writeStandardText(
            platform::StandardStream::output,
            fmt::format("{}\n  {}", index == 0 ? "" : ",",
                        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }

    // count picks the close: 0 gives "[]\n", because the opening bracket has nothing after it;
    // otherwise "]" goes on the line after the last object.
    void finish(std::uint64_t count) {
        writeOut();
        if (json_) {
            platform::writeStandardText(platform::StandardStream::output, count == 0 ? "]\n" : "\n]\n");
        }
        platform::flushStandardOutput();
    }

  private:
    void writeOut() {
        platform::writeStandardText(platform::StandardStream::output, text_);
        text_.clear();
    }

    bool json_;
    std::string text_; // text lines not yet written
};

// Names composed (NFC) and decomposed (NFD) side by side: macOS writes the latter, most other
// systems the former, and two names that look alike then differ.
class NormalFormCount {
  public:
    void add(std::uint64_t index, std::u16string_view name) {
        // ASCII is in both forms at once; most names are ASCII alone.
        if (!nameEncodingAvailable() ||
            std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x80; })) {
            return;
        }
        // Without name-encoding support every name is skipped above. A name that is in both forms
        // at once counts in neither tally.
        const bool composed = normalized(name, NormalForm::nfc) == name;
        const bool decomposed = normalized(name, NormalForm::nfd) == name;
        // count++ == 0 is true only for the first name of the form, so first keeps that entry's
        // index.
        if (composed && !decomposed && composed_.count++ == 0) {
            composed_.first = index;
        }
        if (decomposed && !composed && decomposed_.count++ == 0) {
            decomposed_.first = index;
        }
    }

    void warn(const platform::Path &archive) const {
        // Warns only when both tallies are non-zero. E.g. entry 0 "café" composed and entry 3 with
        // a combining accent give "1 composed (NFC, first entry 0), 1 decomposed (NFD, first entry
        // 3)".
        if (composed_.count == 0 || decomposed_.count == 0) {
            return;
        }
        reportError(archive,
                    fmt::format("warning: the names mix Unicode normal forms: {} composed (NFC, first entry "
                                "{}), {} decomposed (NFD, first entry {}); names that look alike may "
                                "differ. quillon rename --normalize nfc makes them one form",
                                composed_.count, composed_.first, decomposed_.count, decomposed_.first));
    }

  private:
    struct Form {
        std::uint64_t count = 0;
        std::uint64_t first = 0;
    };
    Form composed_, decomposed_;
};

std::string entriesBefore(std::uint64_t count) {
    // A count of 1 gives "1 entry listed before it"; any other count uses "entries".
    return fmt::format("{} {} listed before it", count, count == 1 ? "entry" : "entries");
}

} // namespace

ExitStatus runListCommand(const HostOptions &host, const ListOptions &options) {
    const platform::Path &archive = options.archive;
    // pluginForArchive has already reported why no plug-in serves the archive, and its status is
    // returned as is.
    const ArchivePlugin chosen = pluginForArchive(host, archive, options.format);
    if (chosen.plugin == nullptr) {
        return chosen.status;
    }
    const LoadedPlugin *plugin = chosen.plugin;

    reportNote(fmt::format("{}: listing with {}", archive.string(), plugin->file().string()));
    PluginListing listing(*plugin);
    const std::int32_t opened = listing.open(archive);
    switch (opened) {
    case QUILLON_OK:
        break;
    case QUILLON_CANNOT_OPEN: {
        // The reported text and exit status come from explainFailure, given this fallback and
        // fileError.
        const FailureMessage message = explainFailure(
            *plugin, archive, "cannot open the archive (open returned 2)", ExitStatus::fileError);
        reportError(archive, message.text);
        return message.status;
    }
    case QUILLON_NO_ENTRY:
        // holdsNoEntries tells an archive that is valid but empty apart from one the plug-in
        // cannot read. For the first, the writer still prints an empty listing, "[]" under --json.
        if (holdsNoEntries(*plugin)) {
            // A valid archive that holds no entries: nothing to list.
            ListingWriter(options.json).finish(0);
            return ExitStatus::ok;
        }
        [[fallthrough]];
    default: {
        const FailureMessage message = explainFailure(
            *plugin, archive,
            fmt::format("no entry found: the archive is empty, damaged or not in this plug-in's format (open "
                        "returned {})",
                        opened),
            ExitStatus::noEntryOrDamaged);
        reportError(archive, message.text);
        return message.status;
    }
    }

    ListingWriter writer(options.json);
    NormalFormCount forms;
    std::uint64_t count = 0;
    std::int32_t result = QUILLON_OK;
    // After a successful open the plug-in already holds the first entry, so the loop reads an
    // entry before each next, and result starts at QUILLON_OK.
    for (; result == QUILLON_OK; result = listing.next()) {
        const ListedEntry &entry = listing.entry();
        writer.write(count, entry);
        forms.add(count, entry.name);
        if (entry.truncated) {
            reportError(archive,
                        fmt::format("warning: the name of entry {} fills the {}-unit name buffer and may "
                                    "be cut; it cannot be renamed",
                                    count, QUILLON_NAME_CAPACITY));
        }
        ++count;
    }
    if (result == QUILLON_END) {
        listing.close();
        // finish flushes the whole listing to standard output before the warning goes to standard
        // error.
        writer.finish(count);
        forms.warn(archive);
        return ExitStatus::ok;
    }
    // Asked before close, while the plug-in still holds the reason of the failed next.
    const std::string fallback =
        result == QUILLON_NO_ENTRY || result == QUILLON_BAD_HEADER
            ? fmt::format("entry {} is damaged (next returned {})", count, result)
            : fmt::format("listing stopped at entry {} (next returned {})", count, result);
    const FailureMessage message = explainFailure(*plugin, archive, fallback, ExitStatus::noEntryOrDamaged);
    listing.close();
    writer.finish(count);
    forms.warn(archive);
    reportError(archive, fmt::format("{}; {}", message.text, entriesBefore(count)));
    return message.status;
}

} // namespace quillon::host
