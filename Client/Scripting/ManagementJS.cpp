/*
 * Publishes the administrative objects of a session to scripts: storages with their data and file
 * connections, users, groups and number generators. Static properties of one class are the entry
 * point; they find the session through the calling context and return its catalogues, from which
 * scripts reach the single items. The DescribeScript methods only register accessors, mostly thin
 * calls to the record classes, and keep no state of their own. Direct construction is refused with
 * a hint at the right property, except for classes derived from Generator, which get a record
 * filled from the catalogue.
 */
#include "Client/Scripting/ManagementJS.h"

#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/Generators.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/Grantee.h"
#include "Client/Session/JSGenerate.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TManagementJS, Tv8Object);

namespace {

// The session is looked up at the time of the call instead of being captured at registration, so
// the properties follow whichever context reads them.
TSession& SessionOf(Tv8Context* AContext) {
    return TSession::From(AContext->Session());
}

// Gives a class a constructor that throws the message. T is deduced from the builder, so one
// helper serves the classes below whose return types differ.
template <class T>
void Refuse(TClassTemplateT<T>& c, const char16_t* AMessage) {
    // The factory runs long after this function has returned, so it captures its own copy of the
    // text instead of the pointer.
    const String message = AMessage;
    c.template NewWith<>(
        [message](Tv8Context*, const String&, Tv8Handle) -> Ref<T> { throw Exception(message); });
}

}  // namespace

void TManagementJS::DescribeScript(TClassTemplateT<TManagementJS>& c) {
    // With construction refused, no instance is ever made through `new`, and what the class offers
    // has to be registered as static members.
    Refuse(c,
           u"Cannot create \"Management\" object on its own. Management has only static "
           u"members.");
    // A static property has no object to work on: its getter receives the context alone and
    // derives the session from it. No setters are given, so scripts can change what the catalogues
    // hold but cannot replace a catalogue.
    c.AddStaticProperty<Ref<TDataClassStorages>>(
         u"storages", [](Tv8Context* ctx) { return GetStorages(SessionOf(ctx)); }, {},
         u"static readonly storages: Storages")
        .AddStaticProperty<Ref<TUsers>>(
            u"users", [](Tv8Context* ctx) { return GetUsers(SessionOf(ctx)); }, {},
            u"static readonly users: Grantees")
        .AddStaticProperty<Ref<TGroups>>(
            u"groups", [](Tv8Context* ctx) { return GetGroups(SessionOf(ctx)); }, {},
            u"static readonly groups: Grantees")
        .AddStaticProperty<Ref<TSystemGenerators>>(
            u"generators", [](Tv8Context* ctx) { return SessionGenerators(SessionOf(ctx)); }, {},
            u"static readonly generators: Generators");
}

void TStoragesJS::DescribeScript(TClassTemplateT<TDataClassStorages>& c) {
    Refuse(c, u"Cannot create \"Storages\" object on its own. Use Management.Storages instead.");
    c.Function(
         u"__clone",
         +[](Tv8Context*, TDataClassStorages* AList) {
             // The cast is not checked at run time: it relies on this list creating records of its
             // own kind. An override of CreateRecords has to keep to that.
             return Ref<TDataClassStorages>(
                 static_cast<TDataClassStorages*>(AList->CreateRecords().get()));
         })
        .Function(
            u"append",
            +[](Tv8Context*, TDataClassStorages* AList, Ref<TDataClassStorage> AStorage) {
                // The qualified call reaches the base list directly and passes over any Append of
                // the derived class. The flags are the same as for appending to a list of
                // grantees.
                AList->TRecords::Append(Ref<TRecord>(AStorage.get()), false, false, true);
                return AStorage;
            })
        .Function(
            u"add",
            +[](Tv8Context*, TDataClassStorages* AList) {
                // AddStorage answers with an interface, while the script class is bound to
                // TDataClassStorage. The reference keeps the new storage alive until the cast has
                // produced the one that is returned.
                Ref<IStorage> added = AList->AddStorage();
                return Ref<TDataClassStorage>(dynamic_cast<TDataClassStorage*>(added.get()));
            })
        .Function(
            u"delete",
            +[](Tv8Context*, TDataClassStorages* AList, std::int32_t AIndex) {
                // An index outside the list is ignored without an exception. With three storages,
                // 2 deletes the last one, while 3 or -1 does nothing.
                if (AIndex >= 0 && AIndex < AList->TRecords::Count())
                    AList->TRecords::Delete(AIndex);
            })
        .IndexedProperty<Variant>(
            [](Tv8Context*, TDataClassStorages* AList, std::int32_t AIndex) -> Variant {
                // Reading outside the list gives an empty value, so a script may probe an index
                // without catching an exception. The valid range is 0 to Count() - 1.
                if (AIndex < 0 || AIndex >= AList->TRecords::Count()) return Variant();
                // The element is wrapped as its interface because a Variant carries interfaces,
                // not the class behind them.
                return Variant(Ref<IStorage>(AList->Storage(AIndex)));
            },
            {}, [](Tv8Context*, TDataClassStorages* AList) { return AList->TRecords::Count(); },
            [](Tv8Context*, TDataClassStorages* AList, std::int32_t AIndex) {
                // The same bounds test as in the `delete` function, so removing by index behaves
                // alike in both forms.
                if (AIndex >= 0 && AIndex < AList->TRecords::Count())
                    AList->TRecords::Delete(AIndex);
            });
    c.TypeDefines(JSGenerate_ClassArrayManipulationMethodsTypeDefines(
        u"Storage", {u"findRecursive", u"forEachRecursive"}));
}

