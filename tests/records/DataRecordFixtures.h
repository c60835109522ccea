// A client session logged in to the protocol test server with the record paths installed, the
// class of classes made from a definition file written for the test, and small data classes
// built in code. Requests the records send are read back from the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/RecordSession.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Communication/ClientSession.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/support/Patience.h"
#include "tests/support/RecordServer.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/support/TzScope.h"

namespace qz::test {

inline const TClassFieldAttributes kSystem{TClassFieldAttribute::faSystem};
inline const TClassFieldAttributes kValue{TClassFieldAttribute::faValue};

// One field of a definition built in code.
struct TFieldSpec {
    // Only the name is required: {u"NAME"} gives a dtVarString value field of kind Data with no
    // caption and no lookup. The constructor must stay non-explicit, or brace lists such as
    // {{u"NAME"}} in the tests would no longer compile.
    TFieldSpec(String AName, TFieldDataType AType = dtVarString,
               TClassFieldAttributes AAttributes = kValue, TFieldKind AKind = TFieldKind::Data,
               bool ACaption = false, String ALookupClass = String(),
               std::vector<String> ALookupFields = {})
        : name(std::move(AName)),
          type(AType),
          attributes(AAttributes),
          kind(AKind),
          caption(ACaption),
          lookupClass(std::move(ALookupClass)),
          lookupFields(std::move(ALookupFields)) {}
    String name;
    TFieldDataType type;
    TClassFieldAttributes attributes;
    TFieldKind kind;
    // The lock tests set this on NAME, and the messages then call the record 'Invoice 7'.
    bool caption;
    // A lookup into this class (key ID) showing these fields; empty for no lookup.
    String lookupClass;
    // Read only when lookupClass is not empty; otherwise these names are ignored.
    std::vector<String> lookupFields;
};

// The system fields every record class of the tests has, in this order.
inline std::vector<TFieldSpec> SystemFields() {
    return {{u"ID", dtFixString, kSystem},   {u"CLS", dtVarString, kSystem},
            {u"STATUS", dtInteger, kSystem}, {u"CUSR", dtFixString, kSystem},
            {u"OUSR", dtFixString, kSystem}, {u"MUSR", dtFixString, kSystem},
            {u"CDAT", dtDateTime, kSystem},  {u"MDAT", dtDateTime, kSystem},
            {u"RHASH", dtVarString, kSystem}};
}

// Turns the specs into a definition owned by the caller. Fields are added in the order given, so
// the position of a spec in the vector decides the position of its field.
inline std::unique_ptr<TClassDefinition> MakeDefinition(const String& AName, const String& AJSName,
                                                        const std::vector<TFieldSpec>& AFields) {
    auto definition = std::make_unique<TClassDefinition>();
    definition->SetName(AName);
    definition->SetJavaScriptName(AJSName);
    for (const TFieldSpec& spec : AFields) {
        TClassField* f = definition->GetFields()->Add(spec.name, String(), spec.name, spec.kind,
                                                      spec.type, Variant(), 0, 0, false, false, -1,
                                                      {}, u"", spec.caption, AName);
        f->SetAttributesFlags(spec.attributes);
        // A field is asked for its lookup only when the spec names a class. With lookup class
        // Customer and the field NAME, the lookup gets the key field ID and one child NAME, a
        // dtVarString value field belonging to Customer.
        if (!spec.lookupClass.empty()) {
            TClassFieldLookupDefinition* lookup = f->GetLookUp();
            lookup->SetDataClass(spec.lookupClass);
            lookup->SetKeyField(u"ID");
            for (const String& child : spec.lookupFields) {
                TClassField* c = lookup->GetFields()->Add(
                    child, String(), child, TFieldKind::Data, dtVarString, Variant(), 0, 0, false,
                    false, -1, {}, u"", false, spec.lookupClass);
                c->SetAttributesFlags(kValue);
            }
        }
    }
    // Done last, after all the setters, so that the definition starts out unmodified.
    definition->SetIsModified(false);
    return definition;
}

// A data class whose dependencies a test gives.
class TTestDataClass : public TDataClass {
  public:
    using TDataClass::TDataClass;
    // Null until a test fills dependOnMe.
    Ref<IDataClassDependencies> GetClassesDependOnMe() override { return dependOnMe; }
    // The flags decide first: a class that does not log answers null even when a test has set
    // logClass.
    Ref<IDataClass> GetLogClass() override {
        return IsLoggingChanges() ? logClass : Ref<IDataClass>();
    }
    Ref<IDataClassDependencies> dependOnMe;
    Ref<IDataClass> logClass;
};

// One dependency: SrcClass.SrcField is referenced by RefClass.RefField.
class TTestDependency : public TInterfacedObject, public IDataClassDependency {
  public:
    TTestDependency(String name, String label, String src, String srcField, Ref<IDataClass> ref,
                    String refField)
        : name_(std::move(name)),
          label_(std::move(label)),
          src_(std::move(src)),
          srcField_(std::move(srcField)),
          ref_(std::move(ref)),
          refField_(std::move(refField)) {}
    String GetJSName() override { return name_; }
    // The setters of this class drop their argument and Save does nothing, so a dependency stays
    // as its constructor made it.
    void SetJSName(const String&) override {}
    String GetName() override { return name_; }
    String GetLabel() override { return label_; }
    void SetLabel(const String&) override {}
    void SetPosition(std::int32_t) override {}
    std::int32_t GetPosition() override { return 0; }
    String GetSrcDataClass() override { return src_; }
    String GetSrcField() override { return srcField_; }
    void SetSrcField(const String&) override {}
    Ref<IDataClass> GetRefDataClassObject() override { return ref_; }
    // The name is read from the referenced class at each call, so ref must not be null for a
    // dependency whose class name is asked for.
    String GetRefDataClass() override { return ref_->GetName(); }
    void SetRefDataClass(const String&) override {}
    String GetRefField() override { return refField_; }
    void SetRefField(const String&) override {}
    TDependencyType GetType() override { return MasterDetailDependency; }
    void SetType(TDependencyType) override {}
    void Save() override {}

