/*
 * Exposes a record's remarks to scripts through two class descriptions, one for a single remark
 * and one for the list. Their callbacks forward to the native objects. NotesOf supplies the list
 * on which the add, index and delete callbacks then work, and the remarks these hand out can be
 * saved or deleted through the first description.
 */
#include "Client/Scripting/NotesJS.h"

#include "Client/Documents/Remarks.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataRecord.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

void TRemarkJS::DescribeScript(TClassTemplateT<TRemark>& c) {
    // Throwing in place of returning an object makes a script's `new` fail with a message that
    // names the supported way.
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TRemark> {
        throw Exception(
            u"Cannot create Remark on its own. Use record.remarks.add(\"remark text\") instead.");
    });
    // The empty braces after each getter stand where a setter would go, so these properties are
    // read-only.
    c.AddProperty<Ref<IGrantee>>(
         u"creator", [](Tv8Context*, TRemark* r) { return r->GetCreator(); }, {},
         u"readonly creator: Grantee")
        .AddProperty<String>(
            u"text", [](Tv8Context*, TRemark* r) { return r->GetRemarkAsText(); }, {},
            u"readonly text: string")
        .AddProperty<TDateTime>(
            u"remarkDate", [](Tv8Context*, TRemark* r) { return TDateTime(r->GetRemarkDate()); },
            {}, u"readonly remarkDate: Date")
        .Function(
            u"save", +[](Tv8Context*, TRemark* r) { r->Save(); }, u"save(): void")
        .Function(
            u"delete", +[](Tv8Context*, TRemark* r) { r->Delete(); }, u"delete(): void");
}

Ref<TRemarks> TRemarksJS::NotesOf(Tv8Context*, TDataRecord* ARecord) {
    // The record's own list, read once; a record without one (a memory class) gets an empty
    // list of its own that never asks the server.
    Ref<TRemarks> list(dynamic_cast<TRemarks*>(ARecord->GetRemarks()));
    // The cast gives null both for a missing list and for one of another type. Each such call
    // makes a new list, so object identity does not hold between calls.
    if (!list) return Make<TRemarks>(ARecord->SessionHandle(), nullptr);
    list->Open();
    return list;
}

void TRemarksJS::DescribeScript(TClassTemplateT<TRemarks>& c) {
    c.NewWith<>([](Tv8Context*, const String&, Tv8Handle) -> Ref<TRemarks> {
        throw Exception(u"Cannot create Remarks on its own. Use record.remarks instead.");
    });
    c.Function(
         u"add",
         +[](Tv8Context*, TRemarks* AList, const String& AText) {
             // The text is set before Save so that the saved remark carries it. If Save throws,
             // the script gets the exception and no remark.
             Ref<TRemark> remark = AList->AddRemark();
             remark->SetRemarkAsText(AText);
             remark->Save();
             return remark;
         },
         u"add(text: string): Note")
        .IndexedProperty<Variant>(
            [](Tv8Context*, TRemarks* AList, std::int32_t AIndex) -> Variant {
                // With three remarks, indexes 0 to 2 give a remark, while -1 and 3 give an empty
                // value instead of an error.
                if (AIndex < 0 || AIndex >= AList->Count()) return Variant();
                return Variant(Ref<TRemark>(AList->Remark(AIndex)));
            },
            {}, [](Tv8Context*, TRemarks* AList) { return AList->Count(); },
            [](Tv8Context*, TRemarks* AList, std::int32_t AIndex) {
                // Deleting at an index outside the list does nothing and raises no error.
                if (AIndex >= 0 && AIndex < AList->Count()) AList->Delete(AIndex);
            },
            u"[Symbol.iterator](): Iterator<Note>");
    c.TypeDefine(u"readonly length: number");
}

}  // namespace qz