// Maps the properties of a storage onto its accessors. The setters only pass the value on and do
// not call Save themselves; `save`, `delete` and `cancel` are separate functions that a script
// calls when it is done.
void TStorageJS::DescribeScript(TClassTemplateT<TDataClassStorage>& c) {
    Refuse(c, u"Cannot create \"Storage\" object on its own. Use Management.Storages instead.");
    using S = TDataClassStorage;
    // Empty braces in the setter place leave a property without a setter, as for `id` and the
    // state flags. The setter of `type` cuts its value: "AB" is stored as "A", and an empty text
    // stays empty. `isSystemStorage` is not stored but compares the id with a constant at each
    // read. The two archival dates are plain values in the storage, so they are wrapped into
    // TDateTime on reading and unwrapped through Value on writing.
    c.AddProperty<String>(
         u"id", [](Tv8Context*, S* s) { return s->GetID(); }, {}, u"readonly id: string")
        .AddProperty<String>(
            u"name", [](Tv8Context*, S* s) { return s->GetName(); },
            [](Tv8Context*, S* s, const String& v) { s->SetName(v); }, u"name: string")
        .AddProperty<String>(
            u"label", [](Tv8Context*, S* s) { return s->GetLabel(); },
            [](Tv8Context*, S* s, const String& v) { s->SetLabel(v); }, u"label: string")
        .AddProperty<bool>(
            u"active", [](Tv8Context*, S* s) { return s->GetActive(); },
            [](Tv8Context*, S* s, const bool& v) { s->SetActive(v); }, u"active: boolean")
        .AddProperty<String>(
            u"type", [](Tv8Context*, S* s) { return s->GetType(); },
            // The type is one character: the rest of a longer value is dropped.
            [](Tv8Context*, S* s, const String& v) { s->SetType(v.substr(0, 1)); }, u"type: string")
        .AddProperty<String>(
            u"options", [](Tv8Context*, S* s) { return s->GetOptions(); },
            [](Tv8Context*, S* s, const String& v) { s->SetOptions(v); }, u"options: string")
        .AddProperty<bool>(
            u"isReadOnly", [](Tv8Context*, S* s) { return s->GetReadonly(); },
            [](Tv8Context*, S* s, const bool& v) { s->SetReadonly(v); }, u"isReadOnly: boolean")
        .AddProperty<bool>(
            u"replicateGrantees", [](Tv8Context*, S* s) { return s->GetReplicateGrantees(); },
            [](Tv8Context*, S* s, const bool& v) { s->SetReplicateGrantees(v); },
            u"replicateGrantees: boolean")
        .AddProperty<bool>(
            u"isNew", [](Tv8Context*, S* s) { return s->IsNew(); }, {}, u"isNew: boolean")
        .AddProperty<bool>(
            u"isModified", [](Tv8Context*, S* s) { return s->IsModified(); }, {},
            u"isModified: boolean")
        .AddProperty<bool>(
            u"isChanged", [](Tv8Context*, S* s) { return s->IsChanged(); }, {},
            u"isChanged: boolean")
        .AddProperty<bool>(
            u"isSystemStorage", [](Tv8Context*, S* s) { return s->GetID() == kSystemStorageID; },
            {}, u"isSystemStorage: boolean")
        .AddProperty<TDateTime>(
            u"archivalPeriodStart",
            [](Tv8Context*, S* s) { return TDateTime(s->GetArchivalPeriodStart()); },
            [](Tv8Context*, S* s, const TDateTime& v) { s->SetArchivalPeriodStart(v.Value); },
            u"archivalPeriodStart: Date")
        .AddProperty<TDateTime>(
            u"archivalPeriodEnd",
            [](Tv8Context*, S* s) { return TDateTime(s->GetArchivalPeriodEnd()); },
            [](Tv8Context*, S* s, const TDateTime& v) { s->SetArchivalPeriodEnd(v.Value); },
            u"archivalPeriodEnd: Date")
        .AddProperty<Ref<TDataStorage>>(
            u"dataStorage",
            [](Tv8Context*, S* s) {
                // The view comes as an interface and is held in a local reference while it is cast
                // to the class that scripts know. A storage without a view, or with one of another
                // class, gives an empty reference.
                Ref<IDataStorage> view = s->GetDataStorage();
                return Ref<TDataStorage>(dynamic_cast<TDataStorage*>(view.get()));
            },
            {}, u"readonly dataStorage: DataStorage")
        .AddProperty<Ref<TFileStorage>>(
            u"fileStorage",
            [](Tv8Context*, S* s) {
                // Same path as for the data storage: hold the interface, cast it, and answer with
                // an empty reference if the cast fails.
                Ref<IFileStorage> view = s->GetFileStorage();
                return Ref<TFileStorage>(dynamic_cast<TFileStorage*>(view.get()));
            },
            {}, u"readonly fileStorage: FileStorage")
        .Function(
            u"save", +[](Tv8Context*, S* s) { s->Save(); }, u"save(): void")
        .Function(
            u"delete", +[](Tv8Context*, S* s) { s->Delete(); }, u"delete(): void")
        .Function(
            u"cancel", +[](Tv8Context*, S* s) { s->Cancel(); }, u"cancel(): void");
}

