// Hand-made page buffers and a page parser that owns its result list, for the byte-level tests
// of the searches and record decoders. Pages are exactly `pageSize` bytes long, so that the
// sanitizer build catches any read past the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "DeletedRecord.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"

using Bytes = std::vector<unsigned char>;

// "0E 05 04" -> the three bytes; blanks are ignored.
inline Bytes HexBytes(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (nibble < 0) continue;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Writes `bytes` into `page` from `offset` on; the page must be large enough.
inline void Put(Bytes& page, std::size_t offset, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) page.at(offset + i) = bytes[i];
}

// A zero-filled page of `size` bytes with `bytes` at `offset`.
inline Bytes PageWith(int size, std::size_t offset, const Bytes& bytes) {
    Bytes page(static_cast<std::size_t>(size), 0);
    Put(page, offset, bytes);
    return page;
}

// A field as the host reads it, in hex: "2A", "61 62 63 64"; "" for an empty field (data null,
// length 0). A field that breaks the block rules (data without its trailing zero byte, a
// length without data, data with length 0) reads as "malformed".
inline std::string FieldHex(const RecordField* field) {
    if (field == nullptr) return "null entry";
    if (field->data == nullptr) return field->length == 0 ? "" : "malformed";
    if (field->length <= 0 || field->data[field->length] != 0) return "malformed";
    std::string hex;
    for (std::int32_t i = 0; i < field->length; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", field->data[i]);
        if (!hex.empty()) hex += ' ';
        hex += two;
    }
    return hex;
}

inline std::vector<std::string> FieldsHex(const DeletedRecord& record) {
    std::vector<std::string> fields;
    for (const RecordField* field : record.fields) fields.push_back(FieldHex(field));
    return fields;
}

// The hex form of a text, to compare with FieldHex: "hello" -> "68 65 6C 6C 6F".
inline std::string HexOf(const std::string& text) {
    RecordField field;
    Bytes bytes = TextBytes(text);
    bytes.push_back(0);
    field.data = bytes.data();
    field.length = static_cast<std::int32_t>(text.size());
    return text.empty() ? "" : FieldHex(&field);
}

// A page parser with its own result list, a page size and a column model set directly.
class TestParser : public CPagePaser {
public:
    explicit TestParser(int size, std::vector<std::string> types = {}, std::wstring path = L"")
        : CPagePaser(std::move(path), nullptr, nullptr) {
        recordList = list_.get();
        pageSize = size;
        columnTypes = std::move(types);
    }

    std::size_t RecordCount() const { return list_->records.size(); }
    const DeletedRecord& Record(std::size_t index) const { return *list_->records[index]; }
    // Fields of every appended record, in append order.
    std::vector<std::vector<std::string>> AllFields() const {
        std::vector<std::vector<std::string>> all;
        for (const DeletedRecord* record : list_->records) all.push_back(FieldsHex(*record));
        return all;
    }

private:
    RecordListPtr list_{new DeletedRecordList()};
};
