#include "Client/Scripting/ExportTable.h"

#include <map>

#include "Client/Session/TransactionScopeJS.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

// The global functions of every context; they arrive with the script library.
void RegisterGlobalFunctions(Tv8Engine&) {}

String Quoted(const char16_t* name) {
    return u"\"" + String(name) + u"\"";
}

}  // namespace

const TExportTable& ExportTable() {
    static const TExportTable table{
        // Rows in class-table order.
        {
            ExportClass<TTransactionScopeJS>(u"TransactionScope"),
        },
        // The member order over the same rows.
        {
            u"TransactionScope",
            kGlobalFunctions,
        },
        &RegisterGlobalFunctions,
    };
    return table;
}

void ExportClasses(Tv8Engine& engine, const TExportTable& table) {
    QZ_ASSERT(!engine.HasContext(), u"Cannot export classes to JS after Context is created.");
    // The table is checked whole before anything is registered.
    std::map<String, std::size_t> rows;
    for (std::size_t i = 0; i < table.classes.size(); ++i) {
        const char16_t* name = table.classes[i].scriptName;
        QZ_ASSERT(rows.emplace(name, i).second,
                  u"The script class " + Quoted(name) + u" has two rows in the export table");
    }
    std::vector<bool> declared(table.classes.size(), false);
    bool globals = false;
    for (TExportStep step : table.memberOrder) {
        if (step == kGlobalFunctions) {
            QZ_ASSERT(!globals, u"The member order names the global functions twice");
            globals = true;
            continue;
        }
        auto row = rows.find(step);
        QZ_ASSERT(row != rows.end(),
                  u"The member order names " + Quoted(step) + u", which has no row");
        QZ_ASSERT(!declared[row->second], u"The member order names " + Quoted(step) + u" twice");
        if (const char16_t* base = table.classes[row->second].base) {
            auto baseRow = rows.find(base);
            QZ_ASSERT(baseRow != rows.end() && declared[baseRow->second],
                      u"The base " + Quoted(base) + u" of " + Quoted(step) +
                          u" is not declared before it");
        }
        declared[row->second] = true;
    }
    QZ_ASSERT(globals, u"The member order has no place for the global functions");
    for (std::size_t i = 0; i < declared.size(); ++i)
        QZ_ASSERT(declared[i],
                  u"The member order leaves out " + Quoted(table.classes[i].scriptName));

    // First pass: every class, in row order.
    std::vector<TClassTemplate*> templates;
    templates.reserve(table.classes.size());
    for (const TExportClass& row : table.classes)
        templates.push_back(&row.add(engine, row.scriptName));

    // Second pass: the members, in the member order.
    for (TExportStep step : table.memberOrder) {
        if (step == kGlobalFunctions) {
            if (table.globalFunctions) table.globalFunctions(engine);
            continue;
        }
        const std::size_t i = rows.at(step);
        const TExportClass& row = table.classes[i];
        TClassTemplate& c = *templates[i];
        row.describe(c);
        QZ_ASSERT(c._class_data._template,
                  u"The script class " + Quoted(row.scriptName) + u" declares no constructor");
        // The base is set once the class is declared; the order has no effect for scripts.
        if (row.base) c.InheritsFrom(templates[rows.at(row.base)]);
    }
    engine.ExportClasses();
}

}  // namespace qz
