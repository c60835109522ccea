/*
 * Maps a document's files and file lists onto script classes. Property reads and writes go
 * straight to the native object, so a script sees its current state; the small helpers above the
 * two descriptions convert results, turning a null object into undefined and a list of commands
 * into a script array. Signing and converting report through callbacks, which Settled turns into a
 * promise. Lists can be filled by adding, appending or linking files, and indexed like an array.
 */
#include "Client/Scripting/DocumentFilesJS.h"

#include <sys/stat.h>

#include "Client/Applications/Command.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Documents/DocumentFiles.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Eval.h"
#include "Client/Engine/Binding/v8Exception.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Client/Records/DataRecord.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

using F = TDocumentFile;
using L = TDocumentFiles;

// A declaration made of a comment, a carriage return, two blanks and the member's text.
String Commented(const char16_t* AComment, const char16_t* AText) {
    return String(AComment) + u"\r  " + AText;
}

// A record or file as a script value; undefined for none.
template <class T>
Variant ObjectValue(T* AObject) {
    return AObject ? Variant(Ref<T>(AObject)) : Variant();
}

// Files and lists created by a script need a session although they have no owner yet; this takes
// it from the context in which the constructor runs.
TSessionHandle HandleOf(Tv8Context* AContext) {
    return TSessionHandle(&TSession::From(AContext->Session()));
}

// A promise settled by a signer's or converter's run: resolved when it succeeds, rejected with
// its message when it fails or cannot start.
Ref<Tv8Promise> Settled(Tv8Context* AContext,
                        const std::function<void(TScriptDone, TScriptFailed)>& AStart) {
    // Both callbacks hold their own reference to the resolver, so it survives until the run ends,
    // even if that is long after this function returned the promise.
    Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(AContext);
    Ref<Tv8Promise> promise = resolver->GetPromise();
    try {
        AStart([resolver] { resolver->Resolve(Variant()); },
               [resolver](const String& AMessage) { resolver->Reject(AMessage); });
    } catch (const Exception& e) {
        resolver->Reject(e.Message());
    }
    return promise;
}

// A new script array of the file's commands, undefined where an element made none.
Ref<TV8Array> CommandArray(Tv8Context* AContext, F* AFile) {
    // Gathers the commands as native values first and turns them into an array in one call at the
    // end. The array is built anew for each read of "commands", so two reads give two arrays, and
    // changing one does not alter the file.
    std::vector<Variant> values;
    for (const Ref<ICommand>& command : TDocumentFileHelper::Commands(AFile)) {
        auto* native = dynamic_cast<TCommand*>(command.get());
        // TCommand reaches IInterface through IInvokable here; the explicit cast names that path.
        // An element that is no TCommand still takes its place as undefined, which keeps positions
        // equal to those of the native list.
        values.push_back(native ? Variant(Ref<IInterface>(static_cast<IInvokable*>(native)))
                                : Variant());
    }
    // A rest-parameter function returns its arguments as an array, so calling it with the values
    // makes the array: three values give three elements, none gives an empty array.
    const Variant collect = Make<Tv8Eval<Variant>>(AContext)->Run(u"__array.js", u"(...a) => a");
    auto* function = TTypeHelper::VariantAsObject<Tv8Callable>(collect);
    // If the evaluated text did not yield a function there is nothing to call, and the caller gets
    // a null array reference.
    if (!function) return nullptr;
    return Make<Tv8Eval<Ref<TV8Array>>>(AContext)->FunctionCall(nullptr, function, values, nullptr,
                                                                nullptr);
}

