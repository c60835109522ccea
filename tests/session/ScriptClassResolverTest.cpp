/*
 * Checks which script class a native object resolves to, and when the answer comes from a cache.
 * The fixture feeds the resolver two callbacks: one reads the data class from a fake native
 * object, the other finds a class template by name and notes that name in a list. A test builds a
 * class chain, wraps it in a native object and resolves it, then compares the template returned,
 * the names looked up and the templates kept with the data class. An unchanged list of names after
 * a second resolution shows that a cache answered.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplate.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Session/ScriptClassResolver.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

// Class information chains standing in for the record layer's native classes, built by hand so
// that nothing is registered under the real names.
struct TChain {
    // Held by pointer so that each ClassInfo keeps its address when the vector grows; later links
    // and the native objects point at them.
    std::vector<std::unique_ptr<ClassInfo>> infos;
    // Links the names from base to most derived on top of Tv8Object and returns the last.
    // {TRecord, TDataRecord} yields TDataRecord, whose parent is TRecord, whose parent is
    // Tv8Object. Each call makes new infos, so two chains with equal names share no address above
    // Tv8Object. The result is valid as long as this TChain.
    const ClassInfo* Of(std::initializer_list<const char16_t*> namesFromBase) {
        const ClassInfo* parent = &Tv8Object::StaticClassInfo();
        for (const char16_t* name : namesFromBase) {
            infos.push_back(std::make_unique<ClassInfo>(name, parent));
            parent = infos.back().get();
        }
        return parent;
    }
};

// A native object of a given class with the data class it belongs to.
class TFakeNative : public Tv8Object {
  public:
    // Both pointers are borrowed: the chain and the fixture's templates must outlive the object.
    TFakeNative(const ClassInfo* info, String jsName, TJsClassTemplates* templates)
        : info_(info), jsName_(std::move(jsName)), templates_(templates) {}
    // Answers with the hand-built info, which lets this one C++ type pose as any native class.
    const ClassInfo* ClassType() const override { return info_; }
    TScriptDataClass DataClass() { return {jsName_, templates_}; }

  private:
    const ClassInfo* info_;
    String jsName_;
    TJsClassTemplates* templates_;
};

// Owns the engine, the script classes, the kept templates and the class chains, so the raw
// pointers handed to resolver and native objects stay valid for a whole test.
class Resolver : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        for (const char16_t* name :
             {u"App", u"Apps", u"User", u"Users", u"Invoice", u"Invoices", u"ChangeLog",
              u"ChangeLogs", u"__Query", u"DocumentFile", u"DocumentFiles"})
            classes[name] = Make<TClassTemplate>(engine.get(), name, u"Impl");
        // The cast holds because the tests pass in only TFakeNative objects, or null, for which no
        // data class is needed.
        resolver = std::make_unique<TScriptClassResolver>(
            [](Tv8Object* o) { return static_cast<TFakeNative*>(o)->DataClass(); },
            [this](Tv8Context*, const String& name) -> TClassTemplate* {
                // Noted before the search, so a name that is not found counts as a lookup too.
                lookups.push_back(name);
                auto it = classes.find(name);
                return it == classes.end() ? nullptr : it->second.get();
            });
    }
    // What the resolver and the data classes keep is let go before the classes themselves, and the
    // engine goes last because the classes were made with it.
    void TearDown() override {
        resolver.reset();
        templates.clear();
        classes.clear();
        engine.reset();
    }
    // Gives every native object a data class template holder of its own. The newest is
    // templates.back(), which is how the tests reach it.
    Ref<TFakeNative> Native(const ClassInfo* info, const String& jsName) {
        templates.push_back(std::make_unique<TJsClassTemplates>());
        return Make<TFakeNative>(info, jsName, templates.back().get());
    }
    TClassTemplate* Resolve(const Ref<TFakeNative>& o) {
        return resolver->ResolveObjectsJsClassTemplate(nullptr, o.get());
    }

    std::unique_ptr<Tv8Engine> engine;
    std::map<String, Ref<TClassTemplate>> classes;
    std::vector<std::unique_ptr<TJsClassTemplates>> templates;
    std::vector<String> lookups;
    std::unique_ptr<TScriptClassResolver> resolver;
    TChain chain;
};

// Each row must cause exactly one lookup and fill only the slot of its kind. The list rows expect
// the script name with an "s" added: Invoice gives Invoices.
TEST_F(Resolver, EachRowLooksUpItsScriptClass) {
    struct Case {
        const ClassInfo* info;
        const char16_t* jsName;
        const char16_t* expected;  // script class looked up
        bool list;
    };
    const ClassInfo* record = chain.Of({u"TRecord", u"TDataRecord"});
    const ClassInfo* records = chain.Of({u"TRecords", u"TDataRecords"});
    const Case cases[] = {
        {chain.Of({u"TRecord", u"TDataRecord", u"TApplication"}), u"App", u"App", false},
        {chain.Of({u"TRecords", u"TDataRecords", u"TApplications"}), u"App", u"Apps", true},
        {chain.Of({u"TRecord", u"TDataRecord", u"TGrantee", u"TUser"}), u"User", u"User", false},
        {chain.Of({u"TRecords", u"TDataRecords", u"TGrantees", u"TUsers"}), u"User", u"Users",
         true},
        // A change-log record of a "LOG$" class is a plain data record.
        {chain.Of({u"TRecord", u"TDataRecord", u"TLogChange"}), u"ChangeLog", u"ChangeLog", false},
        {chain.Of({u"TRecords", u"TDataRecords", u"TLogChanges"}), u"ChangeLog", u"ChangeLogs",
         true},
        {record, u"Invoice", u"Invoice", false},
        {records, u"Invoice", u"Invoices", true},
    };
    for (const Case& c : cases) {
        lookups.clear();
        auto o = Native(c.info, c.jsName);
        EXPECT_EQ(Resolve(o), classes[c.expected].get()) << StringToUtf8(c.expected);
        EXPECT_EQ(lookups, std::vector<String>{c.expected});
        TJsClassTemplates* kept = templates.back().get();
        EXPECT_EQ((c.list ? kept->records : kept->record).get(), classes[c.expected].get());
        EXPECT_EQ((c.list ? kept->record : kept->records).get(), nullptr);
    }
}

TEST_F(Resolver, DataClassTemplateIsKeptWithAReferenceUntilCleared) {
    auto first = Native(chain.Of({u"TRecord", u"TDataRecord"}), u"Invoice");
    TJsClassTemplates* kept = templates.back().get();
    // Taken as a baseline, since the map already holds a reference.
    const int before = classes[u"Invoice"]->RefCount();
    EXPECT_EQ(Resolve(first), classes[u"Invoice"].get());
    EXPECT_EQ(Resolve(first), classes[u"Invoice"].get());
    EXPECT_EQ(lookups.size(), 1u) << "the second resolution uses the data class's template";
    // Two resolutions add one reference in all, so the kept template is not counted again when it
    // is reused.
    EXPECT_EQ(classes[u"Invoice"]->RefCount(), before + 1);
    // The context goes and comes back: the template is looked up anew.
    kept->Clear();
    EXPECT_EQ(classes[u"Invoice"]->RefCount(), before);
    EXPECT_EQ(Resolve(first), classes[u"Invoice"].get());
    EXPECT_EQ(lookups.size(), 2u);
}

// For these classes the script name follows from the native class, and the repeated resolution
// must add no second lookup.
TEST_F(Resolver, FixedClassesAreCachedPerNativeClass) {
    struct Case {
        const ClassInfo* info;
        const char16_t* expected;
    };
    const Case cases[] = {
        {chain.Of({u"TQuery"}), u"__Query"},
        {chain.Of({u"TDocumentFile"}), u"DocumentFile"},
        {chain.Of({u"TDocumentFiles"}), u"DocumentFiles"},
    };
    for (const Case& c : cases) {
        lookups.clear();
        auto o = Native(c.info, u"");
        EXPECT_EQ(Resolve(o), classes[c.expected].get());
        EXPECT_EQ(Resolve(o), classes[c.expected].get());
        EXPECT_EQ(lookups, std::vector<String>{c.expected});
    }
    // After clearing, even a new object of a class resolved before needs a lookup again.
    resolver->ClearCache();
    lookups.clear();
    Resolve(Native(cases[0].info, u""));
    EXPECT_EQ(lookups, std::vector<String>{u"__Query"});
}

// Neither an unknown class, the bare base class nor a null object may reach the lookup; all three
// give null without an assertion.
TEST_F(Resolver, OtherNativeClassesResolveToNone) {
    EXPECT_EQ(Resolve(Native(chain.Of({u"TStorage"}), u"Storage")), nullptr);
    EXPECT_EQ(Resolve(Native(&Tv8Object::StaticClassInfo(), u"")), nullptr);
    EXPECT_EQ(resolver->ResolveObjectsJsClassTemplate(nullptr, nullptr), nullptr);
    EXPECT_TRUE(lookups.empty());
}

// The message starts with the class whose row matched, not always the object's own: a TGroup below
// TGrantee is reported as TGrantee.
TEST_F(Resolver, MissingScriptClassIsAnAssertionNamingIt) {
    struct Case {
        const ClassInfo* info;
        const char16_t* message;
    };
    const Case cases[] = {
        {chain.Of({u"TDataRecord", u"TApplication"}),
         u"TApplication v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecords", u"TApplications"}),
         u"TApplications v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecord", u"TGrantee", u"TGroup"}),
         u"TGrantee v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecords", u"TGrantees"}),
         u"TGrantees v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecord"}),
         u"DataRecord v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecords", u"TLogChanges"}),
         u"TLogChanges v8 Class template for data class Nope is not found!"},
        {chain.Of({u"TDataRecords"}),
         u"DataRecords v8 Class template for data class Nope is not found!"},
    };
    for (const Case& c : cases) {
        try {
            Resolve(Native(c.info, u"Nope"));
            ADD_FAILURE() << StringToUtf8(c.message);
        } catch (const EAssertionFailed& e) {
            // Finding the text at position 0 is a prefix test, so the message may go on after it.
            EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << StringToUtf8(e.Message());
        }
    }
    // The last case is a list class, so its records slot is the one a failed lookup might have
    // filled.
    EXPECT_EQ(templates.back()->records.get(), nullptr);
}

TEST_F(Resolver, MissingFixedClassIsNotRememberedAsMissing) {
    const ClassInfo* query = chain.Of({u"TQuery"});
    classes.erase(u"__Query");
    EXPECT_THROW(Resolve(Native(query, u"")), EAssertionFailed);
    // Defined later by a script: found on the next resolution.
    classes[u"__Query"] = Make<TClassTemplate>(engine.get(), u"__Query", u"Impl");
    // The same ClassInfo is used as in the failed attempt, so a remembered miss would show up
    // here.
    EXPECT_EQ(Resolve(Native(query, u"")), classes[u"__Query"].get());
}

}  // namespace
}  // namespace qz
