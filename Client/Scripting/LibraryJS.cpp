/*
 * Lets scripts load a native shared library and call its exports as plain functions. Loading tries
 * several file names and enters the library in a process-wide list, which is used to unload them
 * all together. Looking up an export turns type names into descriptors and binds them to its
 * address in a method object, which a small script closure wraps. Each call checks the arguments
 * against the descriptors, copies them into storage that lives for that call, runs the function
 * through libffi and converts the result. A method holds a reference to its library.
 */
#include "Client/Scripting/LibraryJS.h"

#include <dlfcn.h>
#include <ffi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Scripting/PathJS.h"
#include "Client/Scripting/ScriptAssert.h"
#include "Client/Scripting/ScriptRefusals.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLibraryJS, Tv8Object);
QZ_DEFINE_CLASSINFO(TLibraryMethodJS, Tv8Object);

namespace {

// The libraries loaded by scripts (not owned): entered by the constructor, left by the
// destructor. Main thread only.
std::vector<TLibraryJS*>& Libraries() {
    // Created on first use. The pointers do not keep the libraries alive, so each object must take
    // itself out before it is gone.
    static std::vector<TLibraryJS*> list;
    return list;
}

// kVoid must stay first: its value 0 is the default kind of TTypeInfo. Kinds travel as
// std::int32_t because the header does not know this enum.
enum TKind : std::int32_t {
    kVoid,
    kBool,
    kInt8,
    kUInt8,
    kInt16,
    kUInt16,
    kInt32,
    kUInt32,
    kInt64,
    kUInt64,
    kFloat,
    kDouble,
    kLongDouble,
    kChar16,
    kChar32,
    kText8,           // char*
    kText16,          // char16_t*
    kText32,          // wchar_t*
    kPointer,         // void*
    kPointerPointer,  // void**
};

// One row of the type name table. A row with its own pointerKind turns "name*" into a kind of its
// own, such as text; the other rows keep their kind and are flagged as by reference.
struct TBase {
    const char16_t* name;
    TKind kind;
    TKind pointerKind;  // what "name*" is; kVoid: a pointer to the base
};

// Names are compared whole, in lower case and with single spaces as written here. "char" alone is
// an unsigned byte but "char*" is text, while "unsigned char*" stays a pointer to one byte.
const TBase kBases[] = {
    {u"bool", kBool, kVoid},
    {u"signed char", kInt8, kVoid},
    {u"unsigned char", kUInt8, kVoid},
    {u"short", kInt16, kVoid},
    {u"unsigned short", kUInt16, kVoid},
    {u"int", kInt32, kVoid},
    {u"long", kInt64, kVoid},
    {u"unsigned int", kUInt32, kVoid},
    {u"unsigned long", kUInt64, kVoid},
    {u"int64", kInt64, kVoid},
    {u"unsigned int64", kUInt64, kVoid},
    {u"float", kFloat, kVoid},
    {u"double", kDouble, kVoid},
    {u"long double", kLongDouble, kVoid},
    {u"char", kUInt8, kText8},
    {u"wchar", kChar32, kText32},
    {u"wchar_t", kChar32, kText32},
    {u"char16", kChar16, kText16},
    {u"char16_t", kChar16, kText16},
    {u"void", kVoid, kPointer},
};

// Changes ASCII letters only, which is enough for the names in the table.
String Lower(String s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

// Searches from the start again after each removal, so a match formed by joining the two sides is
// removed as well. The part must not be empty, or the loop would never end.
void EraseAll(String& s, const String& part) {
    for (std::size_t at; (at = s.find(part)) != String::npos;) s.erase(at, part.size());
}

// Strips spaces only, not tabs. For " int " the first kept index is 1 and the last is 3, so three
// characters remain.
String Trim(const String& s) {
    const auto b = s.find_first_not_of(u' ');
    if (b == String::npos) return String();
    return s.substr(b, s.find_last_not_of(u' ') - b + 1);
}

// Gives the libffi type that decides how a value is passed and, through SizeOf, how much room it
// takes. Bool travels as one unsigned byte.
ffi_type* FfiType(std::int32_t kind) {
    switch (kind) {
        case kVoid:
            return &ffi_type_void;
        case kBool:
        case kUInt8:
            return &ffi_type_uint8;
        case kInt8:
            return &ffi_type_sint8;
        case kInt16:
            return &ffi_type_sint16;
        case kUInt16:
        case kChar16:
            return &ffi_type_uint16;
        case kInt32:
            return &ffi_type_sint32;
        case kUInt32:
        case kChar32:
            return &ffi_type_uint32;
        case kInt64:
            return &ffi_type_sint64;
        case kUInt64:
            return &ffi_type_uint64;
        case kFloat:
            return &ffi_type_float;
        case kDouble:
            return &ffi_type_double;
        case kLongDouble:
            return &ffi_type_longdouble;
        // The text kinds and both pointer kinds end here, so a new kind that is not a pointer
        // needs its own case above.
        default:
            return &ffi_type_pointer;
    }
}

std::size_t SizeOf(std::int32_t kind) {
    return FfiType(kind)->size;
}

// The storage of one call's native values: every block stays where it is until the call ends.
struct TArena {
    // A deque does not move its elements when it grows at the end, so addresses handed out earlier
    // stay valid while more blocks are added.
    std::deque<std::vector<unsigned char>> blocks;
    void* Block(std::size_t size) {
        // Blocks are zero-filled and at least 16 bytes long, so even a request for 0 bytes, as for
        // an empty array, gives a usable address that is not null.
        blocks.emplace_back(std::max<std::size_t>(size, 16), 0);
        return blocks.back().data();
    }
};

bool IsNothing(const Variant& v) {
    return v.IsEmpty() || v.IsNull();
}

// The elements of a script array, or false when the value is none.
bool Elements(const Variant& AValue, std::vector<Variant>& AOut) {
    // Cleared first, so a false result also leaves the list empty.
    AOut.clear();
    if (AValue.IsArray()) {
        for (std::int32_t i = AValue.ArrayLowBound(); i <= AValue.ArrayHighBound(); ++i)
            AOut.push_back(AValue.GetElement(i));
        return true;
    }
    // An array can also arrive as a script array object instead of a variant array; both forms
    // give the same list.
    if (TV8Array* array = TTypeHelper::VariantAsObject<TV8Array>(AValue)) {
        const std::int32_t count = array->Count();
        for (std::int32_t i = 0; i < count; ++i) AOut.push_back(array->Get<Variant>(i));
        return true;
    }
    return false;
}

// Writes the script value as a native value of the kind into the storage.
void Store(std::int32_t AKind, const Variant& AValue, void* ATo, TArena& AArena) {
    // Null and empty values are written as false, zero or a null pointer, so the conversions below
    // run only on real values.
    const bool nothing = IsNothing(AValue);
    switch (AKind) {
        case kBool:
            *static_cast<std::uint8_t*>(ATo) = !nothing && AValue.AsBool();
            break;
        // Signed and unsigned kinds share a case because narrowing keeps the same low bits: -1 is
        // stored as 0xFF, which reads as -1 or 255 depending on the native type. Values out of
        // range lose their high bits without an error.
        case kInt8:
        case kUInt8:
            *static_cast<std::uint8_t*>(ATo) = std::uint8_t(nothing ? 0 : AValue.AsInt64());
            break;
        case kInt16:
        case kUInt16:
        case kChar16:
            *static_cast<std::uint16_t*>(ATo) = std::uint16_t(nothing ? 0 : AValue.AsInt64());
            break;
        case kInt32:
        case kUInt32:
        case kChar32:
            *static_cast<std::uint32_t*>(ATo) = std::uint32_t(nothing ? 0 : AValue.AsInt64());
            break;
        case kInt64:
        case kUInt64:
            *static_cast<std::int64_t*>(ATo) = nothing ? 0 : AValue.AsInt64();
            break;
        case kFloat:
            *static_cast<float*>(ATo) = nothing ? 0.0f : float(AValue.AsDouble());
            break;
        case kDouble:
            *static_cast<double*>(ATo) = nothing ? 0.0 : AValue.AsDouble();
            break;
        case kLongDouble:
            *static_cast<long double*>(ATo) = nothing ? 0.0L : AValue.AsDouble();
            break;
        // The text is copied into the arena because the converted string dies at the end of this
        // block, while the native function needs the pointer later. Null gives a null pointer, but
        // an empty text gives a pointer to a terminator.
        case kText8: {
            char* text = nullptr;
            if (!nothing) {
                const std::string utf8 = StringToUtf8(AValue.AsString());
                text = static_cast<char*>(AArena.Block(utf8.size() + 1));
                std::memcpy(text, utf8.c_str(), utf8.size() + 1);
            }
            *static_cast<void**>(ATo) = text;
            break;
        }
        case kText16: {
            char16_t* text = nullptr;
            if (!nothing) {
                const String s = AValue.AsString();
                text = static_cast<char16_t*>(AArena.Block((s.size() + 1) * 2));
                // The added one copies the terminating zero too; the factor 2 is the size of a
                // char16_t.
                std::memcpy(text, s.c_str(), (s.size() + 1) * 2);
            }
            *static_cast<void**>(ATo) = text;
            break;
        }
        case kText32: {
            char32_t* text = nullptr;
            if (!nothing) {
                const String s = AValue.AsString();
                std::u32string wide;
                for (std::size_t i = 0; i < s.size(); ++i) {
                    char32_t c = s[i];
                    // Joins a high and a low surrogate into one code point. For 0xD83D 0xDE00 this
                    // is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i skips the low half. The
                    // length test keeps s[i + 1] inside the text; a surrogate without its partner
                    // is copied as it is.
                    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                        s[i + 1] < 0xE000)
                        c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
                    wide.push_back(c);
                }
                text = static_cast<char32_t*>(AArena.Block((wide.size() + 1) * 4));
                std::memcpy(text, wide.c_str(), (wide.size() + 1) * 4);
            }
            *static_cast<void**>(ATo) = text;
            break;
        }
        // The script passes an address as a number, which becomes the pointer itself; nothing is
        // copied or checked.
        case kPointer:
        case kPointerPointer:
            *static_cast<void**>(ATo) =
                nothing ? nullptr
                        : reinterpret_cast<void*>(static_cast<std::uintptr_t>(AValue.AsInt64()));
            break;
        default:
            break;
    }
}

String TextFrom16(const char16_t* p) {
    return p ? String(p) : String();
}

// Reverses the joining done in Store. 0x1F600 less 0x10000 is 0xF600, whose upper part 0x3D gives
// 0xD83D and whose low ten bits 0x200 give 0xDE00. A null pointer gives an empty text.
String TextFrom32(const char32_t* p) {
    String s;
    for (; p && *p; ++p) {
        char32_t c = *p;
        if (c >= 0x10000) {
            c -= 0x10000;
            s.push_back(char16_t(0xD800 + (c >> 10)));
            s.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            s.push_back(char16_t(c));
        }
    }
    return s;
}

constexpr const char16_t* kCountMismatch =
    u"Library.getMethod(, ...args) and returned LibraryMethod.call(...args) 'args' parameters are "
    u"miss-matched.";
constexpr const char16_t* kArrayMismatch =
    u"Library.getMethod(, ...args) and returned LibraryMethod.call(...args) 'args' contains array "
    u"parameters that are miss-matched.";

}  // namespace

