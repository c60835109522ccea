// Records and record lists written to and read from streams in the four record forms
// (RecordStreamFormat.md). Used by TRecord and TRecords through their SaveToStream and
// LoadFromStream.
#pragma once

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/ClassField.h"

namespace qz {

class TRecord;
class TRecords;
class TStream;

// The list protocol with nothing in it: the root object of list documents, through which the
// JSON reader takes a document that starts with "[" as an empty list.
class TDummySerialization : public TInterfacedObject, public IListSerialization {
  public:
    TObject* _Add() override { return nullptr; }
    TObject* _Items(std::int32_t) override { return nullptr; }
    std::int32_t _Count() override { return 0; }
    void _Clear() override {}
    bool _IsSimpleList() override { return true; }
};

void SaveRecordsToStream(TRecords& ARecords, TStream& AStream, TDataSerializationFormat AFormat,
                         bool AMeta, TClassFieldAttributes AFilter);
void LoadRecordsFromStream(TRecords& ARecords, TStream& AStream, TDataSerializationFormat AFormat);
void SaveRecordToStream(TRecord& ARecord, TStream& AStream, TDataSerializationFormat AFormat,
                        bool AMeta, TClassFieldAttributes AFilter);
void LoadRecordFromStream(TRecord& ARecord, TStream& AStream, TDataSerializationFormat AFormat);

}  // namespace qz
