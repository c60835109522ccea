#include <algorithm>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"

namespace qz {

namespace {

constexpr std::string_view kListMethods = "script/ListMethods.tmpl";

bool Excluded(const std::vector<String>& AExclude, StringView AName) {
    return std::find(AExclude.begin(), AExclude.end(), AName) != AExclude.end();
}

struct TListMethod {
    const char16_t* name;
    const char* section;  // null for the two recursive methods, whose form depends on the props
};

const TListMethod kMethods[] = {
    {u"[Symbol.iterator]", "A1"},
    {u"push", "A2"},
    {u"filter", "A3"},
    {u"map", "A4"},
    {u"find", "A5"},
    {u"findRecursive", nullptr},
    {u"ids", "A7"},
    {u"findIndex", "A8"},
    {u"every", "A9"},
    {u"some", "A10"},
    {u"forEach", "A11"},
    {u"forEachRecursive", nullptr},
    {u"includes", "A13"},
    {u"indexOf", "A14"},
    {u"lastIndexOf", "A15"},
    {u"reduce", "A16"},
    {u"reduceRight", "A17"},
    {u"shift", "A18"},
    {u"pop", "A19"},
    {u"first", "A20"},
    {u"last", "A21"},
    {u"concat", "A22"},
    {u"slice", "A23"},
    {u"splice", "A24"},
};

struct TListDefine {
    const char16_t* key;
    const char16_t* declaration;
};

const TListDefine kDefines[] = {
    {u"[Symbol.iterator]", u"[Symbol.iterator](): Iterator<{CLASS}>"},
    {u"readonly", u"readonly length: number"},
    {u"add", u"add(): {CLASS}"},
    {u"append", u"append( record: {CLASS} ): {CLASS}"},
    {u"insert", u"insert( index: number, record: {CLASS} ): {CLASS}"},
    {u"delete", u"delete( index: number ): void"},
    {u"sort", u"sort( compareFunc: (r1: {CLASS}, r2: {CLASS}) => number ): {CLASS}s"},
    {u"topologicalSort",
     u"topologicalSort( getDependenciesFunc: (r: {CLASS}) => {CLASS}[] ): {CLASS}s"},
    {u"push", u"push( r: {CLASS} | {CLASS}[] | {CLASS}s ): number"},
    {u"filter",
     u"filter( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> boolean ): {CLASS}s"},
    {u"map", u"map( f: (element: {CLASS})=>any ): any[]"},
    {u"find",
     u"find( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> boolean ): {CLASS}"},
    {u"findRecursive",
     u"findRecursive( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> boolean ): "
     u"{CLASS}"},
    {u"ids", u"ids(): string[]"},
    {u"findIndex",
     u"findIndex( f: (currentValue: {CLASS}, index: number, arr:{CLASS}s)=> boolean ): number"},
    {u"every",
     u"every( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> boolean ): boolean"},
    {u"some",
     u"some( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> boolean ): boolean"},
    {u"forEach",
     u"forEach( f: (currentValue: {CLASS}, index: number, arr: {CLASS}s)=> any ): void"},
    {u"forEachRecursive",
     u"forEachRecursive( f: (el: {CLASS}, index: number, arr: {CLASS}s)=> any ): void"},
    {u"includes", u"includes( element: {CLASS}, start?: number | 0 ): boolean"},
    // The script method answers a position (-1 when absent), so the declaration says number.
    {u"indexOf", u"indexOf( element: {CLASS}, start?: number | 0 ): number"},
    {u"lastIndexOf", u"lastIndexOf( element: {CLASS}, start?: number | 0 ): number"},
    {u"reduce",
     u"reduce( f: (total: any, currentValue: any, currentIndex: number, arr: {CLASS}s) => any, "
     u"initialValue: any ): any"},
    {u"reduceRight",
     u"reduceRight( f: (total: any, currentValue: any, currentIndex: number, arr: {CLASS}s) => "
     u"any, initialValue: any ): any"},
    {u"shift", u"shift(): {CLASS}"},
    {u"pop", u"pop(): {CLASS}"},
    {u"first", u"first(): {CLASS}"},
    {u"last", u"last(): {CLASS}"},
    {u"concat", u"concat( ...arrays: any[] ): {CLASS}s"},
    {u"slice", u"slice( start: number, end: number ): {CLASS}s"},
    {u"splice", u"splice( index: number, howmany: number, ...records: any[] ): {CLASS}s"},
};

// The recursive method in its one- or two-property form; empty without a first property.
String RecursiveMethod(const char* AOneProp, const char* ATwoProps, const String& AProp1,
                       const String& AProp2) {
    if (AProp1.empty()) return String();
    if (AProp2.empty())
        return ReplaceAllText(ScriptTemplate(kListMethods, AOneProp), u"{PROP}", AProp1);
    String text = ReplaceAllText(ScriptTemplate(kListMethods, ATwoProps), u"{PROP1}", AProp1);
    return ReplaceAllText(text, u"{PROP2}", AProp2);
}

}  // namespace

String JSGenerate_ClassArrayManipulationMethods(const String& AClass,
                                                const String& ARecursivePropName1,
                                                const String& ARecursivePropName2,
                                                const std::vector<String>& AExclude) {
    String text;
    for (const TListMethod& m : kMethods) {
        if (Excluded(AExclude, m.name)) continue;
        if (m.section)
            text += ScriptTemplate(kListMethods, m.section);
        else if (StringView(m.name) == u"findRecursive")
            text += RecursiveMethod("A6a", "A6b", ARecursivePropName1, ARecursivePropName2);
        else
            text += RecursiveMethod("A12a", "A12b", ARecursivePropName1, ARecursivePropName2);
    }
    return ReplaceAllText(text, u"{CLASS}", AClass);
}

std::vector<String> JSGenerate_ClassArrayManipulationMethodsTypeDefines(
    const String& AClass, const std::vector<String>& AExclude) {
    std::vector<String> defines;
    for (const TListDefine& d : kDefines)
        if (!Excluded(AExclude, d.key))
            defines.push_back(ReplaceAllText(d.declaration, u"{CLASS}", AClass));
    return defines;
}

}  // namespace qz
