#include "host/name_fix_plan.h"

#include "host/name_text.h"
#include "host/wide_text.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <iterator>
#include <span>

namespace quillon::host {
namespace {

// With fewer characters outside ASCII than this, uchardet's choice between readings that are
// equally plausible is a coin toss, and fix-names asks for --from.
constexpr std::size_t kEnoughCharacters = 6;
constexpr std::size_t kReadingsShown = 3;

bool hasHighBytes(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// How implausible a reading of a name is, as a penalty (0 for none): characters no file name
// holds (controls, box drawing, symbols), words that mix scripts and capitals outside ASCII after
// a small letter, as mojibake reads. A reading in the wrong one of two code pages of the same
// kind (Cyrillic read as Latin, Korean as Thai) often has none of these; uchardet tells those
// apart.
int plausibility(std::u16string_view name) {
    const std::wstring characters = toWide(name);
    constexpr int kPenalty = 4;
    int score = 0;
    std::size_t start = 0;
    const auto isLetter = [](char32_t code) {
        return (code < 0x80 && ((code | 0x20) >= 'a' && (code | 0x20) <= 'z')) ||
               classify(code) == CharacterClass::letter;
    };
    while (start < characters.size()) {
        const auto first = static_cast<char32_t>(characters[start]);
        if (!isLetter(first)) {
            score -= classify(first) == CharacterClass::unlikely ? kPenalty : 0;
            ++start;
            continue;
        }
        std::size_t end = start;
        int script = 0;
        bool mixed = false;
        int wide = 0;
        bool afterSmall = false;
        for (; end < characters.size() && isLetter(static_cast<char32_t>(characters[end])); ++end) {
            const auto code = static_cast<char32_t>(characters[end]);
            const int letterScript = code < 0x80 ? 1 : scriptOf(code);
            if (code >= 0x80) {
                ++wide;
                score -= afterSmall && isUpperCaseLetter(code) ? kPenalty : 0;
            }
            if (letterScript != 0 && script != 0 && letterScript != script) {
                mixed = true;
            }
            if (letterScript != 0) {
                script = letterScript;
            }
            afterSmall = (code < 0x80 && code >= 'a' && code <= 'z') ||
                         (code >= 0x80 && !isUpperCaseLetter(code) && scriptOf(code) != 7);
        }
        score -= mixed ? kPenalty * wide : 0;
        start = end;
    }
    return score;
}

std::size_t charactersOutsideAscii(std::u16string_view text) {
    const std::wstring characters = toWide(text);
    return static_cast<std::size_t>(
        std::count_if(characters.begin(), characters.end(), [](wchar_t c) { return c >= 0x80; }));
}

struct Reading {
    std::string_view encoding;
    std::vector<std::u16string> names; // one per legacy name, in order
    int score = 0;
};

std::optional<Reading> readAll(std::string_view encoding, const std::vector<std::string_view> &names) {
    Reading reading{encoding, {}, 0};
    for (const std::string_view bytes : names) {
        auto text = decodeName(bytes, encoding);
        if (!text) {
            return std::nullopt;
        }
        reading.score += plausibility(*text);
        reading.names.push_back(std::move(text).value());
    }
    return reading;
}

Status refuse(std::string message) {
    return Status(Errc::invalidArgument, std::move(message));
}

// A reading needs the C library's table of its encoding: without it no name would read, which
// must not pass for "the names are not in that encoding" and let another reading win.
std::optional<Status> refuseWithoutTables(std::span<const std::string_view> encodings,
                                          std::string_view advice) {
    std::vector<std::string_view> missing;
    std::copy_if(encodings.begin(), encodings.end(), std::back_inserter(missing),
                 [](std::string_view encoding) { return !encodingAvailable(encoding); });
    if (missing.empty()) {
        return std::nullopt;
    }
    return refuse(fmt::format("the conversion for {} cannot be loaded on this system (the C library's "
                              "table for {} is missing or unreadable){}",
                              fmt::join(missing, ", "), missing.size() == 1 ? "it" : "them", advice));
}

// "CP1251 reads a.txt as ...": how one reading shows the first name where it differs from another.
std::string readingLine(const Reading &reading, const std::vector<std::string_view> &bytes,
                        const Reading *other) {
    std::size_t shown = 0;
    if (other != nullptr) {
        while (shown + 1 < reading.names.size() && reading.names[shown] == other->names[shown]) {
            ++shown;
        }
    }
    return fmt::format("{} reads {} as {}", reading.encoding, escapedBytes(bytes[shown]),
                       nameForTextLine(reading.names[shown]));
}

} // namespace

std::string escapedBytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
            text += fmt::format("\\x{:02X}", byte);
        } else {
            text += c;
        }
    }
    return text;
}

