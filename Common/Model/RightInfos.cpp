/*
 * Builds the rights catalogue of a data class and answers what a set of rights amounts to. Init
 * appends the built-in rows, then the additional ones, and finally puts the "Full" group on top
 * with the union of all rows. GetEffectiveRight resolves groups by looking up their rows, while
 * MaximumRights reads just the first row and so depends on Init's ordering.
 */
#include "Common/Model/RightInfos.h"

#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Model/ClassDefinition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TRightInfo, TObject);
QZ_DEFINE_CLASSINFO(TRightInfos, TInterfacedObject);

void TRightInfo::Describe(ClassBuilder<TRightInfo>& b) {
    b.Prop("Label", &TRightInfo::Label, &TRightInfo::SetLabel);
    b.Prop("Right", &TRightInfo::Right, &TRightInfo::SetRight);
    b.Prop("Effective", &TRightInfo::Effective, &TRightInfo::SetEffective);
}

void TRightInfos::Init(IDataClass* ADataClass) {
    // Without a class nothing is added, not even the "Full" row that MaximumRights requires.
    if (!ADataClass) return;
    TClassDefinition* definition = ADataClass->GetDefinition();
    Init(ADataClass->GetName(), ADataClass->GetLabel(), ADataClass->IsDocumentClass(),
         definition ? definition->GetRightsAdditional() : nullptr);
}

void TRightInfos::Init(const String& AName, const String& ALabel, bool AIsDocumentClass,
                       const TRightInfos* AAdditional) {
    // An empty set makes Add use the row's own code as its effective set. An ordinary document
    // class gets five general rows and seven file rows here, then "Full" on top: 13 in all if
    // there are no additional rights.
    const TRights none;
    if (AName == u"SYS$CLASS") Add(u"Create " + ALabel, TRights::Create, none);
    Add(u"Change " + ALabel, TRights::Change, none);
    Add(u"Delete " + ALabel, TRights::Delete, none);
    if (AName == u"SYS$APP")
        Add(u"Execute", TRights::Execute, none);
    else if (AName == u"SYS$GRANTEE")
        Add(u"Execute SQL/DDL", TRights::Sql, none);
    else
        Add(u"Finalize " + ALabel, TRights::Finalize, none);
    Add(u"Manage rights", TRights::Manage, none);
    Add(u"Manage ownership", TRights::Ownership, none);
    if (AName == u"SYS$GRANTEE") {
        Add(u"Manage storages", TRights::StorageManage, none);
        Add(u"Manage paswords", TRights::Password, none);
    }
    if (AIsDocumentClass && AName != u"SYS$APP") {
        Add(u"File Change (Check in/out)", TRights::FileChange, none);
        Add(u"File Access", TRights::FileAccess, none);
        Add(u"File Create", TRights::FileCreate, none);
        Add(u"File Delete", TRights::FileDelete, none);
        Add(u"File Export", TRights::FileExport, none);
        Add(u"File Import", TRights::FileImport, none);
        Add(u"File Print", TRights::FilePrint, none);
    }
    // Count() is read again on each pass, so appending this catalogue to itself would never end;
    // the comparison with this prevents that.
    if (AAdditional && AAdditional != this) {
        for (std::int32_t i = 0; i < AAdditional->Count(); ++i) {
            const TRightInfo* row = AAdditional->Get(i);
            Add(row->Label(), row->Right(), row->EffectiveRights());
        }
    }
    // Must come last: FullRights() is evaluated before the insertion and covers the rows present
    // at that moment. A row added later is not part of the "Full" set.
    Insert(0, u"Full rights", TRights::Full, FullRights());
}

TRightInfo* TRightInfos::Add(const String& ALabel, const String& ARight,
                             const TRights& AEffective) {
    const TRights effective = AEffective.IsClear() ? TRights(ARight) : AEffective;
    auto row = Make<TRightInfo>(this, ALabel, ARight, effective);
    // The pointer is taken first because the move into the list leaves row empty.
    TRightInfo* added = row.get();
    fList.Add(std::move(row));
    return added;
}

TRightInfo* TRightInfos::Insert(std::int32_t AIndex, const String& ALabel, const String& ARight,
                                const TRights& AEffective) {
    auto row = Make<TRightInfo>(this, ALabel, ARight, AEffective);
    // Ownership is released only after the insertion, so the row is still freed if Insert throws.
    // Unlike Add, an empty effective set is kept empty.
    fList.Insert(AIndex, row.get());
    return row.release();  // the list owns it now
}

TRights TRightInfos::FullRights() const {
    TRights out;
    for (const TRightInfo* row : fList) out = out + row->EffectiveRights();
    return out;
}

namespace {

// Expands the groups of rights; `open` holds the groups being expanded, so a catalogue whose
// groups lead back to themselves ends instead of recursing without bound.
TRights Expand(const TRightInfos& infos, const TRights& rights, std::vector<String>& open) {
    TRights out;
    for (const String& code : rights.ToArray()) {
        // Single rights, and groups the catalogue has no row for, get a null row and pass through
        // unchanged.
        const TRightInfo* row = TRights::IsRightsGroup(code) ? infos.GetByRight(code) : nullptr;
        bool reentered = false;
        for (const String& g : open) reentered = reentered || g == code;
        if (row && !reentered) {
            // `open` is a stack of the current path, so a group may be expanded again in a sibling
            // branch. If G1 holds A and G2, and G2 holds B and G1, then expanding G1 yields A, B
            // and the name G1, because G1 is still open when G2 leads back to it.
            open.push_back(code);
            out = out + Expand(infos, row->EffectiveRights(), open);
            open.pop_back();
        } else {
            out = out + StringView(code);
        }
    }
    return out;
}

}  // namespace

TRights TRightInfos::GetEffectiveRight(const TRights& ARights) const {
    if (ARights.IsClear()) return TRights();
    std::vector<String> open;
    return Expand(*this, ARights, open);
}

// Rows inserted above "Full" would break this check, and so would an empty catalogue.
TRights TRightInfos::MaximumRights() const {
    if (Count() == 0 || Get(0)->Right() != TRights::Full)
        AssertFailed(u"Full right group must be first in AvailableRights list.",
                     "Common\\Common.Security", 736);
    return Get(0)->EffectiveRights();
}

// With several rows of one code the topmost wins, so after a second Init the newer "Full" row is
// the one found.
TRightInfo* TRightInfos::GetByRight(StringView ARight) const {
    return fList.Find([ARight](TRightInfo* row) { return row->Right() == ARight; });
}

void TRightInfos::Assign(const TRightInfos* ASource) {
    if (ASource == this) return;  // clearing first would lose the rows to copy
    Clear();
    if (!ASource) return;
    for (std::int32_t i = 0; i < ASource->Count(); ++i) {
        const TRightInfo* row = ASource->Get(i);
        // Going through Add makes this catalogue the owner named in each copy. A source row with
        // an empty effective set comes out standing for its own code.
        Add(row->Label(), row->Right(), TRights(row->Effective()));
    }
}

// The row starts blank and is filled through its published setters. Add's fallback to the row's
// own code does not apply here, so a row read without an effective text keeps an empty set.
TObject* TRightInfos::_Add() {
    // Rows read from a text know no catalogue, as the system's reader makes them.
    auto row = Make<TRightInfo>();
    TRightInfo* added = row.get();
    fList.Add(std::move(row));
    return added;
}

}  // namespace qz