// ---- Library
// -------------------------------------------------------------------------------------

TLibraryJS::TLibraryJS(const String& APath, const String& AScriptDir) {
    // Without a script folder a relative path is left as it is.
    const String path = TPathJS::IsAbsolute(APath) || AScriptDir.empty()
                            ? APath
                            : TPathHelper::SmartCombine(AScriptDir, APath);
    const auto slash = path.rfind(u'/');
    // A slash at position 0 is kept, so the folder of "/foo" is "/" and not an empty text.
    const String folder =
        slash == String::npos ? String(u".") : path.substr(0, slash == 0 ? 1 : slash);
    const String name = slash == String::npos ? path : path.substr(slash + 1);
    // For "/opt/a/foo" the tries are "/opt/a/foo", "/opt/a/foo.so" and "/opt/a/libfoo.so". For a
    // bare "foo" the first two have no slash, so dlopen looks in the system's library paths, and
    // the third is "./libfoo.so".
    for (const String& candidate : {path, path + u".so", folder + u"/lib" + name + u".so"}) {
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not a later call. RTLD_LOCAL keeps its symbols from being used to resolve those
        // of libraries loaded later.
        fHandle = ::dlopen(StringToUtf8(candidate).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (fHandle) break;
    }
    if (!fHandle)
        throw Exception(
            Format(u"Library %s.so or %s/lib%s.so) does not exists!", {path, folder, name}));
    // Entered only after a successful load: the destructor does not run when the constructor
    // throws, so an earlier entry would be left dangling.
    Libraries().push_back(this);
}

TLibraryJS::~TLibraryJS() {
    auto& list = Libraries();
    // Leaves the list before unloading, so UnloadAll cannot reach an object that is being
    // destroyed.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Unload();
}

void* TLibraryJS::Symbol(const String& AName) const {
    // The handle must be tested, because on Linux dlsym takes a null handle as RTLD_DEFAULT and
    // would search the whole process.
    return fHandle ? ::dlsym(fHandle, StringToUtf8(AName).c_str()) : nullptr;
}

void TLibraryJS::Unload() {
    // UnloadAll and the destructor can both come here for one object. dlopen counts its
    // references, so a second dlclose could take away one that belongs to another Library of the
    // same file.
    if (!fHandle) return;
    ::dlclose(fHandle);
    fHandle = nullptr;
}

void TLibraryJS::UnloadAll() {
    // Unload leaves the list unchanged, which keeps this loop valid; the entries go when their
    // objects are destroyed.
    for (TLibraryJS* library : Libraries()) library->Unload();
}

// ---- LibraryMethod
// -------------------------------------------------------------------------------

TLibraryMethodJS::TTypeInfo TLibraryMethodJS::get_type(const String& AName) {
    String name = Lower(AName);
    // Both forms are needed: "const char*" loses the first and "char* const" the second, and each
    // becomes "char*".
    EraseAll(name, u"const ");
    EraseAll(name, u" const");
    name = Trim(name);
    String base = name;
    TTypeInfo info;
    bool pointer = false;
    // The brackets come off before the star, so "int*[]" is an array of pointers to int. "int[]*"
    // keeps its brackets in the base name and matches no table row.
    if (base.size() > 2 && base.compare(base.size() - 2, 2, u"[]") == 0) {
        info.isArray = true;
        base = Trim(base.substr(0, base.size() - 2));
    }
    // Takes off one star only. "void**" therefore leaves the base "void*", which is handled on its
    // own below.
    if (!base.empty() && base.back() == u'*') {
        pointer = true;
        base = Trim(base.substr(0, base.size() - 1));
    }
    // Tested before the table so that these names get their own message. The brackets are already
    // gone, so "variant[]" is refused too; the message shows the name as the script wrote it.
    for (const char16_t* refused :
         {u"variant", u"variant*", u"iunknown*", u"iunknown**", u"idispatch*", u"idispatch**",
          u"variant", u"iunknown", u"idispatch"})
        if (base + (pointer ? u"*" : u"") == refused || base == refused)
            throw Exception(Format(
                u"Library.getMethod() argument type %s is not supported on Linux.", {AName}));
    if (base == u"void*") {
        info.kind = pointer ? kPointerPointer : kPointer;
        return info;
    }
    for (const TBase& b : kBases) {
        if (base != b.name) continue;
        if (!pointer) {
            // An array of void has no element type, so it leaves the loop and ends in the
            // assertion like an unknown name.
            if (b.kind == kVoid && info.isArray) break;
            info.kind = b.kind;
        } else if (b.pointerKind != kVoid) {
            // The star is already part of this kind, so isByRef stays false: "char*" becomes
            // kText8, and "char*[]" an array of such texts.
            info.kind = b.pointerKind;
        } else {
            // "int*" becomes kInt32 with isByRef set, and Call then passes the address of a copy.
            info.kind = b.kind;
            info.isByRef = true;
        }
        return info;
    }
    // No return follows, so AssertFailed must not come back.
    AssertFailed(u"Not supported Library.getMethod() argument type " + AName,
                 kScriptWrappersClasses, 771);
}

TLibraryMethodJS::TLibraryMethodJS(Ref<TLibraryJS> ALibrary, void* AEntry, String AConvention,
                                   TTypeInfo AResult, std::vector<TTypeInfo> AArgs)
    : fLibrary(std::move(ALibrary)),
      fEntry(AEntry),
      fConvention(std::move(AConvention)),
      fResult(AResult),
      fArgs(std::move(AArgs)) {}

// Runs in three stages: check all arguments, lay out their native copies, then call and convert. A
// mismatch is thus raised before any native memory is built.
Variant TLibraryMethodJS::Call(Tv8Context*, const std::vector<Variant>& AArgs) {
    // Reset on each call, so a NULL text from an earlier call cannot mark this result.
    fNullResult = false;
    if (AArgs.size() != fArgs.size()) throw Exception(kCountMismatch);
    std::vector<std::vector<Variant>> elements(AArgs.size());
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        // An array where a single value is declared is refused, and so is the reverse; null does
        // not count as an array.
        const bool isArray = Elements(AArgs[i], elements[i]);
        if (isArray != fArgs[i].isArray) throw Exception(kArrayMismatch);
    }
    // Must live until the result is converted, because a function may return a pointer into one of
    // its arguments, as strchr does.
    TArena arena;
    std::vector<ffi_type*> types;
    // libffi wants the address of each argument's value. For a pointer argument that is the
    // address of a slot holding the pointer, not the pointer itself.
    std::vector<void*> values;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const TTypeInfo& t = fArgs[i];
        void** slot = static_cast<void**>(arena.Block(sizeof(void*)));
        if (t.isArray) {
            // A C array of the elements (of pointers to copies for "T*[]").
            const std::size_t size = t.isByRef ? sizeof(void*) : SizeOf(t.kind);
            unsigned char* array =
                static_cast<unsigned char*>(arena.Block(size * elements[i].size()));
            // For "int[]" with 1, 2, 3 the size is 4 and the values lie at offsets 0, 4 and 8. For
            // "int*[]" the size is 8, and each entry is the address of a separate int.
            for (std::size_t e = 0; e < elements[i].size(); ++e) {
                if (t.isByRef) {
                    void* copy = arena.Block(SizeOf(t.kind));
                    Store(t.kind, elements[i][e], copy, arena);
                    *reinterpret_cast<void**>(array + e * size) = copy;
                } else {
                    Store(t.kind, elements[i][e], array + e * size, arena);
                }
            }
            *slot = array;
            types.push_back(&ffi_type_pointer);
            values.push_back(slot);
        } else if (t.isByRef) {
            // A null argument gives the address of a zero value here, not a null pointer.
            void* copy = arena.Block(SizeOf(t.kind));
            Store(t.kind, AArgs[i], copy, arena);
            *slot = copy;
            types.push_back(&ffi_type_pointer);
            values.push_back(slot);
        } else {
            void* value = arena.Block(SizeOf(t.kind));
            Store(t.kind, AArgs[i], value, arena);
            types.push_back(FfiType(t.kind));
            values.push_back(value);
        }
    }
    const bool resultIsPointer = fResult.isArray || fResult.isByRef;
    ffi_type* resultType = resultIsPointer ? &ffi_type_pointer : FfiType(fResult.kind);
    ffi_cif cif;
    // The prepared call keeps a pointer to the types list, so the list must not change before
    // ffi_call. The ABI is the default one whatever convention name the script gave.
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), resultType,
                     types.data()) != FFI_OK)
        throw Exception(u"Library method cannot be called with these types");
    // Room for any result, widened as libffi returns small integers.
    alignas(16) unsigned char result[32] = {};
    ::ffi_call(&cif, reinterpret_cast<void (*)()>(fEntry), result, values.data());
    // The result is described to libffi as a pointer so that the call is correct, but the script
    // gets an empty value.
    if (resultIsPointer) return Variant();
    switch (fResult.kind) {
        case kVoid:
            return Variant();
        // Small integers are read as a whole ffi_arg or ffi_sarg, because libffi widens them to a
        // register; the cast in each case below then keeps only the declared width.
        case kBool:
            return Variant(*reinterpret_cast<ffi_arg*>(result) != 0);
        case kInt8:
            return Variant(std::int32_t(std::int8_t(*reinterpret_cast<ffi_sarg*>(result))));
        case kUInt8:
            return Variant(std::int32_t(std::uint8_t(*reinterpret_cast<ffi_arg*>(result))));
        case kInt16:
            return Variant(std::int32_t(std::int16_t(*reinterpret_cast<ffi_sarg*>(result))));
        case kUInt16:
        case kChar16:
            return Variant(std::int32_t(std::uint16_t(*reinterpret_cast<ffi_arg*>(result))));
        case kInt32:
            return Variant(std::int32_t(*reinterpret_cast<ffi_sarg*>(result)));
        case kUInt32:
        case kChar32:
            // Returned as a double because values above 2147483647 do not fit a signed 32-bit
            // integer.
            return Variant(double(std::uint32_t(*reinterpret_cast<ffi_arg*>(result))));
        case kInt64:
            // A double holds whole numbers exactly up to 2^53 only, so 9007199254740993 comes back
            // as 9007199254740992.
            return Variant(double(*reinterpret_cast<std::int64_t*>(result)));
        case kUInt64:
            return Variant(double(*reinterpret_cast<std::uint64_t*>(result)));
        case kFloat:
            return Variant(double(*reinterpret_cast<float*>(result)));
        case kDouble:
            return Variant(*reinterpret_cast<double*>(result));
        case kLongDouble:
            return Variant(double(*reinterpret_cast<long double*>(result)));
        // The text is converted to a String and the native pointer is not freed here. A NULL
        // result sets the flag so that the wrapper can tell it from a function that returns
        // nothing.
        case kText8: {
            const char* p = *reinterpret_cast<const char**>(result);
            if (!p) {
                fNullResult = true;
                return Variant();
            }
            return Variant(Utf8ToString(p));
        }
        case kText16: {
            const char16_t* p = *reinterpret_cast<const char16_t**>(result);
            if (!p) {
                fNullResult = true;
                return Variant();
            }
            return Variant(TextFrom16(p));
        }
        case kText32: {
            const char32_t* p = *reinterpret_cast<const char32_t**>(result);
            if (!p) {
                fNullResult = true;
                return Variant();
            }
            return Variant(TextFrom32(p));
        }
        // Pointer kinds as a result give an empty value; the address is not handed to the script.
        default:
            return Variant();
    }
}

