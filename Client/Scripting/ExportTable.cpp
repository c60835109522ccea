/*
 * Holds the client's table of script classes and the routine that registers such a table with a
 * script engine. The table is two lists joined only by script name: the rows, which fix the class
 * indexes, and the member order, which fixes when each class is declared and where the global
 * functions go. ExportClasses first checks that the two lists agree, then adds the classes row by
 * row, then walks the member order to run their declaration blocks and link them to their bases.
 * It has to run before the engine has a context, since the classes become globals only of contexts
 * created later.
 */
#include "Client/Scripting/ExportTable.h"

#include <map>

#include "Client/Applications/Application.h"
#include "Client/Applications/Command.h"
#include "Client/Applications/UIAttribute.h"
#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Applications/UIManager.h"
#include "Client/Applications/UINavigation.h"
#include "Client/Applications/UIView.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/Generators.h"
#include "Client/Documents/Remarks.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/DataRecordsArray.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/LogChanges.h"
#include "Client/Scripting/AttributeClassesJS.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Client/Scripting/DocumentFilesJS.h"
#include "Client/Scripting/EnvJS.h"
#include "Client/Scripting/FileJS.h"
#include "Client/Scripting/GlobalFunctions.h"
#include "Client/Scripting/LibraryJS.h"
#include "Client/Scripting/LogGranteeRightClassesJS.h"
#include "Client/Scripting/ManagementJS.h"
#include "Client/Scripting/NotesJS.h"
#include "Client/Scripting/OSJS.h"
#include "Client/Scripting/ObjectLocalizationJS.h"
#include "Client/Scripting/PathJS.h"
#include "Client/Scripting/ProductObject.h"
#include "Client/Scripting/QueryItemsJS.h"
#include "Client/Scripting/QueryJS.h"
#include "Client/Scripting/QueryParameterJS.h"
#include "Client/Scripting/RecordClassesJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Client/Scripting/TimerJS.h"
#include "Client/Scripting/ZipJS.h"
#include "Client/Session/TransactionScopeJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Data.h"
#include "Common/Model/Filtering.h"
#include "Common/Model/Grouping.h"
#include "Common/Model/Parameter.h"
#include "Common/Model/Query.h"
#include "Common/Model/QueryParameter.h"
#include "Common/Model/Sorting.h"
#include "Common/Model/Summary.h"

