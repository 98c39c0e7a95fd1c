// Filling and releasing the result objects of include/DeletedRecord.h. Value blocks are malloc
// blocks released with free; RecordField, DeletedRecord and DeletedRecordList objects are made
// with new and released with delete; the pointer arrays and heap name blocks belong to their
// containers. The two kinds are never mixed.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "DeletedRecord.h"

// Appends `item` at the end of `array`, which owns the pointer from then on.
template <class T>
void AppendPointer(PointerArray<T>& array, T* item) {
    if (array.last == array.limit) {
        const std::size_t count = array.size();
        const std::size_t grown = count == 0 ? 4 : count * 2;
        auto** storage = static_cast<T**>(::operator new(grown * sizeof(T*)));
        if (count != 0) std::memcpy(storage, array.first, count * sizeof(T*));
        ::operator delete(array.first);
        array.first = storage;
        array.last = storage + count;
        array.limit = storage + grown;
    }
    *array.last++ = item;
}

// Releases the pointer array itself (not what it points to) and leaves it empty.
template <class T>
void ReleasePointerArray(PointerArray<T>& array) {
    ::operator delete(array.first);
    array.first = array.last = array.limit = nullptr;
}

// Owner of a field under construction: its value block with free, the field with delete.
struct FieldDeleter {
    void operator()(RecordField* field) const {
        std::free(field->data);
        delete field;
    }
};
using FieldPtr = std::unique_ptr<RecordField, FieldDeleter>;

// Gives `field` a value block holding the `size` bytes at `bytes` and a zero byte. The field
// stays empty (and the answer is false) when no block can be had.
bool SetFieldValue(RecordField& field, const unsigned char* bytes, std::size_t size);

// Appends `field` to `record`, which owns it from then on.
void AppendField(DeletedRecord& record, FieldPtr field);

// Replaces the text; at most 15 characters stay inline, longer texts move to a heap block.
void AssignNarrowString(NarrowString& target, std::string_view text);
// Empties the text and returns it to inline storage (capacity 15), releasing any heap block.
void ClearNarrowString(NarrowString& target);

// Releases every field of `record` (value block with free, field with delete) and the field
// array; the record object itself stays for the caller to delete.
void FreeRecordFields(DeletedRecord* record);

// Releases every record of `list` with its fields, empties the name and releases the record
// array; the list object itself stays for its owner to delete.
void FreeRecordList(DeletedRecordList* list);

// Owner of a record under construction: FreeRecordFields, then delete.
struct RecordDeleter {
    void operator()(DeletedRecord* record) const {
        FreeRecordFields(record);
        delete record;
    }
};
using RecordPtr = std::unique_ptr<DeletedRecord, RecordDeleter>;

// Owner of a DeletedRecordList: FreeRecordList, then delete.
struct RecordListDeleter {
    void operator()(DeletedRecordList* list) const {
        FreeRecordList(list);
        delete list;
    }
};
using RecordListPtr = std::unique_ptr<DeletedRecordList, RecordListDeleter>;
