/*
 * Keeps the parts of a class definition consistent while it is created, read, copied, renamed and
 * marked. The constructor makes the field list, the indices, the SQL texts and both rights
 * catalogues, and later calls fill those same objects, so the pointers the getters hand out hold
 * for the life of the definition. Setters ignore an equal value and report a change through
 * SetIsModified, which is silent during loading. Loading and saving without an explicit flag set
 * choose the XML flags here and leave the work to the base class.
 */
#include "Common/Model/ClassDefinition.h"

#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassDefinition, TQzPersistent);

namespace {

// The first occurrence of AOld in AText, compared ignoring case, replaced by ANew.
String ReplaceFirstText(const String& AText, const String& AOld, const String& ANew) {
    // An empty AOld would match at position 0 and put ANew in front of the text, so it is turned
    // away before the search.
    if (AOld.empty() || AOld.size() > AText.size()) return AText;
    for (std::size_t i = 0; i + AOld.size() <= AText.size(); ++i) {
        if (SameText(StringView(AText).substr(i, AOld.size()), AOld))
            return AText.substr(0, i) + ANew + AText.substr(i + AOld.size());
    }
    return AText;
}

// Drops the marker wherever it stands, not only at the start, and compares it with case:
// "SYS$DATA" gives "DATA", "sys$DATA" stays as it is.
String WithoutSys(const String& AName) {
    String out;
    const StringView marker = u"SYS$";
    for (std::size_t i = 0; i < AName.size();) {
        if (StringView(AName).substr(i, marker.size()) == marker) {
            i += marker.size();
        } else {
            out += AName[i++];
        }
    }
    return out;
}

}  // namespace

TClassDefinition::TClassDefinition()
    : fFields(Make<TClassFields>(static_cast<TObject*>(this))),
      fIndices(Make<TClassIndices>(this)),
      fSQL(Make<TClassDefinitionSQLs>(this)),
      fRights(Make<TRightInfos>()),
      fRightsAdditional(Make<TRightInfos>()) {}

// Lets the parts go while the definition they hold as parent still has its members. The order is
// explicit: the fields go before the indices, which plain member destruction would do the other
// way round.
TClassDefinition::~TClassDefinition() {
    fRights.reset();
    fRightsAdditional.reset();
    fSQL.reset();
    fFields.reset();
    fIndices.reset();
}

// The lists, SQL texts and catalogues are published with a getter alone, so no property can put
// another object in their place.
void TClassDefinition::Describe(ClassBuilder<TClassDefinition>& b) {
    using T = TClassDefinition;
    b.Prop("category", &T::GetCategory, &T::SetCategory);
    b.Prop("name", &T::GetName, &T::SetName);
    b.Prop("jsName", &T::GetJavaScriptName, &T::SetJavaScriptName);
    b.Prop("fields", &T::GetFields);
    b.Prop("indices", &T::GetIndices);
    b.Prop("sql", &T::GetSQL);
    b.Prop("accessMonitoringPeriod", &T::GetAccessMonitoringPeriod, &T::SetAccessMonitoringPeriod)
        .Default(0);
    b.Prop("rights", &T::GetRights);
    b.Prop("rightsAdditional", &T::GetRightsAdditional);
    b.Prop("editorApp", &T::GetEditorApp, &T::SetEditorApp);
    b.Prop("searchApp", &T::GetSearchApp, &T::SetSearchApp);
    b.Prop("logClass", &T::GetLogClass, &T::SetLogClass);
}

void TClassDefinition::Assign(const TPersistent* ASource) {
    auto* src = dynamic_cast<const TClassDefinition*>(ASource);
    if (!src) {
        TQzPersistent::Assign(ASource);
        return;
    }
    // Copying onto itself would have each part assign from itself.
    if (src == this) return;
    fName = src->fName;
    // The name is stored past SetName, so the field list has to be told here; fields without a
    // source of their own answer this class name.
    fFields->SetDataClass(fName);
    fCategory = src->fCategory;
    fJavaScriptName = src->fJavaScriptName;
    fFields->Assign(src->fFields.get());
    fIndices->Assign(src->fIndices.get());
    fSQL->Assign(src->fSQL.get());
    fRights->Assign(src->fRights.get());
    fRightsAdditional->Assign(src->fRightsAdditional.get());
    fAccessMonitoringPeriod = src->fAccessMonitoringPeriod;
    fEditorApp = src->fEditorApp;
    fSearchApp = src->fSearchApp;
    fLogClass = src->fLogClass;
}

