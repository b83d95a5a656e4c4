/*
 * Splits an extra field into id/size/data records, lets callers find, replace or drop records by
 * id, and writes them back followed by the bytes that formed no record. forEachRecord is the one
 * parser that both the constructor and holds use, so both agree on where the records end.
 */
#include "zip/zip_extra_field.h"

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"

#include <algorithm>

namespace quillon::zip {

namespace {

// Gives visit(id, data) each whole record of a field in order, until it returns false; returns
// where the records end and the tail (a record that runs past the field, or bytes too few for a
// header) begins.
template <class Visit> std::size_t forEachRecord(std::string_view bytes, const Visit &visit) {
    ByteReader reader(asBytes(bytes));
    while (reader.has(4)) {
        const std::size_t start = reader.position();
        const std::uint16_t id = reader.u16le();
        const std::uint16_t size = reader.u16le();
        // A record longer than what is left ends the parse at its header: with 6 bytes left and a
        // stated size of 10, those 6 bytes become the tail.
        if (!reader.has(size))
            return start;
        if (!visit(id, bytes.substr(reader.position(), size)))
            break;
        reader.skip(size);
    }
    // When fewer than four bytes remain, this is where those 1 to 3 bytes begin.
    return reader.position();
}

} // namespace

ExtraFieldList::ExtraFieldList(std::string_view bytes) {
    const std::size_t tail = forEachRecord(bytes, [&](std::uint16_t id, std::string_view data) {
        records_.push_back({id, std::string(data)});
        return true;
    });
    tail_ = std::string(bytes.substr(tail));
}

bool ExtraFieldList::holds(std::string_view bytes, std::uint16_t id) {
    bool found = false;
    forEachRecord(bytes, [&](std::uint16_t recordId, std::string_view) {
        // Returning false at the first match stops the walk there.
        found = recordId == id;
        return !found;
    });
    return found;
}

std::string *ExtraFieldList::find(std::uint16_t id) {
    auto hit = std::find_if(records_.begin(), records_.end(), [&](const Record &r) { return r.id == id; });
    return hit == records_.end() ? nullptr : &hit->data;
}

void ExtraFieldList::removeAll(std::uint16_t id) {
    std::erase_if(records_, [&](const Record &r) { return r.id == id; });
}

void ExtraFieldList::set(std::uint16_t id, std::string data, Place whereNew) {
    auto first = std::find_if(records_.begin(), records_.end(), [&](const Record &r) { return r.id == id; });
    if (first == records_.end()) {
        // With no record of this id yet, the new one goes at the front or the back, as whereNew
        // says.
        records_.insert(whereNew == Place::front ? records_.begin() : records_.end(), {id, std::move(data)});
        return;
    }
    first->data = std::move(data);
    // Later duplicates are dropped, so one record with this id remains, at the first one's place.
    records_.erase(
        std::remove_if(std::next(first), records_.end(), [&](const Record &r) { return r.id == id; }),
        records_.end());
}

std::string ExtraFieldList::bytes() const {
    std::vector<std::byte> out;
    ByteWriter writer(out);
    for (const Record &r : records_) {
        writer.u16le(r.id);
        writer.u16le(static_cast<std::uint16_t>(r.data.size()));
        writer.bytes(r.data);
    }
    // The tail comes after every record, so an unedited list writes back the bytes it was read
    // from.
    writer.bytes(tail_);
    return std::string(reinterpret_cast<const char *>(out.data()), out.size());
}

} // namespace quillon::zip