namespace qz {

namespace {

// The conversion to String comes first because two plain character pointers cannot be joined with
// +. The name must not be null: the callers below pass a step only after comparing it with
// kGlobalFunctions, and a base only after testing it.
String Quoted(const char16_t* name) {
    return u"\"" + String(name) + u"\"";
}

}  // namespace

// Both lists are written by hand, so a new script class needs an entry in each: a row, and its
// script name in the member order somewhere after its base. A class missing from one of them is
// caught by the checks in ExportClasses when the table is registered, not when it is compiled.
const TExportTable& ExportTable() {
    // Built on the first call and kept for the rest of the run; the language makes that first
    // initialization happen once even with concurrent callers. The braces fill the fields in the
    // order TExportTable declares them: rows, member order, then the function that registers the
    // globals.
    static const TExportTable table{
        // Rows in class-table order: a class's index is its row.
        {
            ExportClass<TQuorvaneJS>(u"Quorvane"),
            ExportClass<TSessionJS>(u"Session"),
            ExportClass<TSessionContextJS>(u"SessionContext"),
            ExportClassWith<TGrantee, TGranteeJS>(u"__grantee", u"__record"),
            ExportClassWith<TGrantees, TGranteesJS>(u"__grantees", u"__records"),
            ExportClassWith<TRemark, TRemarkJS>(u"Note"),
            ExportClassWith<TRemarks, TRemarksJS>(u"Notes"),
            ExportClass<TDataClassJS>(u"__class"),
            ExportClass<TClassFieldJS>(u"__field"),
            ExportClass<TDataRowJS>(u"__record_row"),
            ExportClassWith<TData, TDataJS>(u"__record_data"),
            ExportClassWith<TDataRecord, TDataRecordJS>(u"__record"),
            ExportClassWith<TDataRecords, TDataRecordsJS>(u"__records"),
            ExportClassWith<TDataRecordsArray, TDataRecordsArrayJS>(u"__record_array"),
            ExportClass<TDataRecordFieldJS>(u"__record_field"),
            ExportClassWith<TLogChange, TLogChangeJS>(u"__log", u"__record"),
            ExportClassWith<TLogChanges, TLogChangesJS>(u"__logs", u"__records"),
            ExportClassWith<TUIAttributeValue, TUIAttributeValueJS>(u"AttributeValue"),
            ExportClassWith<TUIDesignPropertyValue, TUIDesignPropertyValueJS>(
                u"DesignPropertyValue", u"AttributeValue"),
            ExportClassWith<TUIAttributeValues, TUIAttributeValuesJS>(u"AttributeValues"),
            ExportClassWith<TUIAttribute, TUIAttributeJS>(u"Attribute"),
            ExportClassWith<TUIAttributePanel, TUIAttributePanelJS>(u"AttributePanel",
                                                                    u"Attribute"),
            ExportClassWith<TUIAttributeHorizontalSplit, TUIAttributeHorizontalSplitJS>(
                u"AttributeHorizontalSplit", u"Attribute"),
            ExportClassWith<TUIAttributeSheet, TUIAttributeSheetJS>(u"AttributeSheet",
                                                                    u"Attribute"),
            ExportClassWith<TUIAttributeSpace, TUIAttributeSpaceJS>(u"AttributeSpace",
                                                                    u"Attribute"),
            ExportClassWith<TUIAttributeButton, TUIAttributeButtonJS>(u"AttributeButton",
                                                                      u"Attribute"),
            ExportClassWith<TUIAttributeImage, TUIAttributeImageJS>(u"AttributeImage",
                                                                    u"Attribute"),
            ExportClassWith<TUIAttributes, TUIAttributesJS>(u"Attributes"),
            ExportClassWith<TUIAttributeCommand, TUIAttributeCommandJS>(u"AttributeCommand"),
            ExportClassWith<TDocumentFile, TDocumentFileJS>(u"DocumentFile"),
            ExportClassWith<TDocumentFiles, TDocumentFilesJS>(u"DocumentFiles"),
            ExportClass<TTransactionScopeJS>(u"TransactionScope"),
            ExportClassWith<TQuery, TQueryJS>(u"__query"),
            ExportClassWith<TQueryParameter, TQueryParameterJS>(u"QueryParameter"),
            ExportClassWith<TParameter, TParameterJS>(u"Parameter"),
            ExportClassWith<TSortingItem, TSortingJS>(u"Sorting"),
            ExportClassWith<TGroupingItem, TGroupingJS>(u"Grouping"),
            ExportClassWith<TSummaryItem, TSummaryJS>(u"Summary"),
            ExportClassWith<TFiltering, TFilterJS>(u"Filter"),
            ExportClass<TApplication>(u"__app", u"__record"),
            ExportClass<TApplications>(u"__apps", u"__records"),
            ExportClass<TApplicationArguments>(u"AppArguments"),
            ExportClass<TCommand>(u"Command"),
            ExportClass<TLibraryJS>(u"Library"),
            ExportClass<TLibraryMethodJS>(u"LibraryMethod"),
            ExportClass<TUIManager>(u"UI"),
            ExportClass<TUISession>(u"UISession"),
            ExportClass<TUINavigation>(u"UINavigation"),
            ExportClass<TUINavigationNode>(u"UINavigationNode"),
            ExportClass<TUINavigationNodes>(u"UINavigationNodes"),
            ExportClass<TUIToolbar>(u"UIToolbar"),
            ExportClass<TUIMainMenu>(u"UIMainMenu"),
            ExportClass<TUIMessages>(u"UIMessages"),
            ExportClass<TUIStatusBar>(u"UIStatus"),
            ExportClass<TUIView>(u"__View"),
            ExportClass<TUITopmostView>(u"__TopmostView", u"__View"),
            ExportClass<TUIMargins>(u"Margins"),
            ExportClass<TUIFont>(u"Font"),
            ExportClass<TUIFontStyle>(u"FontStyle"),
            ExportClass<TOSJS>(u"OS"),
            ExportClass<TEnvJS>(u"Environment"),
            ExportClass<TLocalStorageJS>(u"LocalStorage"),
            ExportClass<TSessionStorageJS>(u"SessionStorage"),
            ExportClass<TPathJS>(u"__path"),
            ExportClass<TFileJS>(u"__file"),
            ExportClass<TZipJS>(u"Zip"),
            ExportClass<TManagementJS>(u"Management"),
            ExportClassWith<TDataClassStorages, TStoragesJS>(u"Storages"),
            ExportClassWith<TDataClassStorage, TStorageJS>(u"Storage"),
            ExportClassWith<TDataStorage, TDataStorageJS>(u"DataStorage"),
            ExportClassWith<TFileStorage, TFileStorageJS>(u"FileStorage"),
            ExportClass<TTimerJS>(u"Timer"),
            ExportClassWith<TSystemGenerator, TGeneratorJS>(u"Generator"),
            ExportClassWith<TSystemGenerators, TGeneratorsJS>(u"Generators"),
            ExportClass<TRightJS>(u"Right"),
            ExportClass<TDataRecordRightJS>(u"__recordRight"),
            ExportClass<TObjectLocalizationJS>(u"ObjectLocalization"),
        },
        // The member order over the same rows, the global functions between TransactionScope
        // and __query.
        {
            u"Quorvane",
            u"Session",
            u"SessionContext",
            u"OS",
            u"__path",
            u"__file",
            u"Zip",
            u"Environment",
            u"LocalStorage",
            u"SessionStorage",
            u"Management",
            u"Storages",
            u"Generator",
            u"Generators",
            u"Storage",
            u"DataStorage",
            u"FileStorage",
            u"Timer",
            u"Library",
            u"LibraryMethod",
            u"Note",
            u"Notes",
            u"__record_field",
            u"__record_row",
            u"__record_data",
            u"__record",
            u"__records",
            u"__record_array",
            u"__log",
            u"__logs",
            u"__grantee",
            u"__grantees",
            u"AttributeValue",
            u"DesignPropertyValue",
            u"AttributeValues",
            u"Attribute",
            u"AttributePanel",
            u"AttributeHorizontalSplit",
            u"AttributeSheet",
            u"AttributeSpace",
            u"AttributeButton",
            u"AttributeImage",
            u"AttributeCommand",
            u"Attributes",
            u"DocumentFile",
            u"DocumentFiles",
            u"__class",
            u"__field",
            u"TransactionScope",
            kGlobalFunctions,
            u"__query",
            u"Parameter",
            u"QueryParameter",
            u"Sorting",
            u"Grouping",
            u"Summary",
            u"Filter",
            u"__app",
            u"__apps",
            u"Command",
            u"AppArguments",
            u"ObjectLocalization",
            u"UI",
            u"UISession",
            u"UINavigation",
            u"UINavigationNode",
            u"UINavigationNodes",
            u"UIToolbar",
            u"UIMainMenu",
            u"UIMessages",
            u"UIStatus",
            u"Margins",
            u"Font",
            u"FontStyle",
            u"__View",
            u"__TopmostView",
            u"Right",
            u"__recordRight",
        },
        &RegisterGlobalFunctions,
    };
    // The reference stays valid until the program ends, so it can serve as the default argument of
    // ExportClasses, and further calls hand out the same table.
    return table;
}

// Works on whatever table it is given, so the rules are checked here rather than assumed of
// ExportTable(). Both passes depend on these checks: they look up names with at() and index by row
// without testing again.
void ExportClasses(Tv8Engine& engine, const TExportTable& table) {
    // Comes before any other work, because a context that already exists would not receive the
    // classes exported at the end.
    QZ_SCRIPT_ASSERT_AT(!engine.HasContext(),
                        u"Cannot export classes to JS after Context is created.", kClientSession,
                        2824);
    // The table is checked whole before anything is registered.
    std::map<String, std::size_t> rows;
    // Maps each script name to its row index. The keys are String, so names are compared by their
    // characters; comparing the pointers would not do, since equal literals in the two lists need
    // not share an address.
    for (std::size_t i = 0; i < table.classes.size(); ++i) {
        const char16_t* name = table.classes[i].scriptName;
        // The insertion inside the condition is also what fills the map, so it has to run even
        // where the check itself seems unneeded. For a name already present emplace inserts
        // nothing and its second is false, which fails the assertion.
        QZ_SCRIPT_ASSERT(rows.emplace(name, i).second, u"The script class " + Quoted(name) +
                                                           u" has two rows in the export table");
    }
    // Indexed by row, not by position in the member order. A mark means that the walk below has
    // already passed the class, which serves three checks: no class twice, bases first, and none
    // left out.
    std::vector<bool> declared(table.classes.size(), false);
    bool globals = false;
    for (TExportStep step : table.memberOrder) {
        // This test must precede the lookup: kGlobalFunctions is a null pointer, and the map would
        // have to make a String of it.
        if (step == kGlobalFunctions) {
            // A second place would run the registration of the global functions twice in the
            // member pass.
            QZ_SCRIPT_ASSERT(!globals, u"The member order names the global functions twice");
            globals = true;
            continue;
        }
        auto row = rows.find(step);
        // Catches a misspelt step as well as a class whose row was removed while its name stayed
        // in the member order.
        QZ_SCRIPT_ASSERT(row != rows.end(),
                         u"The member order names " + Quoted(step) + u", which has no row");
        // Without this a repeated name would run the same declaration block twice on one template.
        QZ_SCRIPT_ASSERT(!declared[row->second],
                         u"The member order names " + Quoted(step) + u" twice");
        // Only the member order matters for a base, not the row order. For example, "__grantee" is
        // row 3 and its base "__record" is row 11, counting from 0, yet the check passes:
        // "__record" stands at position 25 of the member order and "__grantee" at 30, so
        // declared[11] is already true.
        if (const char16_t* base = table.classes[row->second].base) {
            auto baseRow = rows.find(base);
            // The comparison with end() guards the use of baseRow after it, so a base without a
            // row gets the same message as one that comes too late.
            QZ_SCRIPT_ASSERT(baseRow != rows.end() && declared[baseRow->second],
                             u"The base " + Quoted(base) + u" of " + Quoted(step) +
                                 u" is not declared before it");
        }
        // Marked only after the base check, so a class that names itself as its base is refused.
        // As a base must be marked earlier, chains of bases cannot form a circle either.
        declared[row->second] = true;
    }
    // The place is required even when the table's globalFunctions is null.
    QZ_SCRIPT_ASSERT(globals, u"The member order has no place for the global functions");
    // With unknown and repeated names already refused, this completes the match: a table of n rows
    // passes only with n + 1 steps, the extra one being the global functions.
    for (std::size_t i = 0; i < declared.size(); ++i)
        QZ_SCRIPT_ASSERT(declared[i],
                         u"The member order leaves out " + Quoted(table.classes[i].scriptName));

    // First pass: every class, in row order.
    std::vector<TClassTemplate*> templates;
    // Filled in row order, so templates[i] belongs to table.classes[i]. The pointers are used
    // after all the classes have been added, so the reference AddClass returns must stay valid
    // while further classes are added.
    templates.reserve(table.classes.size());
    for (const TExportClass& row : table.classes)
        templates.push_back(&row.add(engine, row.scriptName));

    // Second pass: the members, in the member order.
    for (TExportStep step : table.memberOrder) {
        if (step == kGlobalFunctions) {
            // A table without global functions skips the call and the pass goes on with the next
            // class.
            if (table.globalFunctions) table.globalFunctions(engine);
            continue;
        }
        // Neither this lookup nor the one for the base can miss, since the checks above found both
        // names among the rows.
        const std::size_t i = rows.at(step);
        const TExportClass& row = table.classes[i];
        TClassTemplate& c = *templates[i];
        // The block casts the template to the builder of its native class. That holds because the
        // template came from the add function of this same row, which was made for the same native
        // type.
        row.describe(c);
        // Can be tested only after the block has run, as the block is what declares the
        // constructor. Unlike the earlier checks, a failure here comes when classes are already
        // registered with the engine.
        QZ_SCRIPT_ASSERT(c._class_data._template, u"The script class " + Quoted(row.scriptName) +
                                                      u" declares no constructor");
        // The base is set once the class is declared; the order has no effect for scripts.
        if (row.base) c.InheritsFrom(templates[rows.at(row.base)]);
    }
    // This is the engine's own member, not a recursive call. It comes last so that the classes are
    // exported with their members and bases in place.
    engine.ExportClasses();
}

}  // namespace qz
