// Text forms of the script class registry for the declaration tests: one class's members as dump
// lines (tests/scripting/members/README.md gives the form), and the whole registry as a
// TypeScript declaration file with the member each line comes from.
#pragma once

#include <map>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateT.h"

namespace qz::test {

// A declaration text with every character a reader could miss made visible: backslash, quote,
// CR, LF and tab escaped, the whole between double quotes (so trailing blanks show).
inline String VisibleText(const String& AText) {
    String out = u"\"";
    for (char16_t c : AText) {
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'"':
                out += u"\\\"";
                break;
            case u'\r':
                out += u"\\r";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case u'\t':
                out += u"\\t";
                break;
            default:
                out += c;
        }
    }
    return out + u"\"";
}

// The script name of the class whose class data is `AData`, or empty.
inline String ClassNameOfData(const Tv8Engine& AEngine, const TClassTemplateClassData* AData) {
    if (!AData) return String();
    for (const Ref<TClassTemplate>& t : AEngine._classes)
        if (&t->_class_data == AData) return t->_name;
    return String();
}

// One line per member: kind, name ("-" for none), flags ("-" for none) and the declaration:
// the base first, then the constructor, methods, static methods, properties, static properties,
// named and indexed access and the declaration lines, each kind in registration order.
inline String MemberDump(const Tv8Engine& AEngine, const TClassTemplate& AClass) {
    String out;
    auto line = [&out](const char16_t* kind, const String& name, const String& flags,
                       const String& desc) {
        out += String(kind) + u" " + (name.empty() ? String(u"-") : name) + u" " +
               (flags.empty() ? String(u"-") : flags) + u" " + VisibleText(desc) + u"\n";
    };
    const String base = ClassNameOfData(AEngine, AClass._class_data._base);
    if (!base.empty()) line(u"inherits", base, String(), String());
    if (AClass._constructor) line(u"constructor", String(), String(), AClass._constructor->_desc);
    for (const auto& f : AClass._functions)
        line(u"function", f->_name, f->_async ? u"async" : u"", f->_desc);
    for (const auto& f : AClass._static_functions)
        line(u"static-function", f->_name, f->_async ? u"async" : u"", f->_desc);
    for (const auto& p : AClass._properties)
        line(u"property", p->_name, p->_read_only ? u"readonly" : u"", p->_desc);
    for (const auto& p : AClass._static_properties)
        line(u"static-property", p->_name, p->_read_only ? u"readonly" : u"", p->_desc);
    for (const auto& p : AClass._named_properties)
        line(u"named", String(), p->_read_only ? u"readonly" : u"", p->_desc);
    for (const auto& p : AClass._indexed_properties)
        line(u"indexed", String(), p->_read_only ? u"readonly" : u"", p->_desc);
    for (const String& d : AClass._additiona_type_defines)
        line(u"declaration", String(), String(), d);
    return out;
}

// The registry as a TypeScript declaration file: per class "declare class X extends Base {" (or,
// for a constructor declared as a header such as "interface __Query<Ts>", that header) and its
// non-empty declarations, one per line. `ALineOwners` receives, for every line number (from 1),
// "Class.member" of the declaration it holds.
inline String Declarations(const Tv8Engine& AEngine, std::map<int, String>& ALineOwners) {
    String out;
    int lineNo = 1;
    // Lines as the compiler counts them: CR LF, a lone CR and LF each end one.
    auto emit = [&](const String& text, const String& owner) {
        out += text + u"\n";
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
            if (text[i] == u'\r' || text[i] == u'\n') ALineOwners[lineNo++] = owner;
        }
        ALineOwners[lineNo++] = owner;
    };
    for (const Ref<TClassTemplate>& t : AEngine._classes) {
        const String& name = t->_name;
        const String ctor = t->_constructor ? t->_constructor->_desc : String();
        const bool header = !ctor.empty() && ctor.rfind(u"constructor", 0) != 0;
        const String base = ClassNameOfData(AEngine, t->_class_data._base);
        if (header)
            emit(u"declare " + ctor + u" {", name + u".constructor");
        else
            emit(u"declare class " + name + (base.empty() ? String() : u" extends " + base) + u" {",
                 name);
        if (!header && !ctor.empty()) emit(u"  " + ctor, name + u".constructor");
        auto member = [&](const String& member, const String& desc) {
            if (!desc.empty()) emit(u"  " + desc, name + u"." + member);
        };
        for (const auto& f : t->_functions) member(f->_name, f->_desc);
        for (const auto& f : t->_static_functions) member(f->_name, f->_desc);
        for (const auto& p : t->_properties) member(p->_name, p->_desc);
        for (const auto& p : t->_static_properties) member(p->_name, p->_desc);
        for (const auto& p : t->_named_properties) member(u"[name]", p->_desc);
        for (const auto& p : t->_indexed_properties) member(u"[index]", p->_desc);
        for (const String& d : t->_additiona_type_defines) member(u"declaration", d);
        emit(u"}", name);
    }
    return out;
}

}  // namespace qz::test
