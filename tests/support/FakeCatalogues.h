// Catalogue lists and data classes for the tests of the session's catalogues and script host:
// every call a list receives is written to a shared log, so tests compare the order of what the
// session did with a table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Client/Session/ScriptClassResolver.h"
#include "Client/Session/SessionCatalogues.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassFields.h"
#include "tests/support/DataClassStub.h"

namespace qz::test {

// A data class with a name, a script name and the script class templates a resolver keeps.
class TCatalogueDataClass : public TDataClassStub, public IScriptDataClass {
  public:
    TCatalogueDataClass(String name, String jsName, String id = String())
        : fName(std::move(name)), fJSName(std::move(jsName)), fID(std::move(id)), fFields(fName) {}
    String GetID() override { return fID; }
    String GetName() override { return fName; }
    String GetJSName() override { return fJSName; }
    String GetLabel() override { return fName; }
    // "SYS$" and "LOG$" classes are the system's, as the record layer says.
    bool IsSystemClass() override {
        return fName.rfind(u"SYS$", 0) == 0 || fName.rfind(u"LOG$", 0) == 0;
    }
    TJsClassTemplates& JsClassTemplates() override { return fTemplates; }
    std::int32_t GetType() override { return 1; }
    TClassFields* GetFields() override { return &fFields; }
    TClassFields* GetNormalizedFields() override { return &fFields; }
    TClassFields& Fields() { return fFields; }

  private:
    String fName, fJSName, fID;
    TJsClassTemplates fTemplates;
    TClassFields fFields;
};

// A catalogue that logs each call as "<name> <call>".
class TFakeCatalogue : public TInterfacedObject, public virtual ICatalogueList {
  public:
    TFakeCatalogue(std::string name, std::vector<std::string>* log)
        : fName(std::move(name)), fLog(log) {}
    ~TFakeCatalogue() override { Write("released"); }

    void SetConditions(const std::vector<TCatalogueCondition>& AConditions) override {
        std::string text = "where";
        for (const TCatalogueCondition& c : AConditions)
            text += std::string(c.orWithPrevious ? " or " : " ") + StringToUtf8(c.field) + "=" +
                    StringToUtf8(V2Str(c.value));
        Write(text);
    }
    void SetSorting(const String& AField, const String& ADirection) override {
        Write("sort " + StringToUtf8(AField) + " " + StringToUtf8(ADirection));
    }
    void SetDisableSecurity(bool AValue) override {
        Write(AValue ? "security off" : "security on");
    }
    void SetReadOnly(bool AValue) override { Write(AValue ? "read-only" : "writable"); }
    void Open() override {
        Write("open");
        if (failOpens > 0) {
            --failOpens;
            throw EServerError(u"TFakeCatalogue", u"Open", -1, esError, u"open failed");
        }
    }
    void AfterOpen() override { Write("after open"); }
    String CacheDir() override { return cacheDir; }
    void MakeWrappersStrong() override { Write("strong"); }
    void MakeWrappersWeak() override { Write("weak"); }

    // Opens that raise before one succeeds.
    int failOpens = 0;
    String cacheDir;

  protected:
    void Write(const std::string& text) {
        if (fLog) fLog->push_back(fName + " " + text);
    }

  private:
    std::string fName;
    std::vector<std::string>* fLog;
};

// A data-class list over a vector that the test fills.
class TFakeDataClasses : public TFakeCatalogue, public ISessionDataClasses {
  public:
    using TFakeCatalogue::TFakeCatalogue;
    std::int32_t Count() override { return static_cast<std::int32_t>(classes.size()); }
    Ref<IDataClass> Get(std::int32_t AIndex) override {
        return AIndex >= 0 && AIndex < Count() ? classes[static_cast<std::size_t>(AIndex)]
                                               : nullptr;
    }
    Ref<IDataClass> GetByName(const String& AName) override {
        for (const Ref<IDataClass>& c : classes)
            if (c->GetName() == AName) return c;
        return nullptr;
    }
    String ClassCacheDir(const Ref<IDataClass>& AClass) override {
        ++classCacheDirAsked;
        return classesDir + AClass->GetName() + u"/";
    }
    int classCacheDirAsked = 0;
    std::vector<Ref<IDataClass>> classes;
    String classesDir;
};

}  // namespace qz::test
