/*
 * Copies value bytes and names into result objects and tears those objects down from the inside
 * out. A failed allocation returns false for a value block but throws for arrays and names.
 * Releasing leaves containers empty, so a repeated release finds nothing to free.
 */
#include "parser/RecordList.h"

#include <cstdlib>

bool SetFieldValue(RecordField& field, const unsigned char* bytes, std::size_t size) {
    // Filled before the old block is freed, so a failure leaves the field unchanged.
    auto* block = static_cast<unsigned char*>(std::malloc(size + 1));
    if (block == nullptr) return false;
    if (size != 0) std::memcpy(block, bytes, size);
    block[size] = 0;
    std::free(field.data);
    field.data = block;
    field.length = static_cast<std::int32_t>(size);
    return true;
}

void AppendField(DeletedRecord& record, FieldPtr field) {
    AppendPointer(record.fields, field.get());
    // Let go only after the append: if growing the array throws, the FieldPtr still frees the
    // field.
    field.release();
}

void AssignNarrowString(NarrowString& target, std::string_view text) {
    ClearNarrowString(target);
    char* chars = target.storage.inlineChars;
    if (text.size() > NarrowString::kInlineCapacity) {
        chars = static_cast<char*>(::operator new(text.size() + 1));
        target.storage.heapChars = chars;
        // Excludes the zero byte: 16 characters take 17 bytes and set 16, which tells
        // ClearNarrowString to release the block.
        target.capacity = text.size();
    }
    if (!text.empty()) std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    target.length = text.size();
}

void ClearNarrowString(NarrowString& target) {
    if (target.capacity > NarrowString::kInlineCapacity)
        ::operator delete(target.storage.heapChars);
    target.storage = NarrowString::Storage{};
    target.length = 0;
    target.capacity = NarrowString::kInlineCapacity;
}

void FreeRecordFields(DeletedRecord* record) {
    if (record == nullptr) return;
    for (RecordField* field : record->fields) {
        if (field == nullptr) continue;
        if (field->data != nullptr) {
            std::free(field->data);
            field->data = nullptr;
        }
        delete field;
    }
    ReleasePointerArray(record->fields);
}

void FreeRecordList(DeletedRecordList* list) {
    if (list == nullptr) return;
    for (DeletedRecord* record : list->records) {
        if (record == nullptr) continue;
        // Must precede the delete, as it reads the record's field array.
        FreeRecordFields(record);
        delete record;
    }
    ClearNarrowString(list->tableName);
    ReleasePointerArray(list->records);
}
