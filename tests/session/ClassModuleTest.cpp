/*
 * Checks the JavaScript that JSGenerate_Class writes for a data class, with fakes in place of the
 * real model. A test fills a TFakeDataClass with fields, lookups and details, has the text made in
 * module form or script form, and compares it with a handwritten module, kept golden texts,
 * fragments, or the result of running it in node. TErrors gathers what the generator reports along
 * the way. Field positions run through all of it: the order in which a fixture adds its fields
 * decides the numbers in the accessors, so inserting a field shifts the expected texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Client/Session/JSGenerate.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFields.h"
#include "tests/session/NodeRunner.h"
#include "tests/support/DataClassStub.h"
#include "tests/support/GoldenText.h"

namespace qz {
namespace {

using testing_node::NodePath;
using testing_node::QuotedForScript;
using testing_node::RunNode;

// A dependency is described by its script name, its type and the class it leads to. Name and label
// repeat the script name, and the setters for source and target do nothing.
class TFakeDependency : public TInterfacedObject, public IDataClassDependency {
  public:
    TFakeDependency(String jsName, TDependencyType type, Ref<IDataClass> ref)
        : jsName_(std::move(jsName)), type_(type), ref_(std::move(ref)) {}
    String GetJSName() override { return jsName_; }
    void SetJSName(const String& Value) override { jsName_ = Value; }
    String GetName() override { return jsName_; }
    String GetLabel() override { return jsName_; }
    void SetLabel(const String&) override {}
    void SetPosition(std::int32_t) override {}
    std::int32_t GetPosition() override { return 0; }
    String GetSrcDataClass() override { return String(); }
    String GetSrcField() override { return String(); }
    void SetSrcField(const String&) override {}
    // A null reference stands for a detail whose class cannot be found. The object is then null
    // while GetRefDataClass still answers with a name, GONE, so the generator has to notice the
    // null object.
    Ref<IDataClass> GetRefDataClassObject() override { return ref_; }
    String GetRefDataClass() override { return ref_ ? ref_->GetName() : String(u"GONE"); }
    void SetRefDataClass(const String&) override {}
    String GetRefField() override { return String(); }
    void SetRefField(const String&) override {}
    TDependencyType GetType() override { return type_; }
    void SetType(TDependencyType Value) override { type_ = Value; }
    void Save() override {}

  private:
    String jsName_;
    TDependencyType type_;
    Ref<IDataClass> ref_;
};

// Keeps the details in the order they were pushed, which is the order the generator meets them in.
// An index outside the vector throws, because Get uses at(), and a search by name finds nothing.
class TFakeDependencies : public TInterfacedObject, public IDataClassDependencies {
  public:
    std::vector<Ref<TFakeDependency>> items;
    std::int32_t Count() override { return static_cast<std::int32_t>(items.size()); }
    Ref<IDataClassDependency> Get(std::int32_t index) override {
        return Ref<IDataClassDependency>(items.at(index));
    }
    Ref<IDataClassDependency> GetByName(const String&) override { return nullptr; }
};

// A data class as the generator reads it; every answer is set by the test.
class TFakeDataClass : public test::TDataClassStub {
  public:
    // The parameter name has been moved from by the time fields_ is built, so fields_ takes the
    // member name_ instead.
    TFakeDataClass(String name, String jsName)
        : name_(std::move(name)), jsName_(std::move(jsName)), fields_(name_) {}

    // These are plain settings that a test fills before it generates. They are independent of each
    // other: root does not follow from base, and details does not follow from dependencies, so a
    // fixture with details sets both, as TRichClass does.
    Ref<IDataClass> base, root;
    String layout, script, editor, search;
    bool details = false, system = false;
    Ref<TFakeDependencies> dependencies;
    TClassFields& Fields() { return fields_; }

    // Derived from base, so the name and the object cannot disagree; a class without a base
    // answers with an empty name.
    String GetBaseClassName() override { return base ? base->GetName() : String(); }
    Ref<IDataClass> GetBaseClass() override { return base; }
    Ref<IDataClass> GetRootClass() override { return root; }
    String GetName() override { return name_; }
    String GetJSName() override { return jsName_; }
    String GetLabel() override { return name_; }
    std::int32_t GetType() override { return 1; }
    String GetAttributesLayoutCode() override { return layout; }
    String GetScript() override { return script; }
    // The plain and the normalized fields are the same object here, so a field has one position
    // whichever of the two the generator asks for.
    TClassFields* GetFields() override { return &fields_; }
    TClassFields* GetNormalizedFields() override { return &fields_; }
    // Gives a null reference when the test has set no dependencies.
    Ref<IDataClassDependencies> GetClassesDependOnMe() override {
        return Ref<IDataClassDependencies>(dependencies.get());
    }
    bool HasDetails() override { return details; }
    bool IsSystemClass() override { return system; }
    String EditorApp() override { return editor; }
    String SearchApp() override { return search; }

  private:
    // Must stay declared before fields_: members are initialised in the order of declaration, and
    // fields_ is built from this one.
    String name_;
    String jsName_;
    TClassFields fields_;
};

// Appends a field, so its position is the number of fields added before it. The returned pointer
// lets a caller adjust it further; SetAttributesFlags gives a whole set, which is why callers that
// add faSystem name faValue again.
TClassField* AddField(TFakeDataClass& cls, const String& name, const String& jsName,
                      TFieldDataType type) {
    TClassField* f = cls.Fields().Add();
    f->SetName(name);
    f->SetJavaScriptName(jsName);
    f->SetDataType(type);
    f->SetAttributesFlags({TClassFieldAttribute::faValue});
    return f;
}

// The target's name and the resolved class are set separately, so a test can name a class that
// does not exist: with NOPE and nullptr the generator has the name for its message but no object
// to read.
TClassField* AddLookup(TFakeDataClass& cls, const String& name, const String& jsName,
                       const String& target, IDataClass* resolved) {
    TClassField* f = AddField(cls, name, jsName, dtFixString);
    f->SetKind(TFieldKind::LookUp);
    f->GetLookUp()->SetDataClass(target);
    f->GetLookUp()->SetDataClassObject(resolved);
    return f;
}

// Collects the generator's messages in the order they arrive. The callback captures this, so the
// TErrors object has to outlive each callback taken from it, and several callbacks of one object
// add to the same list.
struct TErrors {
    std::vector<String> messages;
    JSGenerate_ClassTypeDefines_ErrorCallback Callback() {
        return [this](std::int32_t level, const String& message, const Variant& position,
                      std::int32_t frames) {
            // Level, frame count and empty position are the same for each report these tests
            // provoke, so they are checked here once and the tests look only at the messages.
            EXPECT_EQ(level, 2);
            EXPECT_EQ(frames, 5);
            EXPECT_TRUE(position.IsEmpty());
            messages.push_back(message);
        };
    }
};

bool Has(const String& text, const String& part) {
    return text.find(part) != String::npos;
}
// The search resumes one unit after the last hit, so overlapping occurrences would count too: "aa"
// is found twice in "aaa".
std::size_t Occurrences(const String& text, const String& part) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != String::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// The whole module of a class without base, layout, applications, script names or details,
// written by hand from the templates.
TEST(ClassModule, PlainClassGivesTheDocumentedModule) {
    // The only field has no script name, so the expected text holds no accessor at all, and with
    // no lookup, base or application there is nothing to import: the text opens with two empty
    // lines.
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"TASK", u"Task");
    AddField(*cls, u"HIDDEN", u"", dtInteger);  // no script name: passed over
    TErrors errors;
    const String text = JSGenerate_Class(cls.get(), true, false, u"", errors.Callback());
    // Line breaks are mixed on purpose of the comparison: the lines inside a class end in LF,
    // while the parts of the module are joined with CRLF. The class for several records is the
    // script name with an s, Tasks, and the registrations at the end pass the base names as text.
    const String expected =
        u"\r\n"
        u"\r\n"
        u"export class Task__Class extends __Class { \n"
        u"  as(alias) {\n"
        u"    return new Task__Class(this.classDatabaseName, this.className, alias, "
        u"this.classParent);\n"
        u"  }\n"
        u"  __localization = new ObjectLocalization(\"TASK\");\n"
        u"  get localization() {\n"
        u"    return this.__localization;\n"
        u"  }\n"
        u"  get attributesLayout() {\n"
        u"    return undefined;\n"
        u"  }\n"
        u"}\r\n"
        u"\r\n"
        u"export class Task__LookupField extends __Field { \n"
        u"  as(alias) {\n"
        u"    return new Task__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, "
        u"this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);\n"
        u"  }\n"
        u"}\r\n"
        u"\r\n"
        u"export class Task extends __Record { \n"
        u"  static #dataClass = new Task__Class( \"TASK\", \"Task\" );\n"
        u"  constructor(dataClass = Task.#dataClass) {\n"
        u"    super(dataClass);\n"
        u"  }\n"
        u"  static async __initialize() {\n"
        u"  }\n"
        u"  static __uninitialize() {\n"
        u"    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = "
        u"undefined;\n"
        u"    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;\n"
        u"    this.#dataClass = undefined;\n"
        u"    if(typeof globalThis.Task !== \"undefined\")\n"
        u"      globalThis.Task = undefined;\n"
        u"    if(typeof globalThis.Tasks !== \"undefined\")\n"
        u"      globalThis.Tasks = undefined;\n"
        u"  }\n"
        u"  static get dataClass() {\n"
        u"    return Task.#dataClass;\n"
        u"  }\n"
        u"  static get baseClass() {\n"
        u"    return undefined;\n"
        u"  }\n"
        u"  static get rootClass() {\n"
        u"    return undefined;\n"
        u"  }\n"
        u"  get class() {\n"
        u"    return Task;\n"
        u"  }\n"
        u"  get dataClass() {\n"
        u"    return Task.#dataClass;\n"
        u"  }\n"
        u"\n"
        u"}\r\n"
        u"\r\n"
        u"export class Tasks extends __Records { \n"
        u"  constructor( dataClass = Task.dataClass ) {\n"
        u"    super( dataClass );\n"
        u"  }\n"
        u"  get class() {\n"
        u"    return Task;\n"
        u"  }\n"
        u"  get baseClass() {\n"
        u"    return undefined;\n"
        u"  }\n"
        u"  get rootClass() {\n"
        u"    return undefined;\n"
        u"  }\n"
        u"  get dataClass() {\n"
        u"    return Task.dataClass;\n"
        u"  }\n"
        u"}\r\n"
        u"\r\n"
        u"__register_class_derived_from___record(\"__Record\", \"Task\", Task, "
        u"Task.dataClass);\r\n"
        u"__register_class_derived_from___records(\"__Records\", \"Tasks\", Tasks);\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(errors.messages.empty());
    // The script form differs only in the class headers.
    String plain = JSGenerate_Class(cls.get(), false, true, u"", errors.Callback());
    // Derives the script form from the same expected text by cutting out each "export ", seven
    // units long. Each turn removes one and searches again from the start, so the loop ends when
    // none is left. This works because the class has no imports, which would differ between the
    // two forms as well.
    String exported = expected;
    for (std::size_t pos; (pos = exported.find(u"export ")) != String::npos;)
        exported.erase(pos, 7);
    EXPECT_EQ(plain, exported);
}

// The class task uses most of what the generator can write, with doc as its base and root, person
// behind two lookups, and item and note as details. The members are references, so the raw
// pointers handed to lookups stay valid as long as the fixture lives.
struct TRichClass {
    Ref<TFakeDataClass> doc = Make<TFakeDataClass>(u"DOC", u"Doc");
    Ref<TFakeDataClass> person = Make<TFakeDataClass>(u"PERSON", u"Person");
    Ref<TFakeDataClass> item = Make<TFakeDataClass>(u"ITEM", u"Item");
    Ref<TFakeDataClass> note = Make<TFakeDataClass>(u"NOTE", u"Note");
    Ref<TFakeDataClass> task = Make<TFakeDataClass>(u"TASK", u"Task");

    // The order of the AddField and AddLookup calls fixes the positions that several tests spell
    // out: ID is 0, DONE 2, ASSIGNEE 3, PARENT 7, GHOST 8, BIG 11 and LOCKED 13. A new field
    // belongs at the end, or these numbers and the golden texts must change with it.
    TRichClass() {
        TFakeDataClass& t = *task;
        t.base = doc;
        t.root = doc;
        // The line break in the layout is part of the test: the generated text continues after it
        // with two tabs, giving "a,\r\n\t\tb".
        t.layout = u"a,\r\nb";
        t.script = u"  static get where() { return '{JSCLASS}/{CLASS}'; }";
        t.editor = u"x.y.Editor";
        t.search = u"Search";
        AddField(t, u"ID", u"id", dtInteger)
            ->SetAttributesFlags({TClassFieldAttribute::faSystem, TClassFieldAttribute::faValue});
        AddField(t, u"SUBJECT", u"subject", dtVarString);
        AddField(t, u"DONE", u"done", dtBoolean);
        AddLookup(t, u"ASSIGNEE", u"assignee", u"PERSON", person.get());
        // Level 1 marks this as a sub-field of the lookup before it, which is why it gets a getter
        // and no setter.
        AddField(t, u"ASSIGNEE_NAME", u"assigneeName", dtVarString)->SetLevel(1);
        AddField(t, u"MDAT", u"modifiedOn", dtDateTime)
            ->SetAttributesFlags({TClassFieldAttribute::faSystem, TClassFieldAttribute::faValue});
        AddLookup(t, u"REVIEWER", u"reviewer", u"PERSON", person.get());
        AddLookup(t, u"PARENT", u"parent", u"TASK", task.get());
        // The lookup whose class is missing. It brings the first of the two messages that this
        // class causes, and still keeps its accessors.
        AddLookup(t, u"GHOST", u"ghost", u"NOPE", nullptr);
        AddField(t, u"COMMENT", u"comment", dtMemo);
        // Gets no text because it has no script name, yet it takes position 10, so BIG after it is
        // 11.
        AddField(t, u"NOJS", u"", dtInteger);
        AddField(t, u"BIG", u"big", dtLargeint);
        AddLookup(t, u"ORIGIN", u"origin", u"DOC", doc.get());
        AddField(t, u"LOCKED", u"locked", dtVarString)->SetReadOnly(true);
        t.details = true;
        t.dependencies = Make<TFakeDependencies>();
        auto& deps = t.dependencies->items;
        // Six dependencies, of which two become details of a record: items with number 0 and notes
        // with number 1. The unnamed one, the lookup, Items, which differs from items only in
        // case, and gone, which has no class, get no getter and use up no number.
        deps.push_back(Make<TFakeDependency>(u"items", MasterDetailDependency, item));
        deps.push_back(Make<TFakeDependency>(u"", MasterDetailDependency, item));
        deps.push_back(Make<TFakeDependency>(u"lk", LookupDependency, item));
        deps.push_back(Make<TFakeDependency>(u"Items", MasterDetailDependency, note));
        deps.push_back(Make<TFakeDependency>(u"notes", MasterDetailDependency, note));
        deps.push_back(Make<TFakeDependency>(u"gone", MasterDetailDependency, nullptr));
    }
    ~TRichClass() { task->Fields().Clear(); }  // the PARENT lookup points back at the class
};

// A class whose names, script, layout and applications carry placeholder texts themselves: each
// is replaced only by the replacements that come after the one that wrote it.
struct TEchoClass {
    // The script names of parent and note hold placeholder texts as well, so names taken from
    // other classes are tested along with those of echo itself.
    Ref<TFakeDataClass> base = Make<TFakeDataClass>(u"BASE", u"Base");
    Ref<TFakeDataClass> parent = Make<TFakeDataClass>(u"PARENT", u"PFieldParent");
    Ref<TFakeDataClass> note = Make<TFakeDataClass>(u"NOTE", u"{INDEX}Note{CLASS}");
    Ref<TFakeDataClass> echo = Make<TFakeDataClass>(u"ECHO{JSBASE}", u"Echo");

    TEchoClass() {
        TFakeDataClass& e = *echo;
        e.base = base;
        e.root = base;
        e.layout = u"{JSCLASS}.a,\r\n{LAYOUT}";
        // One string holds many placeholders side by side, so the kept text shows for each whether
        // a later replacement still reached it. The last one has doubled braces: replacing the
        // inner {JSCLASS} leaves the outer pair standing.
        e.script =
            u"  static p = '{CLASS}|{JSCLASS}|{JSBASE}|{JSIMPLBASE}|{JSDATACLASSCLASS}|"
            u"{JSLOOKUPBASE}|{BASECLASS}|{ROOTCLASS}|{LAYOUT}|FieldIndex|{DEPENDENCY}|{{JSCLASS}}'"
            u";";
        e.editor = u"q.{APP}";
        e.search = u"{APPCLASS}";
        // Some placeholder texts are bare words without braces, such as FieldType or FieldIndex,
        // so they can also sit inside a longer name: xFieldType, aFieldClass and FieldIndexed test
        // just that.
        AddField(e, u"FieldJSName", u"xFieldType", dtVarString);
        AddField(e, u"F2", u"aFieldClass", dtBoolean);
        AddField(e, u"F3", u"FieldIndexed", dtInteger);
        // The lookup leads to a class of its own and not back to echo, so there is no cycle to
        // clear as in TRichClass.
        AddLookup(e, u"FieldSource", u"up", u"PARENT", parent.get());
        e.details = true;
        e.dependencies = Make<TFakeDependencies>();
        e.dependencies->items.push_back(
            Make<TFakeDependency>(u"d{INDEX}{CLASS}", MasterDetailDependency, note));
    }
};

// Whole modules of classes that use every part of the templates, kept as golden texts.
TEST(ClassModule, WholeModulesMatchTheKeptTexts) {
    // The fixtures must outlive the table of cases, which holds raw pointers to their classes.
    TRichClass rich;
    TEchoClass echo;
    Ref<TFakeDataClass> systemRich = Make<TFakeDataClass>(u"SYS$ECHO", u"SysEcho");
    systemRich->system = true;
    systemRich->editor = u"e.{EDITORCLASS}";
    systemRich->search = u"{SEARCHAPP}.s";
    systemRich->layout = u"x";
    systemRich->script = u"  static q = '{JSCLASS}';";
    AddField(*systemRich, u"NAME", u"name", dtVarString);
    // A script name with braces: a replacement that completes a placeholder with the text after
    // it makes that placeholder for the next replacement.
    Ref<TFakeDataClass> brace = Make<TFakeDataClass>(u"BRACE", u"{JS");
    // Traced: {JSCLASS} becomes the script name "{JS", and the text after it is "BASE}", so
    // together they read {JSBASE}, which the replacement for the base then finds. Changing the
    // order of the replacements in the generator would change this text.
    brace->script = u"  static b = '{JSCLASS}BASE}';";
    AddField(*brace, u"F", u"f", dtVarString);
    struct Case {
        const char* file;
        IDataClass* cls;
        bool asModule, fromCache;
        const char16_t* extra;
    };
    const Case cases[] = {
        {"rich.mjs", rich.task.get(), true, false, u"  static Icon = 1;\n"},
        {"rich.js", rich.task.get(), false, true, u""},
        {"echo.mjs", echo.echo.get(), true, false, u"  static r = '{JSCLASS}{ROOTCLASS}';\n"},
        {"echo.js", echo.echo.get(), false, true, u""},
        {"system.mjs", systemRich.get(), true, false, u""},
        {"brace.js", brace.get(), false, true, u"  static c = '{CLASS}';\n"},
    };
    // Module form goes with the .mjs names and script form with .js. Each case has its own
    // TErrors, whose callback still checks the level, frames and position of a report; the
    // messages themselves are not compared here.
    for (const Case& c : cases) {
        TErrors errors;
        test::ExpectGoldenText(
            QZ_SESSION_GOLDEN_DIR, c.file,
            JSGenerate_Class(c.cls, c.asModule, c.fromCache, c.extra, errors.Callback()));
    }
}

TEST(ClassModule, ImportsComeOnceInCallOrderBeforeTheLocalizationFunction) {
    TRichClass rich;
    TErrors errors;
    const String text = JSGenerate_Class(rich.task.get(), true, false, u"", errors.Callback());
    // The order is base, editor, search, looked-up classes, then details. Person comes once
    // although two lookups use it, Doc once although it is both base and target of ORIGIN, and
    // Task is not imported although PARENT leads to it, since the module defines it itself.
    const String head =
        u"import {Doc, Docs, Doc__Class, Doc__LookupField} from \"class:Doc\";\r\n"
        u"import {Editor} from \"quorvane:x.y.Editor\";\r\n"
        u"import {Search} from \"quorvane:Search\";\r\n"
        u"import {Person, Persons, Person__Class, Person__LookupField} from \"class:Person\";\r\n"
        u"import {Item, Items, Item__Class, Item__LookupField} from \"class:Item\";\r\n"
        u"import {Note, Notes, Note__Class, Note__LookupField} from \"class:Note\";\r\n"
        u"\r\n"
        u"function L(literals, ...values) {\n"
        u"  return performLocalization(Task.localization, literals, ...values);\n"
        u"}\r\n"
        u"export class Task__Class extends Doc__Class { \n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Six is Doc, Editor, Search, Person, Item and Note. Without this count, a repeated import
    // further down would pass, as the comparison above covers only the head.
    EXPECT_EQ(Occurrences(text, u"import "), 6u);

    const String fromCache = JSGenerate_Class(rich.task.get(), false, true, u"", errors.Callback());
    // The script form takes the same names by destructuring what importFromCache returns, as
    // import and export statements are allowed only in a module.
    EXPECT_TRUE(Has(fromCache,
                    u"let {Doc, Docs, Doc__Class, Doc__LookupField} = "
                    u"importFromCache(\"class:Doc\");\r\n"
                    u"let {Editor} = importFromCache(\"quorvane:x.y.Editor\");\r\n"));
    EXPECT_FALSE(Has(fromCache, u"import {"));
    EXPECT_FALSE(Has(fromCache, u"export "));
}

TEST(ClassModule, FieldAccessorsFollowKindTypeAndReadOnlyRules) {
    TRichClass rich;
    TErrors errors;
    const String text = JSGenerate_Class(rich.task.get(), true, false, u"", errors.Callback());
    struct Case {
        const char16_t* part;
        bool present;
    };
    // Each case is a fragment and whether it must occur. The absent ones are kept short, such as
    // "#set_locked", so that they rule out the setter in whatever form it might be written.
    const Case cases[] = {
        // A system field named ID gets a setter with its raw type.
        {u"  #set_id = (v) => this.__setV(0, v, AttributeRawType.Integer);\n", true},
        {u"  #get_subject = () => this.__getV(1);\n", true},
        {u"  #set_subject = (v) => this.__setV(1, v, AttributeRawType.String);\n", true},
        // Boolean fields compare with "T" and store "T" or "F" as text.
        {u"  #get_done = () => this.__getV(2) == \"T\";\n", true},
        {u"  #set_done = (v) => this.__setV(2, __safeBoolToString(v), AttributeRawType.String);\n"
         u"  set done(value) {\n    this.#set_done(value);\n  }\n",
         true},
        // Lookup accessors, the setter followed by an empty line.
        {u"  #get_assignee = () => this.__getL(3);\n", true},
        {u"  #set_assignee = (v) => this.__setL(3, v);\n  set assignee(value) {\n"
         u"    this.#set_assignee(value);\n  }\n\r\n",
         true},
        // Sub-field of a lookup, server-maintained system field and read-only field: getters.
        {u"  #get_assigneeName = () => this.__getV(4);\n", true},
        {u"#set_assigneeName", false},
        {u"  #get_modifiedOn = () => this.__getV(5);\n", true},
        {u"#set_modifiedOn", false},
        {u"  #get_locked = () => this.__getV(13);\n", true},
        {u"#set_locked", false},
        // A lookup whose class is missing keeps lookup accessors and gets the plain field class.
        {u"  #set_ghost = (v) => this.__setL(8, v);\n", true},
        {u"new __Field(this, 8, \"TASK\", \"GHOST\", \"ghost\", undefined);\n", true},
        // Skip list: static accessor and field objects, no instance accessor.
        {u"  static get comment() {\n    return this.dataClass.comment;\n  }\n", true},
        {u"new __Field(this, 9, \"TASK\", \"COMMENT\", \"comment\", undefined);\n", true},
        {u"new __Field(this.dataClass, 9, \"TASK\", \"COMMENT\", \"comment\", this);\n", true},
        {u"get comment() {\n    return this.#get_comment();", false},
        // No script name: nothing at all; positions still count it (BIG is 11).
        {u"NOJS", false},
        {u"  #set_big = (v) => this.__setV(11, v, AttributeRawType.Integer64);\n", true},
        // Lookup field objects take the looked-up class's lookup-field class.
        {u"      this.#assignee = new Person__LookupField(this, 3, \"TASK\", \"ASSIGNEE\", "
         u"\"assignee\", undefined);\n",
         true},
        {u"      this.#parent = new Task__LookupField(this.dataClass, 7, \"TASK\", \"PARENT\", "
         u"\"parent\", this);\n",
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(Has(text, c.part), c.present) << StringToUtf8(c.part);
    // One message is for the lookup ghost, the other for the detail gone. The lookup's comes
    // first, and names the field by its script name but the missing class by its database name.
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(errors.messages[0],
              u"Lookup field's Task.ghost DataClass NOPE does not exist in "
              u"the system!");
}

TEST(ClassModule, DetailsLayoutApplicationsAndOwnScript) {
    TRichClass rich;
    TErrors errors;
    const String text = JSGenerate_Class(rich.task.get(), true, false, u"", errors.Callback());
    // The fragments check how the fixture's values arrive in the text. The script's
    // '{JSCLASS}/{CLASS}' turns into 'Task/TASK', and x.y.Editor is used as Editor. A detail
    // appears in two ways: as numbered records on an instance, and as a class object made on first
    // use, with the task's class object as its parent.
    const char16_t* const parts[] = {
        u"  get items() {\n    return this.__getD(0); \n  }\n"
        u"  get notes() {\n    return this.__getD(1); \n  }\n",
        u"  #notes = undefined;\n  get notes() {\n    if (!this.#notes)\n"
        u"      this.#notes = new Note__Class(\"NOTE\", \"Note\", \"\", this);\n"
        u"    return this.#notes;\n  }\n",
        u"  static get items() {\n    return this.dataClass.items;\n  }\n",
        u"      this.__attributesLayout = new Attributes(a,\r\n\t\tb);\n",
        u"  static get editorApp() {\n    return Editor;\n  }\n"
        u"  static get searchApp() {\n    return Search;\n  }\n",
        u"  static get where() { return 'Task/TASK'; }\n}\r\n",
        u"export class Task extends Doc { \n",
        u"export class Task__LookupField extends Doc__LookupField { \n",
        u"export class Tasks extends Docs { \n",
        u"  static get baseClass() {\n    return Doc;\n  }\n"
        u"  static get rootClass() {\n    return Doc;\n  }\n",
        u"__register_class_derived_from___record(\"Doc\", \"Task\", Task, Task.dataClass);\r\n"
        u"__register_class_derived_from___records(\"Docs\", \"Tasks\", Tasks);\r\n",
    };
    for (const char16_t* part : parts) EXPECT_TRUE(Has(text, part)) << StringToUtf8(part);
    // Together with the two getters above, this shows that no third dependency was given a number.
    EXPECT_EQ(Occurrences(text, u"this.__getD("), 2u);
    EXPECT_FALSE(Has(text, u"get lk()"));
    EXPECT_FALSE(Has(text, u"get gone()"));
    EXPECT_FALSE(Has(text,
                     u"{"
                     u"JSCLASS}"));
    // The lookup ghost and the detail whose class is gone.
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_TRUE(Has(errors.messages[1], u"gone")) << StringToUtf8(errors.messages[1]);
}

TEST(ClassModule, SystemClassLoadsItsApplicationsInInitialize) {
    // A system class does not import its applications at the top. The private fields start as
    // undefined and are filled by __initialize, which awaits a dynamic import and takes the export
    // named by the last part of the application's name, so Finder for z.Finder.
    Ref<TFakeDataClass> cls = Make<TFakeDataClass>(u"SYS$THING", u"Thing");
    cls->system = true;
    cls->editor = u"x.y.Editor";
    cls->search = u"z.Finder";
    const String text = JSGenerate_Class(cls.get(), true, false, u"", nullptr);
    EXPECT_TRUE(Has(text,
                    u"  static async __initialize() {\n"
                    u"    Thing.#editorApp = (await import(`quorvane:x.y.Editor`))?.[`Editor`];\n"
                    u"    Thing.#searchApp = (await import(`quorvane:z.Finder`))?.[`Finder`];\n"
                    u"  }\n"));
    EXPECT_TRUE(Has(text,
                    u"  static #editorApp = undefined;\n  static get editorApp() {\n"
                    u"    return Thing.#editorApp;\n  }\n"
                    u"  static #searchApp = undefined;\n"));
    // The brace matters in this search: "import(" does occur in __initialize, and only the static
    // form must be missing. The null callback in the call above also shows that a caller need not
    // supply one.
    EXPECT_FALSE(Has(text, u"import {"));
    EXPECT_EQ(text.substr(0, 4), u"\r\n\r\n");
}

TEST(ClassModule, SystemClassesTakeTheirNativeBases) {
    struct Case {
        const char16_t* name;
        const char16_t* header;
        const char16_t* registration;
        const char16_t* baseGetter;
    };
    // The native base follows from the database name: these fakes leave system false and have the
    // same script name X. SYS$GRANTEE and SYS$DSGRANTEE share one pair of bases, and SYS$OTHER
    // shows that the prefix alone is not enough: it falls back to __Record, and its base class
    // getter returns undefined.
    const Case cases[] = {
        {u"SYS$APP", u"class X extends __App { \n",
         u"__register_class_derived_from___apps(\"__Apps\", \"Xs\", Xs);", u"return __App;"},
        {u"SYS$GRANTEE", u"class X extends __Grantee { \n",
         u"__register_class_derived_from___grantee(\"__Grantee\", \"X\", X, X.dataClass);",
         u"return __Grantee;"},
        {u"SYS$DSGRANTEE", u"class Xs extends __Grantees { \n",
         u"__register_class_derived_from___grantees(\"__Grantees\", \"Xs\", Xs);",
         u"return __Grantee;"},
        {u"LOG$TASK", u"class X extends __log { \n",
         u"__register_class_derived_from___log(\"__log\", \"X\", X, X.dataClass);",
         u"return __log;"},
        {u"SYS$OTHER", u"class X extends __Record { \n",
         u"__register_class_derived_from___record(\"__Record\", \"X\", X, X.dataClass);",
         u"return undefined;"},
    };
    for (const Case& c : cases) {
        Ref<TFakeDataClass> cls = Make<TFakeDataClass>(c.name, u"X");
        const String text = JSGenerate_Class(cls.get(), false, true, u"", nullptr);
        EXPECT_TRUE(Has(text, c.header)) << StringToUtf8(c.name);
        EXPECT_TRUE(Has(text, c.registration)) << StringToUtf8(c.name);
        EXPECT_TRUE(Has(text, c.baseGetter)) << StringToUtf8(c.name);
    }
}

TEST(ClassModule, HardCodedNamesGetNoInstanceAccessor) {
    struct Case {
        const char16_t* name;
        const char16_t* jsName;
        const char16_t* field;
        bool accessor;
    };
    // The pairs separate what a hidden name depends on. The field label has no accessor for script
    // name App under both SYS$APP and APPS, but has one for Apx, so the script name decides. The
    // field name is hidden for SYS$APP even as Apx and visible for TASK. The fields owner and
    // versionMinor are hidden for an ordinary class too.
    const Case cases[] = {
        {u"SYS$APP", u"App", u"label", false}, {u"SYS$APP", u"App", u"icon", false},
        {u"SYS$APP", u"App", u"base", false},  {u"SYS$APP", u"App", u"id", false},
        {u"SYS$APP", u"Apx", u"name", false},  {u"SYS$APP", u"Apx", u"label", true},
        {u"APPS", u"App", u"label", false},    {u"TASK", u"Task", u"name", true},
        {u"TASK", u"Task", u"owner", false},   {u"TASK", u"Task", u"versionMinor", false},
        {u"TASK", u"Task", u"Owner", true},  // exact comparison
    };
    for (const Case& c : cases) {
        Ref<TFakeDataClass> cls = Make<TFakeDataClass>(c.name, c.jsName);
        AddField(*cls, u"F", c.field, dtVarString);
        const String text = JSGenerate_Class(cls.get(), true, false, u"", nullptr);
        // The fragment runs on to "this.#get_" because the class object has a getter that starts
        // with the same first line; only the instance accessor goes on to call a private #get_
        // function.
        const String getter = String(u"  get ") + c.field + u"() {\n    return this.#get_";
        EXPECT_EQ(Has(text, getter), c.accessor)
            << StringToUtf8(c.jsName) << "." << StringToUtf8(c.field);
        // The static accessor must be there in both outcomes: a hidden name loses its instance
        // accessor but can still be reached as a field of the class.
        EXPECT_TRUE(Has(text, String(u"  static get ") + c.field + u"() {\n"));
    }
    // The class name is what follows the last dot, and a name without a dot is returned whole.
    EXPECT_EQ(_getAppClassName(u"x.y.Editor"), u"Editor");
    EXPECT_EQ(_getAppClassName(u"Editor"), u"Editor");
}

TEST(ClassModule, ModuleFormParsesInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    TRichClass rich;
    const String text =
        JSGenerate_Class(rich.task.get(), true, false, u"  static Icon = 1;\n", nullptr);
    // With --check node only parses, so the "class:" imports need not resolve. The .mjs ending
    // makes it read the text as a module, which import and export need. Parsing still finds errors
    // that fragments miss, such as a private name declared twice in one class.
    const auto result = RunNode(text, ".mjs", "--check");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The script form evaluated the way the query builder does (wrapped in braces) over stand-ins
// of the script API, then used through the registered classes.
TEST(ClassModule, ScriptFormRunsInNode) {
    if (NodePath().empty()) GTEST_SKIP() << "node is not installed";
    TRichClass rich;
    // The real base types are needed here, because the generated accessors use AttributeRawType
    // and __safeBoolToString from them.
    String baseTypes;
    JSGenerate_BaseTypes(baseTypes);
    const String stubs =
        u"class Attribute { constructor(o) {} }\n"
        u"class AttributeSpace extends Attribute {}\n"
        u"class __class {}\n"
        u"class __record {}\n";
    const String api =
        u"class __Class extends __class { constructor(n, js, alias, parent) { super();"
        u" this.classDatabaseName = n; this.className = js; this.classParent = parent; } }\n"
        u"class __Field { constructor(dc, i, src, name, js, parent) { this.dataClass = dc;"
        u" this.fieldIndex = i; this.fieldName = name; this.fieldParent = parent; } }\n"
        u"class __Record extends __record { constructor(dc) { super(); this.v = {}; this.t = {}; }"
        u" __getV(i) { return this.v[i]; } __setV(i, v, t) { this.v[i] = v; this.t[i] = t; }"
        u" __getL(i) { return 'L' + this.v[i]; } __setL(i, v) { this.v[i] = v; }"
        u" __getD(i) { return 'D' + i; } }\n"
        u"class __Records { constructor(dc) { this.dc = dc; } }\n"
        u"class ObjectLocalization { constructor(n) { this.n = n; } }\n"
        u"class Attributes { constructor(...a) { this.a = a; } }\n"
        u"const registered = {};\n"
        u"function __register_class_derived_from___record(b, n, c) { registered[n] = c; }\n"
        u"function __register_class_derived_from___records(b, n, c) { registered[n] = c; }\n"
        u"function importFromCache(spec) {\n"
        u"  const n = spec.split(':')[1];\n"
        u"  if (spec.startsWith('quorvane:')) return { [n.split('.').pop()]: 'app ' + n };\n"
        u"  const C = class extends __Class {};\n"
        u"  const R = class extends __Record {};\n"
        u"  return { [n]: R, [n + 's']: class extends __Records {}, [n + '__Class']: C,"
        u" [n + '__LookupField']: class extends __Field {} };\n"
        u"}\n";
    const String module = JSGenerate_Class(rich.task.get(), false, true, u"", nullptr);
    // Some values traced: 'yes' is not a true value for __safeBoolToString, so done stores "F"
    // with raw type 258 and reads back as false. Assignee stores P1 and reads LP1. The types kept
    // for id and big are 3 and 20. The field comment has no instance accessor and modifiedOn was
    // never set, so both print as null.
    const String probe =
        u"const Task = registered.Task;\n"
        u"const r = new Task();\n"
        u"r.id = 5; r.done = 'yes'; r.assignee = 'P1'; r.big = 7;\n"
        u"const out = [r.id, r.t[0], r.done, r.v[2], r.t[2], r.assignee, r.t[11],\n"
        u"  Task.dataClass.className, Task.dataClass.classDatabaseName,\n"
        u"  Task.where, Task.editorApp, Task.searchApp, Task.baseClass === undefined,\n"
        u"  Task.assignee.fieldName, Task.assignee.fieldIndex, r.items, r.notes,\n"
        u"  Task.notes.className, Task.dataClass.attributesLayout.a[0],\n"
        u"  typeof registered.Tasks, r.class === Task, r.comment, r.modifiedOn,\n"
        u"  Object.getOwnPropertyDescriptor(Task.prototype, 'modifiedOn').set];\n"
        u"r.modifiedOn = 1; out.push(r.v[5] === undefined ? 'kept' : 'written');\n"
        u"console.log(JSON.stringify(out.map(v => v === undefined ? null : v)));\n";
    const auto result = RunNode(
        stubs + baseTypes + api + u"const a = 'a', b = 'b';\n{\n" + module + u"}\n" + probe, ".js");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "[5,3,false,\"F\",258,\"LP1\",20,\"Task\",\"TASK\",\"Task/TASK\","
              "\"app x.y.Editor\",\"app Search\",false,\"ASSIGNEE\",3,\"D0\",\"D1\","
              "\"Note\",\"a\",\"function\",true,null,null,null,\"kept\"]\n");
}

}  // namespace
}  // namespace qz
