// What `quillon fix-names` makes of an archive's stored names: which entries hold a name in a
// legacy encoding, in which encoding the archive was written (one for the whole archive), and the
// readable name each such entry gets.
#pragma once

#include "host/name_encoding.h"
#include "platform/status.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillon::host {

// An entry's name as the plug-in stored and listed it.
struct StoredEntryName {
    std::u16string listedName;
    std::string storedBytes;
    // Stored in a code page with nothing saying which (ZIP without the UTF-8 flag, LHA without a
    // UTF-16 name header); false for names every reader reads alike.
    bool legacy = false;
};

struct NameFix {
    std::size_t index = 0;
    std::string storedBytes;
    std::u16string listedName;
    std::u16string newName;
    std::string encoding; // "UTF-8" or one of legacyEncodings()
};

struct NameFixPlan {
    std::vector<NameFix> fixes;     // entries whose name changes, by index
    std::string encoding;           // the archive's legacy encoding; empty when no name needed one
    std::string certainty;          // how the encoding was chosen, one phrase
    std::vector<std::string> notes; // other readings considered, one line each
};

struct NameFixSettings {
    std::optional<std::string> from; // --from: the encoding, as legacyEncodingNamed() knows it
    std::optional<NormalForm> normalize;
};

// Legacy names are read, each, as UTF-8 when they are well-formed UTF-8, and otherwise in the one
// encoding chosen for the archive: the given one, or the one uchardet finds in all of the legacy
// names together, provided every name reads in it and no other reading is as plausible. Refuses
// (Errc::invalidArgument, saying why) when no encoding reads every name, when readings tie and
// uchardet does not settle it, or when the given encoding does not read a name. Collisions between
// the new names are for the rename plan to refuse.
Result<NameFixPlan> planNameFixes(const std::vector<StoredEntryName> &entries,
                                  const NameFixSettings &settings);

// The bytes as a line shows them: printable ASCII as it is, every other byte as \xNN.
std::string escapedBytes(std::string_view bytes);

} // namespace quillon::host
