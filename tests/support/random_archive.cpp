/*
 * Builds random valid LHA and ZIP archives from one std::mt19937_64, for property tests and fuzz
 * seeds. Names come from the rename sample table, filtered to the ones both formats take as they
 * are. Data is random bytes of a few fixed sizes, stored unpacked, with the CRC-16 (LHA) or CRC-32
 * (ZIP) computed here. Every value is drawn from the generator in a fixed order, so one seed
 * reproduces one archive, and changing the order of draws changes what every seed yields.
 */
#include "support/random_archive.h"

#include "lha/crc16.h"
#include "platform/code_page.h"
#include "support/rename_plan.h"

#include <array>

namespace quillon::test {

namespace {

std::size_t pick(std::mt19937_64 &rng, std::size_t count) {
    // count must be at least 1, since the remainder by zero is undefined.
    return static_cast<std::size_t>(rng() % count);
}

bool chance(std::mt19937_64 &rng, unsigned percent) {
    // percent is out of 100: 0 is never true and 100 is always true.
    return rng() % 100 < percent;
}

std::string randomData(std::mt19937_64 &rng) {
    // The sizes run from empty to 70000 bytes, which is past 65535.
    static constexpr std::array<std::size_t, 6> kSizes{0, 1, 17, 300, 4096, 70000};
    std::string data(kSizes[pick(rng, kSizes.size())], '\0');
    for (char &c : data)
        c = static_cast<char>(rng());
    return data;
}

std::uint16_t crc16Of(const std::string &data) {
    return lha::crc16(reinterpret_cast<const std::byte *>(data.data()),
                      static_cast<std::uint32_t>(data.size()));
}

// Splits "a/b/c" into the directory components and the last part.
void splitName(const std::u16string &name, std::vector<std::u16string> &directories, std::u16string &file) {
    // Empty components from doubled or trailing slashes are dropped, and the text after the last
    // slash (possibly empty) becomes file. For example, "docs/sub/file.bin" gives {docs, sub} and
    // "file.bin", while "docs/" gives {docs} and an empty file.
    directories.clear();
    std::u16string part;
    for (char16_t c : name) {
        if (c == u'/') {
            if (!part.empty())
                directories.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    file = part;
}

// A name without characters that the formats' own rules take apart (separators of the other kind,
// lone surrogates, control characters): the archives are valid, the renames bring the rest.
std::u16string plainName(std::mt19937_64 &rng) {
    for (;;) {
        // Drawing a whole byte means choices past the first round of the table come with a digit
        // in front.
        std::u16string name = sampleEntryName(static_cast<std::uint8_t>(rng()));
        bool plain = !name.empty() && name.front() != u'/' && name.find(u"..") == std::u16string::npos &&
                     name.find(u"//") == std::u16string::npos;
        // Surrogates reject the name unless it holds the emoji pair, which keeps the emoji sample
        // and drops the lone-surrogate one. A rejected draw loops to another, and many samples
        // such as "readme.txt" pass.
        for (char16_t c : name)
            if (c < 0x20 || c == u'\\' ||
                (c >= 0xD800 && c <= 0xDFFF && name.find(u"😀") == std::u16string::npos))
                plain = false;
        if (plain)
            return name;
    }
}

} // namespace

std::uint32_t crc32Of(const std::string &data) {
    // This is standard reflected CRC-32 as ZIP stores it: the table is built once on the first
    // call, and the register starts at all ones and is inverted at the end. "123456789" gives
    // 0xCBF43926.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : data)
        crc = table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::u16string randomEntryName(std::mt19937_64 &rng) {
    // Only this path yields the empty name, about 3 draws in 100, since plainName never returns
    // one.
    if (chance(rng, 3))
        return u"";
    return plainName(rng);
}

LhaArchive randomLhaArchive(std::mt19937_64 &rng, std::size_t maxMembers) {
    const platform::CodePage cp932(932);
    LhaArchive archive;
    // The archive has 1 to maxMembers members, so maxMembers must be at least 1.
    const std::size_t count = 1 + pick(rng, maxMembers);
    for (std::size_t i = 0; i < count; ++i) {
        LhaMember m;
        m.level = static_cast<int>(pick(rng, 4));
        std::u16string name = plainName(rng);
        // The trailing slash is cut, so "docs/" becomes the file "docs", or the directory "docs"
        // when directory is chosen below.
        if (name.back() == u'/')
            name.pop_back();
        // Level-0 members are always files here.
        const bool directory = chance(rng, 15) && m.level >= 1;
        std::vector<std::u16string> dirs;
        std::u16string file;
        splitName(name, dirs, file);
        if (directory) {
            // The last component moves into dirs, and file is left empty, e.g. "docs/sub" gives
            // dirs {docs, sub}.
            dirs.push_back(file);
            file.clear();
        }
        const std::string ansiFile = cp932.fromUtf16(file);
        // A name that fails the CP932 round trip is replaced by "plain.bin" at levels 0 and 1, and
        // is backed by UTF-16 headers at levels 2 and 3.
        const bool ansiExact = cp932.toUtf16(ansiFile) == file;
        std::vector<std::string> ansiDirs;
        bool dirsExact = true;
        for (const std::u16string &d : dirs) {
            ansiDirs.push_back(cp932.fromUtf16(d));
            dirsExact = dirsExact && cp932.toUtf16(ansiDirs.back()) == d;
        }
        if (!directory)
            m.data = randomData(rng);
        m.method = directory ? "-lhd-" : "-lh0-";
        // Directories get the CRC of empty data.
        m.dataCrc = crc16Of(m.data);
        m.osId = chance(rng, 50) ? 'M' : 'U';
        // This is the MS-DOS layout: hour at bit 11, minute at bit 5, and seconds halved (0 to 29)
        // in the low five bits. In the date, the year offset is 0 to 39 at bit 9, the month 1 to
        // 12 at bit 5, and the day 1 to 28, so every date exists.
        const auto dosTime =
            static_cast<std::uint32_t>(pick(rng, 24) << 11 | pick(rng, 60) << 5 | pick(rng, 30));
        const auto dosDate =
            static_cast<std::uint32_t>(pick(rng, 40) << 9 | (1 + pick(rng, 12)) << 5 | (1 + pick(rng, 28)));
        // Levels 2 and 3 store a Unix time from 946684800 up to 500000000 seconds later. Levels 0
        // and 1 store the DOS date in the high 16 bits and the time in the low 16.
        m.timeStamp = m.level >= 2 ? 946684800u + static_cast<std::uint32_t>(pick(rng, 500000000))
                                   : dosDate << 16 | dosTime;
        if (m.level == 0) {
            // Level 0 holds the whole path in its name field, "\" between the parts.
            std::string path;
            for (const std::string &d : ansiDirs)
                path += d + "\\";
            m.name = path + (ansiExact ? ansiFile : std::string("plain.bin"));
            // A path over 200 bytes becomes "short.bin", which also drops its directories.
            if (m.name.size() > 200)
                m.name = "short.bin";
        } else {
            if (m.level == 1)
                m.name = ansiExact && ansiFile.size() <= 200 ? ansiFile : std::string("plain.bin");
            else
                m.ext.push_back({0x01, ansiFile});
            if (!dirs.empty())
                m.ext.push_back({0x02, lhaDirectory(ansiDirs)});
            // When any part fails the round trip, 0x44 gets the UTF-16LE file name, and 0x45 gets
            // each directory followed by U+FFFF.
            if (m.level >= 2 && (!ansiExact || !dirsExact)) {
                m.ext.push_back({0x44, utf16le(file)});
                if (!dirs.empty()) {
                    std::u16string joined;
                    for (const std::u16string &d : dirs)
                        joined += d + u'\xFFFF';
                    m.ext.push_back({0x45, utf16le(joined)});
                }
            }
            // About 30 in 100 members get a 0x40 attribute header: 0x10 for a directory, 0x20 for
            // a file.
            if (chance(rng, 30))
                m.ext.push_back({0x40, le16(directory ? 0x10 : 0x20)});
            if (chance(rng, 20))
                m.ext.push_back({0x41, std::string(24, '\x01')});
        }
        archive.members.push_back(std::move(m));
    }
    return archive;
}

ZipBuilder randomZipArchive(std::mt19937_64 &rng, std::size_t maxEntries) {
    ZipBuilder zip;
    if (chance(rng, 20)) {
        // The stub is text plus 0 to 299 bytes of 0x90. Only with a stub can offsetsFromFileStart
        // be set, half the time.
        zip.prefix = std::string("SELF EXTRACTING STUB\r\n") + std::string(pick(rng, 300), '\x90');
        zip.offsetsFromFileStart = chance(rng, 50);
    }
    if (chance(rng, 30))
        zip.archiveComment = "archive comment " + std::to_string(rng() % 1000);
    zip.zip64End = chance(rng, 15);
    const std::size_t count = 1 + pick(rng, maxEntries);
    for (std::size_t i = 0; i < count; ++i) {
        ZipBuilderEntry e;
        const std::u16string name = randomEntryName(rng);
        e.name = platform::utf16ToUtf8(name);
        // Only a trailing slash makes a directory; the empty name is a file with data.
        const bool directory = !name.empty() && name.back() == u'/';
        bool ascii = true;
        for (char c : e.name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        // General-purpose bit 11 marks the name as UTF-8, and it is set only when some byte is
        // 0x80 or above.
        if (!ascii)
            e.flags |= 0x0800;
        if (!directory)
            e.data = randomData(rng);
        // These are the DOS directory and archive bits.
        e.externalAttributes = directory ? 0x10 : 0x20;
        e.crc32 = crc32Of(e.data);
        e.zip64 = chance(rng, 20);
        static constexpr std::array<DescriptorForm, 4> kPlain{
            DescriptorForm::none, DescriptorForm::none, DescriptorForm::signed32, DescriptorForm::unsigned32};
        static constexpr std::array<DescriptorForm, 4> kWide{
            DescriptorForm::none, DescriptorForm::none, DescriptorForm::signed64, DescriptorForm::unsigned64};
        // Half the draws give no descriptor; the 64-bit forms go only to Zip64 entries.
        e.descriptor = e.zip64 ? kWide[pick(rng, 4)] : kPlain[pick(rng, 4)];
        if (chance(rng, 20))
            e.comment = "entry comment";
        e.dosTime = static_cast<std::uint16_t>(pick(rng, 24) << 11 | pick(rng, 60) << 5 | pick(rng, 30));
        e.dosDate =
            static_cast<std::uint16_t>(pick(rng, 40) << 9 | (1 + pick(rng, 12)) << 5 | (1 + pick(rng, 28)));
        zip.entries.push_back(std::move(e));
    }
    return zip;
}

} // namespace quillon::test
