#include "Client/Scripting/ManagementJS.h"

#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/Generators.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Records/Grantee.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TManagementJS, Tv8Object);

namespace {

TSession& SessionOf(Tv8Context* AContext) {
    return TSession::From(AContext->Session());
}

template <class T>
void Refuse(TClassTemplateT<T>& c, const char16_t* AMessage) {
    const String message = AMessage;
    c.template NewWith<>(
        [message](Tv8Context*, const String&, Tv8Handle) -> Ref<T> { throw Exception(message); });
}

}  // namespace

void TManagementJS::DescribeScript(TClassTemplateT<TManagementJS>& c) {
    Refuse(c,
           u"Cannot create \"Management\" object on its own. Management has only static "
           u"members.");
    c.AddStaticProperty<Ref<TUsers>>(
         u"users", [](Tv8Context* ctx) { return GetUsers(SessionOf(ctx)); }, {},
         u"static readonly users: Grantees")
        .AddStaticProperty<Ref<TGroups>>(
            u"groups", [](Tv8Context* ctx) { return GetGroups(SessionOf(ctx)); }, {},
            u"static readonly groups: Grantees")
        .AddStaticProperty<Ref<TSystemGenerators>>(
            u"generators", [](Tv8Context* ctx) { return SessionGenerators(SessionOf(ctx)); }, {},
            u"static readonly generators: Generators");
}

void TGeneratorsJS::DescribeScript(TClassTemplateT<TSystemGenerators>& c) {
    Refuse(c,
           u"Cannot create \"Generators\" object on its own. Use Management.Generators "
           u"instead.");
    c.Function(
         u"add", +[](Tv8Context*, TSystemGenerators* AList) { return AList->AddGenerator(); },
         u"add(): Generator")
        .Function(
            u"delete",
            +[](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) {
                if (AIndex >= 0 && AIndex < AList->TRecords::Count()) AList->Delete(AIndex);
            })
        .IndexedProperty<Variant>(
            [](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) -> Variant {
                if (AIndex < 0 || AIndex >= AList->TRecords::Count()) return Variant();
                return Variant(Ref<IGenerator>(AList->Generator(AIndex)));
            },
            {}, [](Tv8Context*, TSystemGenerators* AList) { return AList->TRecords::Count(); },
            [](Tv8Context*, TSystemGenerators* AList, std::int32_t AIndex) {
                if (AIndex >= 0 && AIndex < AList->TRecords::Count()) AList->Delete(AIndex);
            });
}

void TGeneratorJS::DescribeScript(TClassTemplateT<TSystemGenerator>& c) {
    // `new` of Generator itself is refused; a class derived from it (published under
    // `generators`) makes a generator of its own name, standing for the one in the session's
    // catalogue.
    c.NewWith<>([](Tv8Context* ctx, const String& AClassName, Tv8Handle) -> Ref<TSystemGenerator> {
        if (AClassName.empty() || AClassName == u"Generator")
            throw Exception(
                u"Cannot create \"Generator\" object on its own. Use Management.Generators "
                u"instead.");
        TSession& session = SessionOf(ctx);
        Ref<TSystemGenerators> list = SessionGenerators(session);
        if (!list) throw Exception(u"Number generators are not available in this session.");
        auto generator = Make<TSystemGenerator>(TSessionHandle(&session), list->Fields(), nullptr);
        if (auto* stored = dynamic_cast<TSystemGenerator*>(list->GetByName(AClassName).get()))
            generator->TRecord::Assign(stored);
        else
            generator->InternalSetValueByIndex(generator->IndexOfField(u"NAME"),
                                               Variant(AClassName), false);
        return generator;
    });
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
