// An extra field (of a local or central header) as a list of records: id (u16), size (u16), data.
// Read once, edited as a list, written once. Bytes at the end that form no whole record (a record
// whose size runs past the field, or fewer than four bytes) are kept as an opaque tail, so that
// writing an unedited list gives back the bytes it was read from, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::zip {

class ExtraFieldList {
  public:
    explicit ExtraFieldList(std::string_view bytes);
    // Whether a field holds a record with this id, as the list would take it apart.
    static bool holds(std::string_view bytes, std::uint16_t id);

    // The data of the first record with this id, or null.
    std::string *find(std::uint16_t id);
    // Removes every record with this id.
    void removeAll(std::uint16_t id);
    // Gives the first record with this id the data and removes the later ones; where none had the
    // id, a new record goes in front of the others or behind them.
    enum class Place { front, back };
    void set(std::uint16_t id, std::string data, Place whereNew);

    // The field as written: its records in order, then the tail.
    std::string bytes() const;

  private:
    struct Record {
        std::uint16_t id;
        std::string data;
    };
    std::vector<Record> records_;
    std::string tail_;
};

} // namespace quillon::zip