namespace {

// The connection settings both views share, under the same script names.
template <class T>
void DescribeConnection(TClassTemplateT<T>& c) {
    // Works for any T that has these five getter and setter pairs; a missing one shows as a
    // compile error where the template is used. The word `template` before AddProperty is needed
    // because the type of the builder depends on T. A setting added here appears on both the data
    // and the file storage.
    c.template AddProperty<String>(
         u"name", [](Tv8Context*, T* v) { return v->GetName(); },
         [](Tv8Context*, T* v, const String& s) { v->SetName(s); }, u"name: string")
        .template AddProperty<String>(
            u"driver", [](Tv8Context*, T* v) { return v->GetDriver(); },
            [](Tv8Context*, T* v, const String& s) { v->SetDriver(s); }, u"driver: string")
        .template AddProperty<String>(
            u"host", [](Tv8Context*, T* v) { return v->GetHostName(); },
            [](Tv8Context*, T* v, const String& s) { v->SetHostName(s); }, u"host: string")
        .template AddProperty<String>(
            u"userName", [](Tv8Context*, T* v) { return v->GetUserName(); },
            [](Tv8Context*, T* v, const String& s) { v->SetUserName(s); }, u"user: string")
        .template AddProperty<String>(
            u"password", [](Tv8Context*, T* v) { return v->GetPassword(); },
            [](Tv8Context*, T* v, const String& s) { v->SetPassword(s); }, u"password: string");
}

}  // namespace

void TDataStorageJS::DescribeScript(TClassTemplateT<TDataStorage>& c) {
    Refuse(c, u"Cannot create \"DataStorage\" object on its own. Use Storage.DataStorage instead.");
    DescribeConnection(c);
    // The character set is registered here and not in the shared part, so it exists on data
    // storages alone.
    c.AddProperty<String>(
        u"charset", [](Tv8Context*, TDataStorage* v) { return v->GetCharset(); },
        [](Tv8Context*, TDataStorage* v, const String& s) { v->SetCharset(s); },
        u"charset: string");
}

void TFileStorageJS::DescribeScript(TClassTemplateT<TFileStorage>& c) {
    Refuse(c, u"Cannot create \"FileStorage\" object on its own. Use Storage.FileStorage instead.");
    // A file storage has the shared connection settings and nothing beyond them.
    DescribeConnection(c);
}

