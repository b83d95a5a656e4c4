#include "host/list_command.h"

#include "host/archive_file.h"
#include "host/diagnostics.h"
#include "host/name_encoding.h"
#include "host/name_text.h"
#include "host/plugin_listing.h"
#include "platform/code_page.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillon::host {
namespace {

// Writes the entries as they arrive, so that memory stays small whatever the archive's size.
class ListingWriter {
  public:
    explicit ListingWriter(bool json) : json_(json) {
        if (json_) {
            fmt::print("[");
        }
    }

    void write(std::uint64_t index, const ListedEntry &entry) {
        if (!json_) {
            fmt::print("{}\t{}\t{}\t{}\t{}\n", index, entry.size, platform::utf16ToUtf8(entry.dateTime),
                       platform::utf16ToUtf8(entry.attributes), nameForTextLine(entry.name));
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
        fmt::print("{}\n  {}", index == 0 ? "" : ",",
                   object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    void finish(std::uint64_t count) {
        if (json_) {
            fmt::print("{}]\n", count == 0 ? "" : "\n");
        }
        std::fflush(stdout);
    }

  private:
    bool json_;
};

// Names composed (NFC) and decomposed (NFD) side by side: macOS writes the latter, most other
// systems the former, and two names that look alike then differ.
class NormalFormCount {
  public:
    void add(std::uint64_t index, std::u16string_view name) {
        if (!nameEncodingAvailable()) {
            return;
        }
        const bool composed = normalized(name, NormalForm::nfc) == name;
        const bool decomposed = normalized(name, NormalForm::nfd) == name;
        if (composed && !decomposed && composed_.count++ == 0) {
            composed_.first = index;
        }
        if (decomposed && !composed && decomposed_.count++ == 0) {
            decomposed_.first = index;
        }
    }

    void warn(const platform::Path &archive) const {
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
    return fmt::format("{} {} listed before it", count, count == 1 ? "entry" : "entries");
}

} // namespace

ExitStatus runListCommand(const HostOptions &host, const ListOptions &options) {
    const platform::Path &archive = options.archive;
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
    case QUILLON_CANNOT_OPEN:
        reportError(archive, "cannot open the archive (open returned 2)");
        return ExitStatus::fileError;
    case QUILLON_NO_ENTRY:
        reportError(archive, "no entry found, or entry 0 is damaged (open returned 3)");
        return ExitStatus::noEntryOrDamaged;
    default:
        reportError(archive, fmt::format("cannot list the archive (open returned {})", opened));
        return ExitStatus::noEntryOrDamaged;
    }

    ListingWriter writer(options.json);
    NormalFormCount forms;
    std::uint64_t count = 0;
    std::int32_t result = QUILLON_OK;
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
    listing.close();
    writer.finish(count);
    forms.warn(archive);

    switch (result) {
    case QUILLON_END:
        return ExitStatus::ok;
    case QUILLON_NO_ENTRY:
    case QUILLON_BAD_HEADER:
        reportError(archive, fmt::format("entry {} is damaged (next returned {}); {}", count, result,
                                         entriesBefore(count)));
        return ExitStatus::noEntryOrDamaged;
    default:
        reportError(archive, fmt::format("listing stopped at entry {} (next returned {}); {}", count, result,
                                         entriesBefore(count)));
        return ExitStatus::noEntryOrDamaged;
    }
}

} // namespace quillon::host
