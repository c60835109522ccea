/*
 * Fills fixed script templates with an application's NAME and runs them in the session's script
 * context, either to sign or convert a file or to read a converter's list of output formats.
 * Signing and conversion go through RunScript, which evaluates the text to a function, calls it
 * and reports through callbacks once its promise settles. Loading formats instead blocks in
 * EvaluateAndWait and keeps the result in the converter. The list classes create their records and
 * find them by comparing file types without regard to leading dots.
 */
#include "Client/Documents/Signers.h"

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Records/DataRecord.h"
#include "Client/Session/Session.h"
#include "Client/Session/SessionResources.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/ScriptError.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

// The doubled braces are intended: Fill replaces the inner {APPCLASS} and leaves the outer pair as
// destructuring. For the NAME "tools.sign.pdf" the second line becomes const {pdf} = await
// import(`app:tools.sign.pdf`), so the module must export a class named like the last part of the
// NAME.
const char16_t* const kSignTemplate =
    u"async(fin, fout, cert)=> {\n"
    u"  const {{APPCLASS}} = await import(`app:{APP}`);\n"
    u"  return await {APPCLASS}.sign(fin, fout, cert);\n"
    u"}";
// Called in place, unlike the other two templates: it needs no arguments, so evaluating the text
// already gives the promise that LoadFormats waits for.
const char16_t* const kFormatsTemplate =
    u"(async ()=>{ const {{APPCLASS}} = await import(`app:{APP}`); return {APPCLASS}.formats; "
    u"})()";
const char16_t* const kConvertTemplate =
    u"async(fin, fout, format)=>{\n"
    u"  const {{APPCLASS}} = await import(`app:{APP}`);\n"
    u"  return await {APPCLASS}.convert(fin, fout, format);\n"
    u"}";

// Gives the text after the last dot: "tools.sign.pdf" gives "pdf", and a name without a dot is its
// own class part.
String ClassPart(const String& AName) {
    const std::size_t dot = AName.rfind(u'.');
    return dot == String::npos ? AName : AName.substr(dot + 1);
}

String Fill(const char16_t* ATemplate, const String& AName, const char16_t* AMethod) {
    // This has to come before the replacement, because the name lands inside a template literal
    // and a destructuring pattern, where a backtick or a brace would change the script itself.
    // AMethod goes only to this check.
    CheckLaunchableName(AName, AMethod);
    return ReplaceAllText(ReplaceAllText(ATemplate, u"{APPCLASS}", ClassPart(AName)), u"{APP}",
                          AName);
}

String WithoutLeadingDots(const String& AText) {
    std::size_t at = 0;
    while (at < AText.size() && AText[at] == u'.') ++at;
    // For a text of dots alone, at equals the size; substr accepts that and gives an empty text,
    // so "." and "" compare as the same type.
    return AText.substr(at);
}

// The folder of the application's entry file, ending with "/".
String EntryFolder(TApplication& AApp) {
    const String path = AApp.MainFilePath();
    const std::size_t slash = path.rfind(u'/');
    // Keeping the slash lets callers append a file name directly: "a/b/index.mjs" gives "a/b/". A
    // path without a slash gives an empty folder, and the appended name then stands alone.
    return slash == String::npos ? String() : path.substr(0, slash + 1);
}

// Turns a session without a script context into an exception, so callers can use the result
// without a null check.
Tv8Context* ContextOf(const TSessionHandle& ASession) {
    Tv8Context* context = TSession::From(ASession).GetJSContext();
    if (!context)
        throw EClientError(u"TSession", u"JSEval", -1, esError,
                           u"Cannot evaluate script without JSContext!");
    return context;
}

// Evaluates the template into a function and calls it with the three arguments; ADone or
// AFailed runs when the promise it gives settles.
template <class A3>
void RunScript(TApplication& AApp, const String& AText, const char16_t* APseudoName,
               const String& AFileIn, const String& AFileOut, const A3& AThird, TScriptDone ADone,
               TScriptFailed AFailed) {
    Tv8Context* context = ContextOf(AApp.SessionHandle());
    // Evaluating the text only creates the async function; nothing is imported or signed until
    // FunctionCall below. The pseudo name gives the text a path in the application's own folder,
    // such as "a/b/__sign.js".
    const Variant made =
        Make<Tv8Eval<Variant>>(context)->Run(EntryFolder(AApp) + APseudoName, AText);
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(made);
    if (!function) return;
    // The callbacks are captured by value because the promise may settle after RunScript has
    // returned. Either may be empty, and the script's result is dropped.
    auto done = Make<TSuccessCallback<Variant>>([ADone](Variant) {
        if (ADone) ADone();
    });
    // A failure without error data still reaches AFailed, with an empty message.
    auto failed = Make<TErrorCallback>([AFailed](TErrorData* AError) {
        if (AFailed) AFailed(AError ? AError->_error : String());
    });
    try {
        Make<Tv8Eval<Variant>>(context)->FunctionCall(nullptr, function, AFileIn, AFileOut, AThird,
                                                      done, failed);
    } catch (const Exception&) {
        // A failure the engine knew during the call went to the error continuation already.
    }
}

}  // namespace

String SignerScriptText(const String& AName) {
    return Fill(kSignTemplate, AName, u"Sign");
}
String ConverterFormatsScriptText(const String& AName) {
    return Fill(kFormatsTemplate, AName, u"LoadFormats");
}
String ConverterScriptText(const String& AName) {
    return Fill(kConvertTemplate, AName, u"Convert");
}

bool SameFileType(const String& A, const String& B) {
    return SameText(WithoutLeadingDots(A), WithoutLeadingDots(B));
}

// ---- signers ---------------------------------------------------------------------------------