// A regular file (links followed) at an absolute path.
bool IsExistingFile(const String& APath) {
    // Relative paths are refused before the disk is touched, so the answer does not depend on the
    // process's working directory: "docs/a.txt" is false even if such a file is there.
    if (APath.empty() || APath.front() != u'/') return false;
    struct stat info {};
    // The type test excludes directories: "/tmp" exists but is no regular file, so Add treats it
    // as a plain name. A failing stat, for a missing file or a denied folder, also counts as not
    // existing.
    return ::stat(StringToUtf8(APath).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void TDocumentFileJS::DescribeScript(TClassTemplateT<TDocumentFile>& c) {
    c.New(
        +[](Tv8Context* AContext, Variant) -> Ref<TDocumentFile> {
            // The path is accepted and not used: a new file belongs to nothing yet.
            return Make<TDocumentFile>(HandleOf(AContext), nullptr, nullptr, nullptr);
        },
        u"constructor( filePath: string )");
    // Registers a read-only text property from a const getter of the file. The member pointer is
    // copied into the inner lambda because that one runs on later reads, when the parameters of
    // this helper no longer exist.
    auto text = [&](const char16_t* AName, String (F::*AGet)() const, const char16_t* ADecl) {
        c.AddProperty<String>(
            AName, [AGet](Tv8Context*, F* f) { return (f->*AGet)(); }, {}, ADecl);
    };
    text(u"id", &F::GetID, u"readonly id: string");
    text(u"archiveId", &F::ArchiveID, u"readonly archiveId: string");
    // The name, short name and extension can be written. The value goes to the native setter and
    // no copy is kept here, so a read after a write returns whatever the file made of it.
    c.AddProperty<String>(
        u"name", [](Tv8Context*, F* f) { return f->GetName(); },
        [](Tv8Context*, F* f, const String& v) { f->SetName(v); }, u"name: string");
    c.AddProperty<String>(
        u"shortName", [](Tv8Context*, F* f) { return f->GetShortName(); },
        [](Tv8Context*, F* f, const String& v) { f->SetShortName(v); }, u"shortName: string");
    c.AddProperty<String>(
        u"ext", [](Tv8Context*, F* f) { return f->GetExt(); },
        [](Tv8Context*, F* f, const String& v) { f->SetExt(v); }, u"ext: string");
    text(u"nameWithoutExtension", &F::GetNameWithoutExtension,
         u"readonly nameWithoutExtension: string");
    text(u"shortNameWithoutExtension", &F::GetShortNameWithoutExtension,
         u"readonly shortNameWithoutExtension: string");
    text(u"hash", &F::Hash, u"readonly hash: string");
    text(u"lastSignedHash", &F::LastSignedHash, u"readonly lastSignedHash: string");
    c.AddProperty<String>(
        u"path", [](Tv8Context*, F* f) { return f->Path(); }, {}, u"readonly path: string");
    c.AddProperty<String>(
        u"icon",
        [](Tv8Context*, F* f) {
            // Folders share one icon name; for other files the extension is appended to "file"
            // with nothing between. An extension held as ".pdf" gives "file.pdf", and a file
            // without extension gives just "file".
            return f->GetIsFolder() ? String(u"folder") : u"file" + f->GetExt();
        },
        {}, u"readonly icon: string");
    auto number = [&](const char16_t* AName, std::int32_t (F::*AGet)() const,
                      const char16_t* ADecl) {
        c.AddProperty<std::int32_t>(
            AName, [AGet](Tv8Context*, F* f) { return (f->*AGet)(); }, {}, ADecl);
    };
    number(u"versionMajor", &F::VersionMajor, u"readonly versionMajor: number");
    number(u"versionMinor", &F::VersionMinor, u"readonly versionMinor: number");
    number(u"versionBuild", &F::VersionBuild, u"readonly versionBuild: number");
    // Takes a std::function and not a member pointer, unlike the two helpers above, so that a test
    // living outside the file class, such as IsLatestVersion of TDocumentFileHelper, can be
    // registered the same way.
    auto flag = [&](const char16_t* AName, std::function<bool(F*)> AGet, const String& ADecl) {
        c.AddProperty<bool>(
            AName, [AGet](Tv8Context*, F* f) { return AGet(f); }, {}, ADecl);
    };
    flag(
        u"isFolder", [](F* f) { return f->GetIsFolder(); }, u"readonly isFolder: boolean");
    flag(
        u"isLink", [](F* f) { return f->IsLink(); }, u"readonly isLink: boolean");
    flag(
        u"isReadOnly", [](F* f) { return f->ReadOnly(); }, u"readonly isReadOnly: boolean");
    flag(
        u"isCheckedOut", [](F* f) { return f->IsDocumentCheckedOut(); },
        u"readonly isCheckedOut: boolean");
    flag(
        u"isCheckedOutByMe", [](F* f) { return f->IsDocumentCheckedOutByMe(); },
        u"readonly isCheckedOutByMe: boolean");
    flag(
        u"isCheckedOutNOTByMe", [](F* f) { return f->IsDocumentCheckedOutNOTByMe(); },
        u"readonly isCheckedOutNOTByMe: boolean");
    flag(
        u"isNew", [](F* f) { return f->IsNew(); }, u"readonly isNew: boolean");
    flag(
        u"isModified", [](F* f) { return f->IsModified(); }, u"readonly isModified: boolean");
    flag(
        u"isModifiedLocally", [](F* f) { return f->IsModifiedLocally(); },
        Commented(u"/*isModifiedLocally => isModified + checks for files changes regardless of "
                  u"whether they are checked out or not*/",
                  u"isModifiedLocally: boolean"));
    flag(
        u"isChanged", [](F* f) { return f->IsChanged(); },
        Commented(u"/*isChanged => isNew or isModified*/", u"readonly isChanged: boolean"));
    flag(
        u"isChangedLocally", [](F* f) { return f->IsChangedLocally(); },
        Commented(u"/*isChangedLocally => isNew or isModified + checks for files changes "
                  u"regardless of whether they are checked out or not*/",
                  u"readonly isChangedLocally: boolean"));
    flag(
        u"isSigned", [](F* f) { return f->IsSigned(); }, u"readonly isSigned: boolean");
    // Compression and encryption are the two flags a script may change; they are registered
    // directly because the flag helper has no place for a setter.
    c.AddProperty<bool>(
        u"isCompressed", [](Tv8Context*, F* f) { return f->GetIsCompressed(); },
        [](Tv8Context*, F* f, const bool& v) { f->SetIsCompressed(v); }, u"isCompressed: boolean");
    c.AddProperty<bool>(
        u"isEncrypted", [](Tv8Context*, F* f) { return f->GetIsEncrypted(); },
        [](Tv8Context*, F* f, const bool& v) { f->SetIsEncrypted(v); }, u"isEncrypted: boolean");
    flag(
        u"isLatestVersion", [](F* f) { return TDocumentFileHelper::IsLatestVersion(f); },
        u"isLatestVersion: boolean");
    // Script numbers are doubles, so the size is handed over as one. Whole values stay exact up to
    // 2^53 (9007199254740992), while a 32-bit integer would end at 2147483647.
    c.AddProperty<double>(
        u"size", [](Tv8Context*, F* f) { return static_cast<double>(f->GetSize()); }, {},
        u"readonly size: number");
    // Wrapped as a date variant so that the script receives a Date, as the declaration promises,
    // and not a bare number. signTime does the same.
    c.AddProperty<Variant>(
        u"lastWriteTime", [](Tv8Context*, F* f) { return Variant::FromDate(f->LastWriteTime()); },
        {}, u"readonly lastWriteTime: Date");
    c.AddProperty<Variant>(
        u"signTime", [](Tv8Context*, F* f) { return Variant::FromDate(f->SignTime()); }, {},
        u"readonly signTime: Date");
    flag(
        u"canSign", [](F* f) { return f->CanSign(); }, u"readonly canSign: boolean");
    // These operations act on the native file directly and return nothing. retrieve fixes both
    // arguments of the native call, false and an empty text, so a script cannot choose them.
    c.Function(
         u"delete", +[](Tv8Context*, F* f) { f->Delete(); }, u"delete(): void")
        .Function(
            u"retrieve", +[](Tv8Context*, F* f) { f->Retrieve(false, String()); },
            u"retrieve(): void")
        .Function(
            u"replace", +[](Tv8Context*, F* f, String APath) { f->ReplaceFile(APath); },
            u"replace( filePath ): void")
        .Function(
            u"sign",
            +[](Tv8Context* AContext, F* f, Variant ACert) {
                // Holds the file while Settled starts the run, whatever the script does with its
                // own reference meanwhile.
                Ref<TDocumentFile> file(f);
                // A value that is no data record becomes null and is passed on as such; the
                // decision about a missing certificate is left to Sign, whose failure then rejects
                // the promise.
                auto* cert = dynamic_cast<TDataRecord*>(TRecord::FromVariant(ACert));
                return Settled(AContext, [file, cert](TScriptDone ADone, TScriptFailed AFailed) {
                    file->Sign(cert, std::move(ADone), std::move(AFailed));
                });
            },
            u"sign( certificate: any ): void")
        .Function(
            u"convert",
            +[](Tv8Context* AContext, F* f, String AFormat, String AOut) {
                Ref<TDocumentFile> file(f);
                // The format and output path are copied into the lambda with the file. As with
                // signing, a conversion that cannot start shows up as a rejection, so scripts
                // should wait for the promise before they use the output.
                return Settled(
                    AContext, [file, AFormat, AOut](TScriptDone ADone, TScriptFailed AFailed) {
                        file->Convert(AFormat, AOut, std::move(ADone), std::move(AFailed));
                    });
            },
            u"convert( toFormat: string, outputPath: string ): void");
    c.AddProperty<Ref<TDocumentFiles>>(
         u"files", [](Tv8Context*, F* f) { return Ref<TDocumentFiles>(f->Files()); }, {},
         u"readonly files: DocumentFiles")
        .AddProperty<Variant>(
            u"document",
            [](Tv8Context*, F* f) { return ObjectValue(TDocumentFileHelper::Document(f)); }, {},
            u"readonly document: __Record")
        .AddProperty<Variant>(
            u"container",
            [](Tv8Context*, F* f) { return ObjectValue(TDocumentFileHelper::Container(f)); }, {},
            Commented(u"/*container => parent folder or document itself*/",
                      u"readonly container: any /* DocumentFile | __Record*/"))
        .AddProperty<Variant>(
            u"versions", [](Tv8Context*, F* f) { return ObjectValue(f->Versions()); }, {},
            u"readonly versions: DocumentFiles")
        .AddProperty<Ref<TV8Array>>(
            u"commands", [](Tv8Context* AContext, F* f) { return CommandArray(AContext, f); }, {},
            u"readonly commands: Command[]");
    // Const takes no declaration text, so the TypeDefine after it supplies the one for
    // folderSeparator; the two names must be kept equal.
    c.Function(
         u"revertoToThis", +[](Tv8Context*, F* f) { f->RevertToThisVersion(); },
         u"revertoToThis(): void")
        .Const(u"folderSeparator", u"/")
        .TypeDefine(u"static readonly folderSeparator: string");
}

// Chooses by the kind of value, file objects first and texts second. "/tmp/a.pdf", if it exists,
// becomes an entry named "a.pdf" with that file's content; "a.pdf" alone becomes an empty entry
// "a.pdf"; "/tmp/none.pdf", if missing, becomes an empty entry carrying the whole text as its
// name.
Variant TDocumentFilesJS::Add(Tv8Context*, TDocumentFiles* AFiles, const Variant& AValue) {
    if (auto* file = dynamic_cast<TDocumentFile*>(TRecord::FromVariant(AValue)))
        return ObjectValue(AFiles->Add(file));
    // Script and native callers can deliver a text in different string representations, so the
    // three string types are accepted alike.
    const TVarType type = AValue.BaseType();
    if (type == varUString || type == varOleStr || type == varString) {
        const String text = V2Str(AValue);
        if (IsExistingFile(text)) return ObjectValue(AFiles->Add(LocalNameOf(text), text));
        return ObjectValue(AFiles->Add(text, String()));
    }
    // Reached by numbers, null, undefined and objects other than a DocumentFile. The list has not
    // been touched at this point.
    throw Tv8Exception(3,
                       u"Invalid parameter! DocumentFiles.Add(fileOrFilePath) method accepts "
                       u"only file path or other file object as parameter.");
}

void TDocumentFilesJS::DescribeScript(TClassTemplateT<TDocumentFiles>& c) {
    // A list made by a script has a session but no owner, like a file made by the DocumentFile
    // constructor.
    c.New(+[](Tv8Context* AContext) -> Ref<TDocumentFiles> {
        return Make<TDocumentFiles>(HandleOf(AContext), nullptr, nullptr);
    });
    c.Function(
        u"__clone", +[](Tv8Context*, L* l) -> Variant {
            // The local reference keeps the new list alive until the script value holds its own.
            // The static cast relies on CreateRecords of a TDocumentFiles returning a
            // TDocumentFiles; an override that returned another type would break it.
            Ref<TRecords> copy = l->CreateRecords();
            return ObjectValue(static_cast<TDocumentFiles*>(copy.get()));
        });
    // Puts the given file object itself into the list and returns that same object, whereas add
    // and link return the entry the list hands back. Texts are not accepted here; they raise an
    // error before the list changes.
    c.Function(
        u"append", +[](Tv8Context*, L* l, Variant AFile) -> Variant {
            auto* file = dynamic_cast<TDocumentFile*>(TRecord::FromVariant(AFile));
            if (!file) throw Exception(u"DocumentFiles.append accepts only a DocumentFile.");
            l->Append(Ref<TRecord>(file), false, true, true);
            return ObjectValue(file);
        });
    c.Function(u"add", &TDocumentFilesJS::Add,
               u"add( fileOrFilePath: string | DocumentFile ): DocumentFile");
    // Like append, this insists on an existing file object. What the script gets back is the
    // result of AddLink, so later changes should be made through that and not by assuming it is
    // the argument.
    c.Function(
        u"link",
        +[](Tv8Context*, L* l, Variant AFile) -> Variant {
            auto* file = dynamic_cast<TDocumentFile*>(TRecord::FromVariant(AFile));
            if (!file) throw Exception(u"DocumentFiles.link accepts only a DocumentFile.");
            return ObjectValue(l->AddLink(file));
        },
        u"link( file: DocumentFile ): DocumentFile");
    c.Function(
        u"refresh", +[](Tv8Context*, L* l, bool AClearCache) { l->Refresh(AClearCache); },
        u"refresh( clearCache: boolean ): void");
    c.Function(
        u"delete", +[](Tv8Context*, L* l, std::int32_t AIndex) { l->Delete(AIndex); });
    c.Function(
        u"clear", +[](Tv8Context*, L* l) { l->Clear(); }, u"clear(): void");
    // Makes the list usable as files[0]. It supplies a getter, a count and a deleter but no
    // setter, so entries are brought in through add, append or link. The count is asked of the
    // list for each access, so it follows additions and deletions.
    c.IndexedProperty<Variant>(
        [](Tv8Context*, L* l, std::int32_t AIndex) -> Variant {
            // Outside the list the answer is undefined, as for the application list.
            if (AIndex < 0 || AIndex >= l->Count()) return Variant();
            return ObjectValue(l->Get(AIndex));
        },
        {}, [](Tv8Context*, L* l) { return l->Count(); },
        [](Tv8Context*, L* l, std::int32_t AIndex) {
            // Deleting an index outside the list does nothing: with three entries, "delete
            // files[3]" leaves all three in place.
            if (AIndex >= 0 && AIndex < l->Count()) l->Delete(AIndex);
        });
    c.TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(u"DocumentFile", {u"add"}));
}

}  // namespace qz