Result<NameFixPlan> planNameFixes(const std::vector<StoredEntryName> &entries,
                                  const NameFixSettings &settings) {
    NameFixPlan plan;
    std::vector<std::optional<NameFix>> fixes(entries.size());
    std::vector<std::size_t> legacyIndices;
    std::vector<std::string_view> legacyBytes;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const StoredEntryName &entry = entries[index];
        if (!entry.legacy || !hasHighBytes(entry.storedBytes)) {
            continue; // readable alike everywhere
        }
        // Well-formed UTF-8 is read as UTF-8: archives mix names from Linux's zip with names in a code
        // page. Where --from names the code page and the bytes read in it too (short names often do:
        // GBK pairs, two Thai or halfwidth katakana letters, CP866's lower-case letters), the reading
        // in the code page stays unless UTF-8 looks more like a name, or as much where only the
        // code page's reading holds characters outside ASCII that are no letters (UTF-8 read in a
        // code page puts a symbol after a lead byte: Ã¼ber), where a double-byte code page reads the
        // name in pairs and UTF-8 holds characters of three bytes (CJK and kana: 繝｡繝｢ is メモ), or
        // where a single-byte code page reads letters of every script UTF-8 reads (я read in CP1251 is
        // СЏ, Thai in UTF-8 is Thai in CP874; чек in CP866 is no CJK character, รถ in CP874 no ö).
        if (auto text = decodeUtf8(entry.storedBytes)) {
            const auto inCodePage =
                settings.from ? decodeName(entry.storedBytes, *settings.from) : std::nullopt;
            const auto holdsNonLetters = [](std::u16string_view name) {
                const std::wstring characters = toWide(name);
                return std::any_of(characters.begin(), characters.end(), [](wchar_t c) {
                    const CharacterClass kind = classify(static_cast<char32_t>(c));
                    return kind == CharacterClass::digitOrPunct || kind == CharacterClass::unlikely;
                });
            };
            // The scripts of the letters outside ASCII.
            const auto scripts = [](std::u16string_view name) {
                std::vector<int> found;
                for (const wchar_t c : toWide(name)) {
                    const int script = c >= 0x80 ? scriptOf(static_cast<char32_t>(c)) : 0;
                    if (script != 0 && std::find(found.begin(), found.end(), script) == found.end())
                        found.push_back(script);
                }
                return found;
            };
            const auto tieGoesToUtf8 = [&] {
                const bool readInPairs = inCodePage->size() < entry.storedBytes.size();
                const bool threeByteCharacters =
                    std::any_of(text->begin(), text->end(), [](char16_t unit) { return unit >= 0x800; });
                const std::vector<int> utf8Scripts = scripts(*text);
                const std::vector<int> codePageScripts = scripts(*inCodePage);
                const bool sameScript = !utf8Scripts.empty() &&
                                        std::all_of(utf8Scripts.begin(), utf8Scripts.end(), [&](int script) {
                                            return std::find(codePageScripts.begin(), codePageScripts.end(),
                                                             script) != codePageScripts.end();
                                        });
                return (holdsNonLetters(*inCodePage) && !holdsNonLetters(*text)) ||
                       (readInPairs && threeByteCharacters) || (!readInPairs && sameScript);
            };
            const int utf8Score = inCodePage ? plausibility(*text) : 0;
            const int codePageScore = inCodePage ? plausibility(*inCodePage) : 0;
            if (!inCodePage || utf8Score > codePageScore || (utf8Score == codePageScore && tieGoesToUtf8())) {
                fixes[index] =
                    NameFix{index, entry.storedBytes, entry.listedName, std::move(text).value(), "UTF-8"};
                continue;
            }
        }
        legacyIndices.push_back(index);
        legacyBytes.push_back(entry.storedBytes);
    }

    std::optional<Reading> chosen;
    if (settings.from) {
        const std::string_view from = *settings.from;
        if (auto refused = refuseWithoutTables(std::span(&from, 1), "")) {
            return *refused;
        }
        chosen = readAll(*settings.from, legacyBytes);
        if (!chosen) {
            for (std::size_t k = 0; k < legacyBytes.size(); ++k) {
                if (!decodeName(legacyBytes[k], *settings.from)) {
                    return refuse(fmt::format("entry {} ({}) is not text in {}", legacyIndices[k],
                                              escapedBytes(legacyBytes[k]), *settings.from));
                }
            }
        }
        plan.certainty = "given with --from";
    } else if (!legacyBytes.empty()) {
        std::vector<std::string_view> weighed(legacyEncodings().begin(), legacyEncodings().end());
        weighed.push_back("GB18030");
        if (auto refused = refuseWithoutTables(
                weighed, "; fix-names cannot weigh every reading: name the encoding with --from")) {
            return *refused;
        }
        std::vector<Reading> readings;
        for (const std::string_view encoding : legacyEncodings()) {
            if (auto reading = readAll(encoding, legacyBytes)) {
                readings.push_back(std::move(reading).value());
            } else if (encoding == "CP936") {
                // Characters that CP936 lacks, GB18030 holds in four bytes; where CP936 reads every
                // name, GB18030 reads them the same.
                if (auto wider = readAll("GB18030", legacyBytes)) {
                    readings.push_back(std::move(wider).value());
                }
            }
        }
        if (readings.empty()) {
            return refuse(
                fmt::format("no encoding fix-names knows reads every name (entry {} is {}); name one "
                            "with --from",
                            legacyIndices.front(), escapedBytes(legacyBytes.front())));
        }
        std::string sample;
        for (const std::string_view bytes : legacyBytes) {
            sample.append(bytes).append("\n");
        }
        const std::string detected = detectEncoding(sample);
        const int top =
            std::max_element(readings.begin(), readings.end(), [](const Reading &a, const Reading &b) {
                return a.score < b.score;
            })->score;
        std::vector<const Reading *> best;
        for (const Reading &reading : readings) {
            if (reading.score == top) {
                best.push_back(&reading);
            }
        }
        // uchardet's "GB18030" is taken for CP936 (legacyEncodingNamed), which it holds.
        const auto detectedReading = std::find_if(best.begin(), best.end(), [&](const Reading *r) {
            return r->encoding == detected || (detected == "CP936" && r->encoding == "GB18030");
        });
        const Reading *pick = detectedReading != best.end() ? *detectedReading : best.front();
        std::vector<const Reading *> rivals;
        for (const Reading *reading : best) {
            if (reading->names != pick->names) {
                rivals.push_back(reading);
            }
        }
        std::size_t characters = 0;
        for (const std::u16string &name : pick->names) {
            characters += charactersOutsideAscii(name);
        }
        const std::string detectedText = detected.empty() ? "no answer" : detected;
        if (!rivals.empty() && (detectedReading == best.end() || characters < kEnoughCharacters)) {
            std::string message = fmt::format(
                "cannot tell the encoding of the names: {} and {} are equally plausible ({}; {}; uchardet: "
                "{}{}); "
                "name it with --from",
                pick->encoding, rivals.front()->encoding, readingLine(*pick, legacyBytes, rivals.front()),
                readingLine(*rivals.front(), legacyBytes, pick), detectedText,
                detectedReading == best.end()
                    ? ""
                    : fmt::format(", from only {} character{}", characters, characters == 1 ? "" : "s"));
            return refuse(std::move(message));
        }
        if (rivals.empty()) {
            plan.certainty = fmt::format("sure: the only plausible reading (uchardet: {})", detectedText);
        } else {
            plan.certainty =
                fmt::format("likely: uchardet's choice among {} equally plausible readings from {} "
                            "characters",
                            rivals.size() + 1, characters);
        }
        for (const Reading &reading : readings) {
            if (&reading != pick && reading.names != pick->names && plan.notes.size() < kReadingsShown) {
                plan.notes.push_back(fmt::format("not {}", readingLine(reading, legacyBytes, pick)));
            }
        }
        chosen = *pick;
    }
    if (chosen) {
        plan.encoding = std::string(chosen->encoding);
        for (std::size_t k = 0; k < legacyIndices.size(); ++k) {
            const std::size_t index = legacyIndices[k];
            fixes[index] = NameFix{index, entries[index].storedBytes, entries[index].listedName,
                                   std::move(chosen->names[k]), plan.encoding};
        }
    }

    for (std::size_t index = 0; index < entries.size(); ++index) {
        std::optional<NameFix> &fix = fixes[index];
        if (settings.normalize) {
            if (!fix) {
                fix = NameFix{index, entries[index].storedBytes, entries[index].listedName,
                              entries[index].listedName, ""};
            }
            fix->newName = normalized(fix->newName, *settings.normalize);
        }
        if (fix && fix->newName != fix->listedName) {
            plan.fixes.push_back(std::move(*fix));
        }
    }
    return plan;
}

} // namespace quillon::host