Ref<TRecord> TSigner::CreateRecord() {
    return Ref<TRecord>(Make<TSigner>(SessionHandle(), DataClass(), fRecords).get());
}

void TSigner::Sign(const String& AFileIn, const String& AFileOut, TDataRecord* ACert,
                   TScriptDone ADone, TScriptFailed AFailed) {
    if (!Main())
        throw Exception(
            Format(u"Signer %s either does not have index.mjs file, or user has "
                   u"insufficient rights to access it.",
                   {GetName()}));
    const String text = SignerScriptText(GetName());
    // The cast makes A3 the base pointer Tv8Object*, so the certificate is passed as a script
    // object; a null ACert stays null through it.
    RunScript(*this, text, u"__sign.js", AFileIn, AFileOut, static_cast<Tv8Object*>(ACert),
              std::move(ADone), std::move(AFailed));
}

TSigners::TSigners(const TSessionHandle& ASession, TDataClass* AAppClass)
    : TApplications(ASession, AAppClass, false) {}

Ref<TRecords> TSigners::CreateRecords() {
    return Ref<TRecords>(Make<TSigners>(SessionHandle(), DataClass()).get());
}

Ref<TRecord> TSigners::CreateRecord() {
    // The new signer gets this list as its owner, while TSigner::CreateRecord passes on the list
    // the signer already belongs to.
    return Ref<TRecord>(Make<TSigner>(SessionHandle(), DataClass(), this).get());
}

TSigner* TSigners::GetByFileType(const String& AFileType) const {
    // When two signers share a type, the one with the lower index hides the other.
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameFileType(Get(i)->FileType(), AFileType)) return Get(i);
    return nullptr;
}

// ---- converters ------------------------------------------------------------------------------

Ref<TRecord> TConverter::CreateRecord() {
    return Ref<TRecord>(Make<TConverter>(SessionHandle(), DataClass(), fRecords).get());
}

const std::vector<TConverterFormat>& TConverter::OutFormats() {
    if (fOutFormats.empty()) LoadFormats();
    // The reference is to the member itself, so a later LoadFormats clears and refills what the
    // caller holds; copy the entries to keep them longer.
    return fOutFormats;
}

void TConverter::LoadFormats() {
    // Cleared first, so an early return or an exception below leaves no formats from an earlier
    // load.
    fOutFormats.clear();
    // A missing entry file just means no formats here, whereas Convert raises for it.
    if (!Main()) return;
    const String text = ConverterFormatsScriptText(GetName());
    Tv8Context* context = ContextOf(SessionHandle());
    // The wait handles engine messages and queued main-thread work, so other code may run before
    // this returns, and it finds fOutFormats empty.
    const Variant value =
        EvaluateAndWait<Variant>(context, EntryFolder(*this) + u"__converter.formats.js", text);
    if (value.IsEmpty() || value.IsNull()) return;
    // A script array arrives as an array of variants, its objects as their wrappers.
    if (!value.IsArray())
        throw Exception(
            u"formats handler must return array of { name: <text>, ext: <text> } objects.");
    const std::int32_t low = value.ArrayLowBound();
    // Both bounds are inclusive: 0 and 2 give 3 elements, and an empty array with bounds 0 and -1
    // gives 0.
    const std::int32_t count = value.ArrayHighBound() - low + 1;
    // Sized up front so that entry i matches script element i even when elements are skipped. The
    // guard matters because a negative count cast to size_t would become a huge size.
    fOutFormats.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::int32_t i = 0; i < count; ++i) {
        auto* element = TTypeHelper::VariantAsObject<Tv8JsObject>(value.GetElement(low + i));
        if (!element || element->_v8_type != V8_TYPE_OBJECT_INTERNAL) continue;
        fOutFormats[static_cast<std::size_t>(i)] = {V2Str(element->Get<Variant>(u"format")),
                                                    V2Str(element->Get<Variant>(u"label"))};
    }
}

void TConverter::Convert(const String& AFileIn, const String& AFileOut, const String& AFormat,
                         TScriptDone ADone, TScriptFailed AFailed) {
    if (!Main())
        throw Exception(
            Format(u"Converter %s either does not have index.mjs file, or user has "
                   u"insufficient rights to access it.",
                   {GetName()}));
    const String text = ConverterScriptText(GetName());
    RunScript(*this, text, u"__convert.js", AFileIn, AFileOut, AFormat, std::move(ADone),
              std::move(AFailed));
}

TConverters::TConverters(const TSessionHandle& ASession, TDataClass* AAppClass)
    : TApplications(ASession, AAppClass, false) {}

Ref<TRecords> TConverters::CreateRecords() {
    return Ref<TRecords>(Make<TConverters>(SessionHandle(), DataClass()).get());
}

Ref<TRecord> TConverters::CreateRecord() {
    return Ref<TRecord>(Make<TConverter>(SessionHandle(), DataClass(), this).get());
}

std::vector<TConverter*> TConverters::GetByInFormat(const String& AInFormat) const {
    std::vector<TConverter*> out;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameFileType(Get(i)->InFormat(), AInFormat)) out.push_back(Get(i));
    return out;
}

std::vector<TConverter*> TConverters::GetByInFormats(const std::vector<String>& AInFormats) const {
    std::vector<TConverter*> out;
    // Converters form the outer loop, so the result follows list order rather than the order of
    // AInFormats. With {"pdf", ".PDF"} a converter for pdf appears twice in a row; an empty
    // AInFormats gives an empty result.
    for (std::int32_t i = 0; i < Count(); ++i)
        for (const String& format : AInFormats)
            if (SameFileType(Get(i)->InFormat(), format)) out.push_back(Get(i));
    return out;
}

}  // namespace qz
