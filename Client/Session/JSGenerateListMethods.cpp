#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Exception.h"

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

// A section split once for the run at its placeholders, which end with "{CLASS}". Every section
// ends its last line, so no placeholder runs from one method into the next: replacing in each
// method gives what replacing "{CLASS}" over all methods together gave.
const TCompiledTemplate& Method(const char* ASection, std::vector<StringView> APlaceholders) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TCompiledTemplate>, std::less<>> methods;
    std::lock_guard<std::mutex> guard(lock);
    auto it = methods.find(std::string_view(ASection));
    if (it == methods.end()) {
        const String& text = ScriptTemplate(kListMethods, ASection);
        QZ_ASSERT(!text.empty() && text.back() == u'\n',
                  u"A list method template must end its last line");
        it = methods
                 .emplace(ASection,
                          std::make_unique<TCompiledTemplate>(text, std::move(APlaceholders)))
                 .first;
    }
    return *it->second;
}

// The recursive method in its one- or two-property form; nothing without a first property.
void AppendRecursiveMethod(String& AText, const char* AOneProp, const char* ATwoProps,
                           const String& AClass, const String& AProp1, const String& AProp2) {
    if (AProp1.empty()) return;
    if (AProp2.empty())
        Method(AOneProp, {u"{PROP}", u"{CLASS}"}).AppendTo(AText, {AProp1, AClass});
    else
        Method(ATwoProps, {u"{PROP1}", u"{PROP2}", u"{CLASS}"})
            .AppendTo(AText, {AProp1, AProp2, AClass});
}

}  // namespace

String JSGenerate_ClassArrayManipulationMethods(const String& AClass,
                                                const String& ARecursivePropName1,
                                                const String& ARecursivePropName2,
                                                const std::vector<String>& AExclude) {
    String text;
    text.reserve(8192);
    for (const TListMethod& m : kMethods) {
        if (Excluded(AExclude, m.name)) continue;
        if (m.section)
            Method(m.section, {u"{CLASS}"}).AppendTo(text, {AClass});
        else if (StringView(m.name) == u"findRecursive")
            AppendRecursiveMethod(text, "A6a", "A6b", AClass, ARecursivePropName1,
                                  ARecursivePropName2);
        else
            AppendRecursiveMethod(text, "A12a", "A12b", AClass, ARecursivePropName1,
                                  ARecursivePropName2);
    }
    return text;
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
