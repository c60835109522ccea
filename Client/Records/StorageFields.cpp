/*
 * Builds the field definitions of storage records from a file and refuses a file that lacks a
 * needed field. The class-storage list starts as such a checked copy, gets its extra fields
 * appended, and is only then moved into a static pointer that later calls return. The raw pointer
 * handed out stays owned by that static, so it dangles once the list is freed. Nothing here locks
 * the pointer.
 */
#include "Client/Records/StorageFields.h"

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"

namespace qz {

namespace {

// The fields storages read and write by name.
const char16_t* const kRequired[] = {
    u"ID",       u"NAME",   u"LABEL",  u"DESCRIPTION", u"TYP",      u"OPT",
    u"READONLY", u"REPLG",  u"APS",    u"APE",         u"DSDRIVER", u"DSNAME",
    u"DSHOST",   u"DSUSER", u"DSPWD",  u"DSCHARSET",   u"DSUTC",    u"FSDRIVER",
    u"FSNAME",   u"FSHOST", u"FSUSER", u"FSPWD"};

// Returned by reference so that callers can fill and reset the one static pointer.
std::unique_ptr<TClassFields>& Shared() {
    static std::unique_ptr<TClassFields> fields;
    return fields;
}

TClassField* AddAttachmentField(TClassFields& AFields, const char16_t* AName,
                                const char16_t* ALabel, TFieldKind AKind, const Variant& ADefault,
                                std::int32_t ASize, bool AMust, TFieldVisibility AVisibility) {
    TClassField* field = AFields.Add(AName, String(), ALabel, AKind, dtFixString, ADefault, ASize,
                                     0, AMust, false, -1, AVisibility, String(), false, String());
    field->CalcDefaultFieldAttributes();
    return field;
}

}  // namespace

std::unique_ptr<TClassFields> ReadStorageFields() {
    auto fields = std::make_unique<TClassFields>(String(u"SYS$STORAGE"));
    const String file = Environment().ApplicationDir() + kStorageFieldsFile;
    fields->LoadFromFile(file);
    // The first missing name in the order of kRequired is reported: a file without DSNAME and
    // FSHOST raises for DSNAME. The partly checked list is freed by the throw.
    for (const char16_t* name : kRequired)
        if (fields->IndexOfName(name) < 0)
            throw EClientError(u"TDataClassStorages", u"Create", -1, esError,
                               u"The definition file %s has no field %s", {file, String(name)});
    return fields;
}

TClassFields* ClassStorageFields() {
    std::unique_ptr<TClassFields>& shared = Shared();
    if (shared) return shared.get();
    // Built in a local pointer: if reading or adding throws, the shared one stays empty and the
    // next call starts again.
    std::unique_ptr<TClassFields> fields = ReadStorageFields();
    AddAttachmentField(*fields, u"CLS", u"", TFieldKind::Data, Variant(), 32, true, {});
    TClassField* state =
        AddAttachmentField(*fields, u"STATE", u"Status", TFieldKind::StaticLookUp,
                           Variant(String(u"-")), 1, true, {TFieldVisibilityFlag::inAttribute});
    // The values are one character long to fit STATE's size of 1, and "-" is also the field's
    // default, so a new record starts as unverified.
    const struct {
        const char16_t* value;
        const char16_t* label;
    } items[] = {{u"-", u"Structure is unverified"},
                 {u"V", u"Structure is valid"},
                 {u"O", u"Structure is mismatched, but operational"},
                 {u"I", u"Structure is invalid"}};
    for (const auto& item : items) {
        auto* added = state->GetStaticLookUp()->GetValues()->Add();
        added->SetValue(Variant(String(item.value)));
        added->SetLabel(item.label);
    }
    AddAttachmentField(*fields, u"VERIFY", u"Verify", TFieldKind::Data, Variant(), 512, false,
                       {TFieldVisibilityFlag::inAttribute});
    AddAttachmentField(*fields, u"ACTV", u"", TFieldKind::Data, Variant(String(u"T")), 1, true, {});
    shared = std::move(fields);
    return shared.get();
}

void FreeClassStorageFields() {
    Shared().reset();
}

}  // namespace qz