  private:
    String name_, label_, src_, srcField_;
    Ref<IDataClass> ref_;
    String refField_;
};

class TTestDependencies : public TInterfacedObject, public IDataClassDependencies {
  public:
    std::int32_t Count() override { return static_cast<std::int32_t>(items.size()); }
    // The index is not checked; callers must keep it from 0 to Count() - 1.
    Ref<IDataClassDependency> Get(std::int32_t i) override { return items[i]; }
    // Finds nothing, even when an item has that name. Code that is tested with this list has to go
    // through Count and Get.
    Ref<IDataClassDependency> GetByName(const String&) override { return nullptr; }
    std::vector<Ref<IDataClassDependency>> items;
};

inline TSocketClientConnectionOptions FastConnection() {
    using namespace std::chrono_literals;
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    // A plain two seconds, unlike the limits above, which go through Patience.
    options.messageTailTimeout = 2000ms;
    // Must agree with the Plain mode the host starts its server in.
    options.socket.useTls = false;
    return options;
}

// A logged-in session with the record paths of the test server and the class of classes.
class TRecordHost {
  public:
    static constexpr const char16_t* kAdministrators = u"0000000000000000000000000000000A";

    // The order matters here. The login user and the handlers have to be in place before Login,
    // the cache folder before the class of classes is made, and the request mark is taken at the
    // end. In a test the host is declared first, so that records and lists are released before the
    // session they use.
    explicit TRecordHost(bool AAdministrator = false, TRecordFaults AFaults = {})
        : handlers(std::move(AFaults)) {
        if (AAdministrator)
            handlers.SetLoginUser(u"U1", u"alice", {{kAdministrators, u"Administrators"}});
        else
            handlers.SetLoginUser(u"U1", u"alice", {{u"G1", u"Sales"}});
        handlers.Install(server);
        // The error callback captures this, so a host must stay where it was constructed. An error
        // of kind 2 with the text x is kept as 2:x.
        session = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
            Make<TErrorCallback>([this](TErrorData* e) {
                errors.push_back(std::to_string(e->_kind) + ":" + StringToUtf8(e->_error));
            }));
        const bool in = session->Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())),
                                       u"alice", u"pw", kApplicationCommand);
        // A non-fatal check, since the fatal ones of GoogleTest return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(in);
        // Keeps cached files inside the scratch folder. The former root was already saved by the
        // initializer of savedRoot, which runs before this body.
        Environment().SetCacheRootDir(Utf8ToString(scratch.Path()) + u"/cache/");
        // The class of classes, from its own definition file.
        const String file = Utf8ToString(scratch / "class.def");
        // Unlike the classes of AddClass, this definition is written to disk and read back by the
        // constructor below. It lists its own fields and not those of SystemFields, so it has no
        // RHASH or MDAT.
        MakeDefinition(u"SYS$CLASS", u"sysClass",
                       {{u"ID", dtFixString, kSystem},
                        {u"CLS", dtVarString, kSystem},
                        {u"NAME", dtVarString, kValue, TFieldKind::Data, true},
                        {u"JSNAME", dtVarString, kValue},
                        {u"LABEL", dtVarString, kValue},
                        {u"DESCRIPTION", dtVarString, kValue},
                        {u"BASE", dtVarString, kValue},
                        {u"CAT", dtVarString, kValue},
                        {u"ICON", dtVarString, kValue},
                        {u"FLAGS", dtInteger, kValue},
                        {u"CLSTYP", dtInteger, kSystem}})
            ->SaveToFile(file);
        classOfClasses =
            Make<TDataClass>(Handle(), file, String(u"SYS$CLASS"), String(u"SYS$CLASS"),
                             String(u"Data Class"), String(kEmptyID));
        // A fixed clock makes the times that records take from it the same in each run.
        SetRecordClock([] { return EncodeDateTime({2024, 3, 15, 10, 30, 0, 0}); });
        // Must stay the last step: whatever the server has received by now belongs to the setup
        // and is cut off by Sent.
        sentBefore = server.Requests().size();
    }

    ~TRecordHost() {
        // The clock, the cache root and the language are shared by the whole process, so they are
        // put back for the tests that follow.
        SetRecordClock(nullptr);
        // The classes were made with the class of classes and a handle on the session, so they go
        // first, then their class, then the session. The session is also ended here, while the
        // error list its callback writes to still exists.
        classes.clear();
        classOfClasses = nullptr;
        session.reset();
        Environment().SetCacheRootDir(savedRoot);
        Environment().SetApplicationLanguage(savedLanguage);
    }

    // The handle wraps a raw pointer and does not own the session, so it must not be used once the
    // host is gone.
    TSessionHandle Handle() const { return TSessionHandle(session.get()); }

    // A stored data class of the given flags and type with the system fields and AFields.
    Ref<TTestDataClass> AddClass(const String& AName, const String& AJSName, const String& ALabel,
                                 std::int32_t AFlags, std::int32_t AType,
                                 std::vector<TFieldSpec> AFields, const String& AID = String()) {
        auto cls = Make<TTestDataClass>(Handle(), classOfClasses.get(), nullptr);
        // Written as loaded from the server: no right checks, no security made yet.
        cls->SetDisableSecurity(true);
        std::vector<TFieldSpec> all = SystemFields();
        // The class's own fields follow the nine system fields, so a class given only NAME has it
        // at index 9 of its definition.
        all.insert(all.end(), AFields.begin(), AFields.end());
        const auto definition = MakeDefinition(AName, AJSName, all);
        cls->SetDefinition(definition.get());
        cls->SetLabel(ALabel);
        // Replaces the security, integrity and logging flags a new class record starts with.
        // Passing 0 therefore gives a class without any of them.
        cls->SetFlags(AFlags);
        cls->SetType(AType);
        // Without an ID the class gets a new GUID, different in each run; a test that depends on
        // the ID has to pass one.
        cls->SetID(Variant(AID.empty() ? NewGuid() : AID));
        // The setters above would otherwise leave the class looking edited. Security comes back on
        // only after this, when nothing more is written.
        cls->SetModified(false);
        cls->SetDisableSecurity(false);
        classes.push_back(cls);
        return cls;
    }

    // A record of the class as the server gave it (in the list when one is given).
    Ref<TDataRecord> Stored(TDataClass* AClass, TDataRecords* AList,
                            const std::vector<std::pair<String, Variant>>& AValues) {
        Ref<TDataRecord> r = AClass->NewRecord(AList);
        for (const auto& [name, value] : AValues) {
            // A misspelled field name fails the test but does not stop it, so the value is skipped
            // below rather than written at a negative index.
            const std::int32_t at = r->IndexOfField(name);
            EXPECT_GE(at, 0) << StringToUtf8(name);
            if (at >= 0) r->InternalSetValueByIndex(at, value, false);
        }
        // Set after the values, so that writing them does not leave the record marked as changed,
        // and before the list receives it.
        r->SetStatusSilently(TRecordStatus::usUnmodified);
        if (AList) AList->Append(Ref<TRecord>(r.get()), false, true, true);
        return r;
    }

    // The requests since the fixture was made (login and server information left out).
    std::vector<TTestRequest> Sent() const {
        std::vector<TTestRequest> all = server.Requests();
        // With 3 requests at setup and 5 now, the first 3 are erased and the last 2 returned. The
        // server's own log stays whole.
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(sentBefore));
        return all;
    }
    std::vector<String> SentPaths() const {
        std::vector<String> paths;
        for (const TTestRequest& r : Sent()) paths.push_back(r.path);
        return paths;
    }
    // Moves the mark to the present end, so that Sent starts empty again in the middle of a test.
    void ForgetSent() { sentBefore = server.Requests().size(); }

    // Declared first and so destroyed last: the folder outlives the members that may still use
    // files in it.
    testing::ScratchFolder scratch;
    TzScope utc{"UTC"};
    String savedRoot = Environment().CacheRootDir();
    String savedLanguage = Environment().ApplicationLanguage();
    // The handlers outlive the server that calls them.
    TRecordServer handlers;
    TTestProtocolServer server{TTestServerMode::Plain};
    std::unique_ptr<TSession> session;
    Ref<TDataClass> classOfClasses;
    std::vector<Ref<TTestDataClass>> classes;
    std::size_t sentBefore = 0;
    // What reached the session's error channel: "<level>:<text>".
    std::vector<std::string> errors;
};

// The names of a request's parameters in the order they travelled.
inline std::vector<String> Names(const TTestRequest& ARequest) {
    std::vector<String> names;
    for (const auto& p : ARequest.params) names.push_back(p.first);
    return names;
}

// The message of what f raises, "(nothing raised)" when it returns.
template <class F>
String Raised(F f) {
    try {
        // Only Exception and what derives from it become text; anything else passes on to the test
        // framework.
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

}  // namespace qz::test
