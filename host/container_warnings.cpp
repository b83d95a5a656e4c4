/*
 * Builds warnings for a rename plan from the entry names alone. Nothing is looked at unless the
 * plan renames an entry or moves one. After that, a single pass (containerMarks) records the
 * Android and JAR-signature markers, and containerWarnings decides which of them the plan breaks.
 * The Android warning takes the place of the JAR one. The mimetype checks run independently of
 * both.
 */
#include "host/container_warnings.h"

#include "host/name_text.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <string_view>

namespace quillon::host {
namespace {

// Only ASCII letters fold; any other unit compares as it is.
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// A file directly in META-INF/ whose name ends with the extension, ASCII case ignored.
bool isMetaInfFile(std::u16string_view name, std::u16string_view extension) {
    constexpr std::u16string_view kMetaInf = u"META-INF/";
    // The name must be longer than the prefix plus the extension. For example, "META-INF/.SF" (12
    // units, not more than 9 + 3) fails, while "META-INF/CERT.SF" (16 units) passes.
    if (name.size() <= kMetaInf.size() + extension.size() ||
        !equalsIgnoringCase(name.substr(0, kMetaInf.size()), kMetaInf)) {
        return false;
    }
    const std::u16string_view file = name.substr(kMetaInf.size());
    // A slash after the prefix means a subfolder, so a name such as META-INF/x/CERT.SF does not
    // count.
    return file.find(u'/') == std::u16string_view::npos &&
           equalsIgnoringCase(file.substr(file.size() - extension.size()), extension);
}

// What the names tell of the kind of container, found in one walk over them.
struct ContainerMarks {
    bool androidManifest = false;
    bool classesDex = false;
    bool rsaSignature = false;
    std::optional<std::u16string> signatureFile; // the first META-INF/*.SF
};

ContainerMarks containerMarks(const ListedNames &entries) {
    ContainerMarks marks;
    std::u16string buffer;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Only names that start as one of those can be one.
        const char16_t first = entries.firstUnit(index);
        // Every name matched below begins with 'A', 'c', 'M' or 'm'; the 'm' covers a lower-case
        // meta-inf/ prefix. Other names are skipped without building their text.
        if (first != u'A' && first != u'c' && first != u'M' && first != u'm') {
            continue;
        }
        const std::u16string_view name = entries.name(index, buffer);
        // The manifest and dex names must match exactly, case included; only the META-INF tests
        // ignore ASCII case.
        marks.androidManifest = marks.androidManifest || name == u"AndroidManifest.xml";
        marks.classesDex = marks.classesDex || name == u"classes.dex";
        marks.rsaSignature = marks.rsaSignature || isMetaInfFile(name, u".RSA");
        if (!marks.signatureFile && isMetaInfFile(name, u".SF")) {
            // Copied into a string of its own, since the view may rest on buffer, which the next
            // name reuses.
            marks.signatureFile = std::u16string(name);
        }
    }
    return marks;
}

} // namespace

std::vector<std::string> containerWarnings(const ListedNames &entries, const RenamePlan &plan) {
    std::vector<std::string> warnings;
    const bool renamed = !plan.renamed.empty();
    bool reordered = false;
    // An order that keeps every index in its own position, or an empty order, counts as no
    // reorder. For example, {2, 0, 1} counts as reordered at position 0.
    for (std::size_t position = 0; position < plan.order.size(); ++position) {
        reordered = reordered || plan.order[position] != position;
    }
    // A plan that neither renames nor reorders breaks no container, so the names are not walked.
    if (!renamed && !reordered) {
        return warnings;
    }

    const ContainerMarks marks = containerMarks(entries);
    // A signed JAR has META-INF/*.RSA too; only with a manifest of Android's is it a package.
    const bool android = marks.androidManifest && (marks.classesDex || marks.rsaSignature);
    const std::optional<std::u16string> &signature = marks.signatureFile;
    // At most one signature warning is given, and the JAR one only when some entry is renamed, not
    // for a reorder alone.
    if (android) {
        warnings.push_back(
            "warning: this looks like an Android package (AndroidManifest.xml with classes.dex "
            "or META-INF/*.RSA); its signature covers the names and their order, so Android "
            "will not install it until it is signed again");
    } else if (signature && renamed) {
        warnings.push_back(
            fmt::format("warning: {} signs this JAR; the renamed entries no longer match their "
                        "signatures, so a verifier (jarsigner -verify) rejects it until it is "
                        "signed again",
                        nameForTextLine(*signature)));
    }

    // EPUB and OpenDocument readers find the type in an entry named mimetype that comes first.
    if (!entries.empty() && entries[0].name == u"mimetype") {
        // A planned rename with index 0 renames the listing's first entry, which is the mimetype
        // entry here.
        const auto mimetypeRenamed = std::any_of(plan.renamed.begin(), plan.renamed.end(),
                                                 [](const PlannedRename &r) { return r.index == 0; });
        // A rename of entry 0 is reported instead of a reorder that moves it, so at most one
        // mimetype warning is given.
        if (mimetypeRenamed) {
            warnings.push_back("warning: entry 0 is the mimetype of an EPUB or OpenDocument file; renamed, "
                               "readers no longer know the file's type");
        } else if (!plan.order.empty() && plan.order.front() != 0) {
            // order.front() is the entry that ends up first; any index other than 0 moves mimetype
            // off the front.
            warnings.push_back(
                "warning: entry 0 is the mimetype of an EPUB or OpenDocument file and must stay "
                "first; after this reorder readers no longer know the file's type");
        }
    }
    return warnings;
}

} // namespace quillon::host