void TClassDefinition::SetIsModified(bool AValue) {
    // Reading runs through the same setters as editing; without this return a definition would
    // count as modified as soon as it was read.
    if (IsLoading()) return;
    TQzPersistent::SetIsModified(AValue);
    if (AValue) return;
    fFields->SetIsModified(false);
    fIndices->SetIsModified(false);
}

void TClassDefinition::Clear() {
    // Emptied directly and not by SetName, which would rename the indices.
    fName.clear();
    fCategory.clear();
    fAccessMonitoringPeriod = 0;
    fSQL->Clear();
}

std::vector<TDataClassDependance> TClassDefinition::Dependences() const {
    std::vector<TDataClassDependance> out;
    for (TClassField* field : *fFields) {
        if (!field->IsLookup()) continue;
        // Not null here: for a field of the lookup kind GetLookUp makes the definition when there
        // is none yet.
        TClassFieldLookupDefinition* lookup = field->GetLookUp();
        TDataClassDependance d;
        // Only the exact text "master" makes a master-detail dependency; "list", "search" or an
        // empty type count as a plain lookup.
        d.Type = lookup->GetType() == u"master" ? MasterDetailDependency : LookupDependency;
        d.SrcField = field->GetName();
        d.RefClass = lookup->GetDataClass();
        d.RefField = lookup->GetKeyField();
        out.push_back(std::move(d));
    }
    return out;
}

void TClassDefinition::SetCategory(const String& AValue) {
    if (fCategory == AValue) return;
    fCategory = AValue;
    SetIsModified(true);
}

void TClassDefinition::SetName(const String& AValue) {
    if (fName == AValue) return;
    // Renaming "SYS$ORDER" to "BILL" looks for "IX_ORDER_" and puts "IX_BILL_" there, so
    // "IX_ORDER_DATE" becomes "IX_BILL_DATE"; an index without the old part keeps its name. During
    // reading the index names come from the text and must not be touched.
    if (!IsLoading()) {
        const String oldPart = u"IX_" + WithoutSys(fName) + u"_";
        const String newPart = u"IX_" + AValue + u"_";
        for (TClassIndex* index : *fIndices)
            index->SetName(ReplaceFirstText(index->GetName(), oldPart, newPart));
    }
    // Stored only after the loop, because the old index part is built from the previous name.
    fName = AValue;
    fFields->SetDataClass(AValue);
    SetIsModified(true);
}

void TClassDefinition::SetJavaScriptName(const String& AValue) {
    if (fJavaScriptName == AValue) return;
    fJavaScriptName = AValue;
    SetIsModified(true);
}

void TClassDefinition::SetAccessMonitoringPeriod(std::int32_t AValue) {
    if (fAccessMonitoringPeriod == AValue) return;
    fAccessMonitoringPeriod = AValue;
    SetIsModified(true);
}

void TClassDefinition::SetSearchApp(const String& AValue) {
    if (fSearchApp == AValue) return;
    fSearchApp = AValue;
    SetIsModified(true);
}

void TClassDefinition::SetEditorApp(const String& AValue) {
    if (fEditorApp == AValue) return;
    fEditorApp = AValue;
    SetIsModified(true);
}

void TClassDefinition::SetLogClass(const String& AValue) {
    if (fLogClass == AValue) return;
    fLogClass = AValue;
    SetIsModified(true);
}

void TClassDefinition::LoadFromFile(const String& AFileName) {
    TQzPersistent::LoadFromFile(AFileName, soReadXML);
}

void TClassDefinition::LoadFromStream(TStream& AStream) {
    TQzPersistent::LoadFromStream(AStream, soReadXML);
}

void TClassDefinition::SaveToFile(const String& AFileName) {
    TQzPersistent::SaveToFile(AFileName, soWriteXML);
}

void TClassDefinition::SaveToStream(TStream& AStream) {
    TQzPersistent::SaveToStream(AStream, soWriteXML);
}

void TClassDefinition::FromString(const String& AText) {
    TQzPersistent::FromString(AText, soWriteXML);
}

String TClassDefinition::ToString() {
    return TQzPersistent::ToString(soWriteXML);
}

}  // namespace qz