void TGeneratorsJS::DescribeScript(TClassTemplateT<TSystemGenerators>& c) {
    Refuse(c,
           u"Cannot create \"Generators\" object on its own. Use Management.Generators "
           u"instead.");
    // `add` takes no arguments and returns the new generator, so a script sets its name and
    // numbers afterwards through the properties.
    c.Function(
         u"add", +[](Tv8Context*, TSystemGenerators* AList) { return AList->AddGenerator(); },
         u"add(): Generator")
        .Function(
            u"delete",
            +[](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) {
                // The bounds are tested against the base list's count, but the removal goes
                // through the list's own Delete, unlike the storages, which call the one of
                // TRecords. An index outside the list does nothing.
                if (AIndex >= 0 && AIndex < AList->TRecords::Count()) AList->Delete(AIndex);
            })
        .IndexedProperty<Variant>(
            [](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) -> Variant {
                // As with storages, an index outside 0 to Count() - 1 reads as an empty value; a
                // valid one gives the generator as an interface.
                if (AIndex < 0 || AIndex >= AList->TRecords::Count()) return Variant();
                return Variant(Ref<IGenerator>(AList->Generator(AIndex)));
            },
            {}, [](Tv8Context*, TSystemGenerators* AList) { return AList->TRecords::Count(); },
            [](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) {
                // Goes through the same Delete as the function above, so both forms of removal
                // have the same effect.
                if (AIndex >= 0 && AIndex < AList->TRecords::Count()) AList->Delete(AIndex);
            });
}

void TGeneratorJS::DescribeScript(TClassTemplateT<TSystemGenerator>& c) {
    // `new` of Generator itself is refused; a class derived from it (published under
    // `generators`) makes a generator of its own name, standing for the one in the session's
    // catalogue.
    c.NewWith<>([](Tv8Context* ctx, const String& AClassName, Tv8Handle) -> Ref<TSystemGenerator> {
        // The class name tells the two cases apart. For a derived class named Invoice it is
        // "Invoice" and the work goes on; an empty name or "Generator" is refused, since there
        // would be no generator to stand for.
        if (AClassName.empty() || AClassName == u"Generator")
            throw Exception(
                u"Cannot create \"Generator\" object on its own. Use Management.Generators "
                u"instead.");
        TSession& session = SessionOf(ctx);
        Ref<TSystemGenerators> list = SessionGenerators(session);
        // The catalogue supplies both the field layout and the stored values, so without it no
        // generator can be made.
        if (!list) throw Exception(u"Number generators are not available in this session.");
        // The record is built on the field list of the catalogue, so that the copy and the lookup
        // of NAME below work on the same layout. It is not added to the list here, so `new` alone
        // leaves the catalogue as it was.
        auto generator = Make<TSystemGenerator>(TSessionHandle(&session), list->Fields(), nullptr);
        // A generator known under the class name is copied into the new record, which stays a
        // separate object: two calls of `new` give two records. For an unknown name only NAME is
        // set, so a class Invoice without a stored generator starts as a record named "Invoice"
        // with its other fields untouched.
        if (auto* stored = dynamic_cast<TSystemGenerator*>(list->GetByName(AClassName).get()))
            generator->TRecord::Assign(stored);
        else
            generator->InternalSetValueByIndex(generator->IndexOfField(u"NAME"),
                                               Variant(AClassName), false);
        return generator;
    });
    // Start and increment are passed as 32-bit integers, although a script declares them as
    // numbers. `nextValue` hands on whatever the generator returns and is declared as any. As with
    // storages, the setters do not call Save.
    c.AddProperty<String>(
         u"name", [](Tv8Context*, TSystemGenerator* g) { return g->GetName(); },
         [](Tv8Context*, TSystemGenerator* g, const String& v) { g->SetName(v); }, u"name: string")
        .AddProperty<std::int32_t>(
            u"startWith", [](Tv8Context*, TSystemGenerator* g) { return g->GetStart(); },
            [](Tv8Context*, TSystemGenerator* g, const std::int32_t& v) { g->SetStart(v); },
            u"startWith: number")
        .AddProperty<std::int32_t>(
            u"incrementBy", [](Tv8Context*, TSystemGenerator* g) { return g->GetIncrement(); },
            [](Tv8Context*, TSystemGenerator* g, const std::int32_t& v) { g->SetIncrement(v); },
            u"incrementBy: number")
        .AddProperty<String>(
            u"code", [](Tv8Context*, TSystemGenerator* g) { return g->GetCode(); },
            [](Tv8Context*, TSystemGenerator* g, const String& v) { g->SetCode(v); },
            u"code: string")
        .AddProperty<bool>(
            u"isChanged", [](Tv8Context*, TSystemGenerator* g) { return g->IsChanged(); }, {},
            u"isChanged: boolean")
        .Function(
            u"delete", +[](Tv8Context*, TSystemGenerator* g) { g->Delete(); }, u"delete(): void")
        .Function(
            u"save", +[](Tv8Context*, TSystemGenerator* g) { g->Save(); }, u"save(): void")
        .Function(
            u"cancel", +[](Tv8Context*, TSystemGenerator* g) { g->Cancel(); }, u"cancel(): void")
        .Function(
            u"nextValue", +[](Tv8Context*, TSystemGenerator* g) { return g->NextValue(); },
            u"nextValue(): any");
}

}  // namespace qz
