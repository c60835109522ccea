/*
 * Builds the array-style methods of a script list class from template sections, and the type
 * declarations that go with such methods. One table drives the script text and another the
 * declarations; both are filtered by the caller's exclusion names and filled in with the class
 * name. Template sections are fetched on the first request and reused through pointers afterwards.
 */
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "Client/Session/JSGenerate.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

constexpr std::string_view kListMethods = "script/ListMethods.tmpl";

// Matches the whole name, case included: excluding "find" leaves "findRecursive" and "findIndex"
// in place.
bool Excluded(const std::vector<String>& AExclude, StringView AName) {
    return std::find(AExclude.begin(), AExclude.end(), AName) != AExclude.end();
}

struct TListMethod {
    // Serves to match exclusions and to tell the recursive pair apart; the method name in the
    // output comes from the template section, not from here.
    const char16_t* name;
    const char* section;  // null for the two recursive methods, whose form depends on the props
};

// The order here is the order of the generated methods, and the index also selects the entry in
// TListSections::method. A null section sends the entry to the recursive branch of the generator,
// which treats any name other than "findRecursive" as forEachRecursive, so another method with a
// null section needs a branch of its own.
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

// One line of a type declaration. The key is only compared with the exclusion names and is never
// written out, so "readonly" is the key that drops the length property.
struct TListDefine {
    const char16_t* key;
    const char16_t* declaration;
};

// Keys shared with kMethods are spelled alike, so one exclusion list can remove a method and its
// declaration together. Some keys, such as "add" and "sort", have no entry in kMethods. The list
// type is written as the class name plus "s": for class "Task", "slice( start: number, end: number
// ): {CLASS}s" returns "Tasks".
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

// The template sections, looked up once for the run: the section of each method in kMethods
// order (none for the recursive pair), then the one- and two-property forms of the pair.
struct TListSections {
    // Sized by kMethods, so both arrays share one index; entries of the recursive pair stay null
    // and must not be dereferenced.
    const String* method[std::size(kMethods)] = {};
    const String* findOne;
    const String* findTwo;
    const String* forEachOne;
    const String* forEachTwo;
};

// The static is filled on the first call, and the language makes concurrent first callers wait for
// it. If a lookup throws, nothing is kept and the next call tries again. Only addresses are
// stored, so the strings that ScriptTemplate returns have to stay in place for as long as this
// function is used.
const TListSections& Sections() {
    static const TListSections sections = [] {
        TListSections all;
        for (std::size_t i = 0; i < std::size(kMethods); ++i)
            if (kMethods[i].section)
                all.method[i] = &ScriptTemplate(kListMethods, kMethods[i].section);
        all.findOne = &ScriptTemplate(kListMethods, "A6a");
        all.findTwo = &ScriptTemplate(kListMethods, "A6b");
        all.forEachOne = &ScriptTemplate(kListMethods, "A12a");
        all.forEachTwo = &ScriptTemplate(kListMethods, "A12b");
        return all;
    }();
    return sections;
}

// Appends one method with its placeholders replaced. Every section ends its last line, so no
// placeholder runs from one method into the next: replacing in each method gives what
// replacing "{CLASS}" over all methods together gives.
void AppendMethod(String& AText, const String& ASection,
                  std::initializer_list<TTextReplacement> ASteps) {
    // The empty test has to come first, because back() on an empty string is undefined.
    QZ_ASSERT(!ASection.empty() && ASection.back() == u'\n',
              u"A list method template must end its last line");
    AppendReplaced(AText, ASection, ASteps.begin(), ASteps.size());
}

// The recursive method in its one- or two-property form; nothing without a first property.
void AppendRecursiveMethod(String& AText, const String& AOneProp, const String& ATwoProps,
                           const String& AClass, const String& AProp1, const String& AProp2) {
    // The first property decides whether there is any output, so a second property given alone is
    // ignored. "files" with "" takes the one-property form; "attributes" with "subattributes"
    // takes the two-property form.
    if (AProp1.empty()) return;
    if (AProp2.empty())
        AppendMethod(AText, AOneProp, {{u"{PROP}", AProp1}, {u"{CLASS}", AClass}});
    else
        AppendMethod(AText, ATwoProps,
                     {{u"{PROP1}", AProp1}, {u"{PROP2}", AProp2}, {u"{CLASS}", AClass}});
}

}  // namespace

// Walks kMethods once and appends each method that is not excluded. With both property names empty
// the recursive pair adds nothing, while the other methods still appear. The result is a bare run
// of methods with no class around them, which the caller has to place.
String JSGenerate_ClassArrayManipulationMethods(const String& AClass,
                                                const String& ARecursivePropName1,
                                                const String& ARecursivePropName2,
                                                const std::vector<String>& AExclude) {
    const TListSections& sections = Sections();
    String text;
    // Only a starting capacity that saves regrowth; longer text still fits.
    text.reserve(8192);
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        const TListMethod& m = kMethods[i];
        if (Excluded(AExclude, m.name)) continue;
        if (m.section)
            AppendMethod(text, *sections.method[i], {{u"{CLASS}", AClass}});
        else if (StringView(m.name) == u"findRecursive")
            AppendRecursiveMethod(text, *sections.findOne, *sections.findTwo, AClass,
                                  ARecursivePropName1, ARecursivePropName2);
        else
            AppendRecursiveMethod(text, *sections.forEachOne, *sections.forEachTwo, AClass,
                                  ARecursivePropName1, ARecursivePropName2);
    }
    return text;
}

// Returns one string per declaration in table order, without separators, so joining them is up to
// the caller. No property names are passed in, so the two recursive declarations appear unless
// AExclude names them.
std::vector<String> JSGenerate_ClassArrayManipulationMethodsTypeDefines(
    const String& AClass, const std::vector<String>& AExclude) {
    std::vector<String> defines;
    for (const TListDefine& d : kDefines)
        if (!Excluded(AExclude, d.key))
            defines.push_back(ReplaceAllText(d.declaration, u"{CLASS}", AClass));
    return defines;
}

}  // namespace qz