// ---- Script members
// ------------------------------------------------------------------------------

namespace {

Ref<TLibraryJS> NewLibrary(Tv8Context* AContext, const String&, Tv8Handle, const String& APath) {
    String scriptDir;
    const String script = AContext->CurrentScriptPath();
    const auto slash = script.rfind(u'/');
    // For the script "/app/main.js" the folder is "/app". A script path without a slash leaves it
    // empty, and the library path is then used as given.
    if (slash != String::npos) scriptDir = script.substr(0, slash == 0 ? 1 : slash);
    Ref<TLibraryJS> library = Make<TLibraryJS>(APath, scriptDir);
    library->js_context(AContext);
    return library;
}

// getMethod( name, callingConvention?, resultType?, ...argTypes ): a plain script function, or
// undefined when the library has no such export (then no type is parsed).
Variant GetMethod(Tv8Context* AContext, TLibraryJS* ALibrary, const TOpenArray<Variant>& AArgs) {
    // A missing or null argument reads as an empty text, so the indexes below need no bounds test.
    const auto text = [&](std::size_t i) {
        return i < AArgs.size() && !IsNothing(AArgs[i]) ? AArgs[i].AsString() : String();
    };
    void* entry = ALibrary->Symbol(text(0));
    if (!entry) return Variant();
    std::vector<TLibraryMethodJS::TTypeInfo> args;
    // Positions 0 to 2 are the name, convention and result type; all later ones are argument
    // types. The example 'strlen' call gives one kText8 argument and a kUInt64 result.
    for (std::size_t i = 3; i < AArgs.size(); ++i)
        args.push_back(TLibraryMethodJS::get_type(text(i)));
    const TLibraryMethodJS::TTypeInfo result = TLibraryMethodJS::get_type(text(2));
    Ref<TLibraryMethodJS> method =
        Make<TLibraryMethodJS>(Ref<TLibraryJS>(ALibrary), entry, text(1), result, std::move(args));
    method->js_context(AContext);
    // The binding hands a null value to scripts as undefined, so a NULL text result is marked
    // by the method and turned into null here.
    const Variant wrap =
        AContext->Eval<Variant>(String(),
                                u"( method ) => ( (...args) => { const r = method.__call(...args); "
                                u"return method.__nullResult ? null : r; } )");
    // Evaluating the text gives an outer function; calling it with the method returns the closure
    // that scripts use, and the closure keeps hold of the method. It runs __call before it reads
    // __nullResult, because each call sets that flag anew.
    Tv8Callable* make = TTypeHelper::VariantAsObject<Tv8Callable>(wrap);
    if (!make) return Variant();
    return make->CallAsFunction<Variant>(nullptr, Ref<TLibraryMethodJS>(method));
}

// Reached through __call from the closure built in GetMethod, with the script's arguments
// unchanged; Call does the checking.
Variant CallJS(Tv8Context* AContext, TLibraryMethodJS* AMethod, const TOpenArray<Variant>& AArgs) {
    return AMethod->Call(AContext, AArgs.items);
}

}  // namespace

