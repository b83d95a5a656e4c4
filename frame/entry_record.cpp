/*
 * Turns one listed entry into the fields and fixed-width texts of the host's record: a date-time
 * text, a five-letter attribute text, a name cut to the host's buffer and a size clamped to 32
 * bits. writeEntry calls each formatter and copies the results in. The date-time text goes through
 * a per-thread cache of the last stamp and separators, because the entries of an archive often
 * share one stamp.
 */
#include "frame/entry_record.h"

#include "frame/dos_time.h"

#include <algorithm>
#include <limits>

namespace quillon::frame {

namespace {

constexpr int kLastFourDigitYear = 9999;

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Appends the fields of a text one after the other.
class TextWriter {
  public:
    explicit TextWriter(DateTimeText &text) : text_(text) {}
    // value as width decimal digits with leading zeros
    TextWriter &digits(int value, std::size_t width) {
        for (std::size_t i = width; i > 0; --i) {
            text_[position_ + i - 1] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
        position_ += width;
        return *this;
    }
    TextWriter &unit(char16_t c) {
        text_[position_++] = c;
        return *this;
    }

  private:
    DateTimeText &text_;
    std::size_t position_ = 0;
};

// Four digits hold only the years 0-9999, and the field check keeps month, day and time within two
// digits each.
bool isShowable(const platform::CivilTime &t) {
    return t.year >= 0 && t.year <= kLastFourDigitYear && isValidCivilTime(t);
}

} // namespace

DateTimeText formatDateTime(const std::optional<platform::CivilTime> &stamp,
                            platform::DateTimeSeparators separators) {
    // An empty or unshowable stamp is shown as the fixed kNoStampTime instead, so the text always
    // has the same width.
    const platform::CivilTime &t = stamp && isShowable(*stamp) ? *stamp : kNoStampTime;
    DateTimeText text{};
    TextWriter(text)
        .digits(t.year, 4)
        .unit(separators.date)
        .digits(t.month, 2)
        .unit(separators.date)
        .digits(t.day, 2)
        .unit(u' ')
        .digits(t.hour, 2)
        .unit(separators.time)
        .digits(t.minute, 2)
        .unit(separators.time)
        .digits(t.second, 2)
        .unit(0);
    return text;
}

AttributeText formatAttributes(std::uint8_t attributes, bool emptyShowsArchive) {
    struct Position {
        std::uint8_t bit;
        char16_t letter;
    };
    static constexpr Position kPositions[QUILLON_ATTRIBUTE_UNITS] = {
        {0x04, u'S'}, {0x02, u'H'}, {0x01, u'R'}, {0x20, u'A'}, {0x10, u'D'}};
    AttributeText text{};
    bool any = false;
    // Letters go in the order S, H, R, A, D, so byte 0x21 gives "--RA-". A byte with only other
    // bits set, such as 0x40, has no letter set and counts as empty.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool set = (attributes & kPositions[i].bit) != 0;
        text[i] = set ? kPositions[i].letter : u'-';
        any = any || set;
    }
    if (!any && emptyShowsArchive) {
        // Index 3 is the archive position in kPositions.
        text[3] = u'A';
    }
    return text;
}

std::size_t copyName(std::u16string_view name, char16_t *buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    // One unit is kept for the terminator, so a 5-unit name with capacity 4 keeps 3 units. If
    // units 2 and 3 form a surrogate pair, it keeps only 2.
    std::size_t length = std::min(name.size(), capacity - 1);
    if (length < name.size() && length > 0 && isHighSurrogate(name[length - 1]) &&
        isLowSurrogate(name[length])) {
        --length;
    }
    std::copy_n(name.data(), length, buffer);
    buffer[length] = 0;
    return length;
}

std::uint32_t clampEntrySize(std::uint64_t size) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(size, kMax));
}

namespace {

// The entries of an archive mostly share a few stamps, often one: the last text is kept for the
// next entry of the same stamp.
struct LastDateTime {
    std::optional<platform::CivilTime> stamp;
    platform::DateTimeSeparators separators;
    DateTimeText text{};
    bool filled = false;
};

const DateTimeText &dateTimeTextOf(const std::optional<platform::CivilTime> &stamp) {
    // Each thread has its own cache, so concurrent listings do not overwrite each other's text.
    // The returned reference stays valid until the next call on the same thread.
    thread_local LastDateTime last;
    // The separators are read on every call, so a change to the regional settings shows up on the
    // next entry instead of being hidden by the cached text.
    const platform::DateTimeSeparators separators = platform::regionalSeparators();
    if (!last.filled || last.stamp != stamp || last.separators.date != separators.date ||
        last.separators.time != separators.time) {
        last.text = formatDateTime(stamp, separators);
        last.stamp = stamp;
        last.separators = separators;
        last.filled = true;
    }
    return last.text;
}

} // namespace

void writeEntry(EntryRecord &record, const ListedEntry &entry, bool emptyAttributesShowArchive) {
    // Everything that can fail happens before the first write, so the record is either filled
    // whole or left as it was.
    const DateTimeText &dateTime = dateTimeTextOf(entry.stamp);
    const AttributeText attributes = formatAttributes(entry.attributes, emptyAttributesShowArchive);
    // A null nameBuffer is left untouched, because copyName writes nothing when the buffer is
    // null.
    copyName(entry.name, record.nameBuffer);
    // For example, a size of 5 GiB becomes 0xFFFFFFFF.
    record.entrySize = clampEntrySize(entry.size);
    std::copy(dateTime.begin(), dateTime.end(), record.dateTimeText);
    std::copy(attributes.begin(), attributes.end(), record.attributeText);
}

} // namespace quillon::frame
