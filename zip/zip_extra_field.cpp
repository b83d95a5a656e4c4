#include "zip/zip_extra_field.h"

#include "frame/byte_reader.h"
#include "frame/byte_writer.h"

#include <algorithm>

namespace quillon::zip {

ExtraFieldList::ExtraFieldList(std::string_view bytes) {
    ByteReader reader(asBytes(bytes));
    while (reader.has(4)) {
        const std::size_t start = reader.position();
        const std::uint16_t id = reader.u16le();
        const std::uint16_t size = reader.u16le();
        if (!reader.has(size)) {
            reader.seek(start); // the record runs past the field: from its header on, the tail
            break;
        }
        records_.push_back({id, std::string(bytes.substr(reader.position(), size))});
        reader.skip(size);
    }
    tail_ = std::string(bytes.substr(reader.position()));
}

bool ExtraFieldList::holds(std::string_view bytes, std::uint16_t id) {
    ByteReader reader(asBytes(bytes));
    while (reader.has(4)) {
        const std::uint16_t found = reader.u16le();
        const std::uint16_t size = reader.u16le();
        if (!reader.has(size))
            return false; // the rest is the tail
        if (found == id)
            return true;
        reader.skip(size);
    }
    return false;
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
        records_.insert(whereNew == Place::front ? records_.begin() : records_.end(), {id, std::move(data)});
        return;
    }
    first->data = std::move(data);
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
    writer.bytes(tail_);
    return std::string(reinterpret_cast<const char *>(out.data()), out.size());
}

} // namespace quillon::zip