void TLibraryJS::DescribeScript(TClassTemplateT<TLibraryJS>& c) {
    c.NewWith<String>(&NewLibrary, u"constructor( libpath: string )")
        .Function(
            u"getMethod", &GetMethod,
            u"/**\n * Supported types: bool, signed char, unsigned char, short, unsigned short, "
            u"int, unsigned int, long, unsigned long, int64, unsigned int64, float, double, long "
            u"double, char, wchar, wchar_t, char16, char16_t, void, void*, void**; each also as "
            u"\"[]\", \"*\" and \"*[]\".\n * Example: lib.getMethod('strlen', 'cdecl', 'unsigned "
            u"long', 'const char*')\n */\ngetMethod( name: string, callingConvention?: string | "
            u"'stdcall' | 'cdecl'  | 'safecall' | 'pascal' | 'register', resultType?: string, "
            u"...argTypes?: string[] ): ((...args: any[])=> any)");
}

void TLibraryMethodJS::DescribeScript(TClassTemplateT<TLibraryMethodJS>& c) {
    // Scripts cannot construct this class themselves; GetMethod creates its objects, since it has
    // the address and the parsed types.
    c.NewWith<>([](Tv8Context*, const String& AClassName, Tv8Handle) -> Ref<TLibraryMethodJS> {
         throw Exception(Format(RefusalOf(u"LibraryMethod"), {AClassName}));
     })
        .Function(u"__call", &CallJS)
        .Property(u"__nullResult", &TLibraryMethodJS::NullResult);
}

}  // namespace qz
