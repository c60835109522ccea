// Saved searches and their query trees: the tree's JSON form against hand-written goldens, the
// query rules, and the search records against the test server (naming, FLAGS, the stored
// definition's requests, running a query).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "Client/Records/DataRecordSave.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/Search.h"
#include "Client/Records/SearchQuery.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/records/DataClassFixtures.h"

namespace qz::test {
namespace {

std::string Json(TSearchQueries& ATree) {
    return ATree.ToJson();
}

void ReadJson(TSearchQueries& ATree, const std::string& AText) {
    TMemoryStream in;
    in.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    // Writing leaves the position at the end of the stream; without the rewind the tree would be
    // read from there and find nothing.
    in.Position(0);
    ATree.LoadFromStream(in);
}

// A class with one field NO, and a class whose text field TITLE is offered in searches.
struct TTreeHost : TRecordHost {
    // NO is not offered in searches, so a new query on Invoice starts without a condition. TITLE
    // and PAGES are, so a query on Note starts with one item for each. The tests below use this
    // difference to tell a default condition from none.
    TTreeHost() {
        invoice = AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NO", dtInteger}});
        note = AddClass(u"Note", u"note", u"Notes", 0, 1, {{u"TITLE"}, {u"PAGES", dtInteger}});
        for (const char16_t* name : {u"TITLE", u"PAGES"})
            note->GetFields()->ByName(name)->SetVisibilityFlags(
                TFieldVisibility{TFieldVisibilityFlag::inSearch});
    }
    // Makes a second counted reference to the same class object, in the interface type that the
    // queries take.
    Ref<IDataClass> Invoice() { return Ref<IDataClass>(invoice.get()); }
    Ref<IDataClass> Note() { return Ref<IDataClass>(note.get()); }
    Ref<TTestDataClass> invoice, note;
};

// Each case builds a tree, compares its text with the golden, then reads the golden into a fresh
// tree and writes that again. Writer and reader are thus both held to the hand-written text, and
// not merely to each other.
TEST(SearchTreeJson, TheTreeIsWrittenByItsKeyTableAndReadBackUnmodified) {
    TTreeHost host;
    struct Case {
        const char* name;
        std::function<void(TTreeHost&, TSearchQueries&)> build;
        std::string golden;
    } cases[] = {
        {"no query", [](TTreeHost&, TSearchQueries&) {}, "{}"},
        {"a query with its defaults and a class",
         [](TTreeHost& h, TSearchQueries& t) { t.Add(h.Invoice())->SetID(u"Q1"); },
         R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
         R"("MaxRecordCount":5000,"Limit":5000}]})"},
        {"a sub-query",
         [](TTreeHost& h, TSearchQueries& t) {
             // The outer query is written without a type, while the nested one carries "qtSubqry".
             // Nested queries stand before the limits of the query that owns them, so the order of
             // the keys is checked as well.
             TSearchQuery* q = t.Add(h.Invoice());
             q->SetID(u"Q1");
             q->GetSubQueries()->Add(h.Invoice())->SetID(u"Q2");
         },
         R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
         R"("SubQueries":[{"Type":"qtSubqry","ID":"Q2","Name":"Invoice","Label":"Invoices",)"
         R"("DataClassName":"Invoice","MaxRecordCount":5000,"Limit":5000}],)"
         R"("MaxRecordCount":5000,"Limit":5000}]})"},
        {"booleans, offset and having only when set",
         [](TTreeHost& h, TSearchQueries& t) {
             TSearchQuery* q = t.Add(h.Invoice());
             q->SetID(u"Q1");
             q->SetSearchArchive(true);
             q->SetDistinct(true);
             q->SetOffset(3);
             // One limit is written under two keys: 20 appears as MaxRecordCount and as Limit.
             // Where none is set, both show the default of 5000.
             q->SetLimit(20);
             q->SetHavingCondition(u"COUNT(*)>1");
         },
         R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
         R"("SearchArchive":true,"MaxRecordCount":20,"Limit":20,"Offset":3,)"
         R"("HavingCondition":"COUNT(*)>1","Distinct":true}]})"},
        {"condition, sorting and grouping in their own forms",
         [](TTreeHost& h, TSearchQueries& t) {
             TSearchQuery* q = t.Add(h.Invoice());
             q->SetID(u"Q1");
             // The parameter gets its name from the field and a number, here NO_0, and the
             // operator is written out as "greater than".
             q->GetCondition()->Where(u"NO", coGreaterThan, Variant(5), false);
             q->GetSorting()->Add(u"NO", u"desc");
             q->GetGrouping()->Add(u"NO");
         },
         R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
         R"("Condition":[{"operator":"greater than","field":"NO","params":[{"name":"NO_0",)"
         R"("value":5}]}],"MaxRecordCount":5000,"Limit":5000,)"
         R"("Sorting":[{"field":"NO","sort":"desc"}],"Grouping":[{"field":"NO"}]}]})"},
        {"the default condition of a class with search fields",
         [](TTreeHost& h, TSearchQueries& t) { t.Add(h.Note())->SetID(u"Q1"); },
         R"({"items":[{"ID":"Q1","Name":"Note","Label":"Notes","DataClassName":"Note",)"
         R"("Condition":[{"operator":"containing","field":"TITLE","label":"TITLE",)"
         R"("params":[{"name":"TITLE","value":null}]},{"bind":"and","field":"PAGES",)"
         R"("label":"PAGES","params":[{"name":"PAGES","value":null}]}],)"
         R"("MaxRecordCount":5000,"Limit":5000}]})"},
    };
    testing::ScratchFolder scratch;
    std::vector<std::string> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSearchQueries tree(host.Handle(), nullptr);
        c.build(host, tree);
        EXPECT_EQ(Json(tree), c.golden);
        // Read back: the same text, and the tree is not modified by the reading.
        TSearchQueries read(host.Handle(), nullptr);
        // The golden is read, not the text the first tree wrote, so a mistake shared by writer and
        // reader would still show.
        ReadJson(read, c.golden);
        EXPECT_FALSE(read.IsModified());
        EXPECT_EQ(Json(read), c.golden);
        // The number of files so far makes the name unique: golden0.json, golden1.json and so on.
        const std::string file = (scratch / ("golden" + std::to_string(files.size()) + ".json"));
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when the other process opens it.
        std::ofstream(file, std::ios::binary) << c.golden;
        files.push_back(file);
    }
    // The goldens are JSON to an independent reader too.
    std::string command =
        "python3 -c \"import json,sys\nfor f in sys.argv[1:]: json.load(open(f))\"";
    for (const std::string& f : files) command += " '" + f + "'";
    // json.load raises on malformed text, which ends Python with a non-zero exit status; zero
    // therefore means that all the files were parsed.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Walks one tree through the rules in sequence. Later blocks build on the state left by earlier
// ones, such as the query q and its sub-query, so a new step belongs where its starting state
// holds.
TEST(SearchQueries, TheRulesOfQueriesAndTheirCollections) {
    TTreeHost host;
    TSearchQueries tree(host.Handle(), nullptr);
    TSearchQuery* q = tree.Add(host.Invoice());
    EXPECT_EQ(q->GetType(), qtNormal);
    EXPECT_TRUE(tree.IsModified());
    // Adding through a query's own collection is what makes the new one a sub-query: its type, its
    // parent and its display path all follow from where it was added.
    TSearchQuery* sub = q->GetSubQueries()->Add(host.Note());
    EXPECT_EQ(sub->GetType(), qtSubqry);
    EXPECT_EQ(sub->GetParentQuery(), q);
    EXPECT_EQ(sub->GetDisplayPath(), u"Invoices/Notes");
    // A sub-query is not run by itself. Asking for its records before its parent has run raises,
    // and so does executing it directly.
    EXPECT_EQ(Raised([&] { sub->GetRecords(); }),
              u"TSearchQuery.Records on sub or detail queries are initialized only after calling "
              u"Execute method!!!");
    EXPECT_NE(Raised([&] {
                  sub->Execute(true);
              }).find(u"TSearchQuery.Execute must NOT be called on sub or detail queries!!!"),
              String::npos);
    // The look-ups differ in their treatment of case: a query's name is found as "INVOICE",
    // whereas the data class name has to match exactly.
    EXPECT_EQ(tree.GetByName(u"INVOICE"), q);
    EXPECT_EQ(tree.GetByDataClassName(u"INVOICE"), nullptr);
    EXPECT_EQ(tree.GetByDataClassName(u"Invoice"), q);
    EXPECT_EQ(tree.GetByID(UpperCase(q->GetID())), q);

    // A change below marks every collection above; reading clears it.
    tree.SetModified(false);
    // The nested collection has a flag of its own, so both are cleared; otherwise the expectations
    // below could pass on a mark left by the earlier Add.
    q->GetSubQueries()->SetModified(false);
    sub->GetCondition()->Where(u"TITLE", coEqual, Variant(String(u"x")), false);
    EXPECT_TRUE(q->GetSubQueries()->IsModified());
    EXPECT_TRUE(tree.IsModified());

    // The same class changes nothing; another one resets to its default condition and limit.
    q->GetCondition()->Where(u"NO", coEqual, Variant(1), false);
    q->SetLimit(7);
    // Setting the class the query already has must not count as a change: the limit of 7 and the
    // single condition item stay as they are.
    q->SetDataClass(host.Invoice());
    EXPECT_EQ(q->GetLimit(), 7);
    EXPECT_EQ(q->GetCondition()->Count(), 1);
    // With another class the old condition would name fields that class lacks. The one item on NO
    // gives way to two for TITLE and PAGES, the limit goes from 7 back to 5000, and the name
    // follows the class.
    q->SetDataClass(host.Note());
    EXPECT_EQ(q->GetLimit(), 5000);
    EXPECT_EQ(q->GetName(), u"Note");
    ASSERT_EQ(q->GetCondition()->Count(), 2);
    // The default operator depends on the type of the field: the text TITLE is searched with
    // containing, the integer PAGES with equal.
    EXPECT_EQ(q->GetCondition()->Get(0)->GetOperator(), coContaining);
    EXPECT_EQ(q->GetCondition()->Get(1)->GetOperator(), coEqual);
    // The default items have no values yet, so the condition needs some; none of them is marked as
    // required, so the stricter question is answered with false.
    EXPECT_TRUE(q->GetConditionNeedsValue());
    EXPECT_FALSE(q->GetMustConditionNeedsValue());

    // The query fields: the class's fields offered in searches or results, kept until Clear.
    host.note->GetFields()->ByName(u"PAGES")->SetVisibilityFlags(
        TFieldVisibility{TFieldVisibilityFlag::inResult});
    // TITLE is offered in searches and PAGES by now in results; either flag is enough to be
    // listed, which gives two fields in the order of the class.
    TClassFields* fields = q->GetQueryFields();
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->GetDataClass(), u"Note");
    ASSERT_EQ(fields->Count(), 2);
    EXPECT_EQ(fields->Get(0)->GetName(), u"TITLE");
    EXPECT_EQ(fields->Get(1)->GetName(), u"PAGES");
    // The second call returns the same list object, so a caller may hold on to the pointer between
    // calls.
    EXPECT_EQ(q->GetQueryFields(), fields);
    EXPECT_EQ(q->GetDataClassDefinition(), host.note->GetDefinition());
    EXPECT_FALSE(q->GetReadOnly());
    // A name that no class bears is accepted by the setter, but leaves the query read-only.
    q->SetDataClassName(u"Nowhere");
    EXPECT_TRUE(q->GetReadOnly());
}

// A session whose server keeps "SYS$SEARCH" and a class "Invoice", with the record clock and the
// search clock set.
struct TSearchHost : TClassHost {
    // The classes are written to a scratch file because the test server loads them from a path.
    // The writing stream is a temporary, closed before the load begins.
    TSearchHost() : TClassHost(String(), false) {
        const std::string file = scratch / "searchclasses.json";
        std::ofstream(file, std::ios::binary) << R"({"classes":[
{"ID":"00000000000000000000000000000009","NAME":"SYS$SEARCH","JSNAME":"Search","LABEL":"Searches",
 "CLSTYP":1,"FLAGS":0,"MDAT":"2024-03-01 09:00:00.000","fields":[
 {"name":"ID","type":"FixString","size":32},{"name":"CLS","type":"VarString","size":64},
 {"name":"STATUS","type":"Int"},{"name":"CUSR","type":"FixString","size":32},
 {"name":"OUSR","type":"FixString","size":32},{"name":"MUSR","type":"FixString","size":32},
 {"name":"CDAT","type":"DateTime"},{"name":"MDAT","type":"DateTime"},
 {"name":"NAME","type":"VarString","size":64},{"name":"LABEL","type":"VarString","size":128},
 {"name":"DESCRIPTION","type":"VarString","size":255},{"name":"CAT","type":"VarString","size":64},
 {"name":"ICON","type":"VarString","size":64},{"name":"MON","type":"Int"},
 {"name":"FLAGS","type":"Int"}]},
{"ID":"C0000000000000000000000000000001","NAME":"Invoice","JSNAME":"invoice","LABEL":"Invoices",
 "CLSTYP":1,"FLAGS":0,"MDAT":"2024-03-01 09:00:00.000","fields":[
 {"name":"ID","type":"FixString","size":32},{"name":"CLS","type":"VarString","size":64},
 {"name":"STATUS","type":"Int"},{"name":"NO","type":"Int","label":"Number"}]},
{"ID":"0000000000000000000000000000000B","NAME":"SYS$ICON","JSNAME":"Icon","LABEL":"Icons",
 "CLSTYP":1,"FLAGS":0,"MDAT":"2024-03-01 09:00:00.000","fields":[
 {"name":"ID","type":"FixString","size":32},{"name":"NAME","type":"VarString","size":64}]}
],"dependencies":[]})";
        LoadTestServerClasses(file, handlers);
        // Names of new searches are made from this clock, so it is fixed at 7 March 2026,
        // 09:05:03. It is set for the whole process, which is why the destructor removes it.
        SetSearchClock([] { return EncodeDateTime({2026, 3, 7, 9, 5, 3, 0}); });
    }
    ~TSearchHost() { SetSearchClock(nullptr); }
    // Each call makes and opens a new list; a test that needs the same records twice has to keep
    // the one it got.
    Ref<TSearches> Searches() {
        auto list = Make<TSearches>(Handle());
        list->Open();
        return list;
    }
    // Made from the session at the time of the call, so it stays usable for tests that replace the
    // host's session; a handle taken before the exchange would refer to the old one.
    TSessionHandle Handle() const { return TSessionHandle(session.get()); }
};

TEST(Searches, ANewSearchIsNamedByTheClockAndCountsItsQueriesInFlags) {
    TSearchHost host;
    Ref<TSearches> searches = host.Searches();
    host.ForgetSent();
    Ref<TRecord> added = searches->Add();
    auto* search = static_cast<TSearch*>(added.get());
    // Day, month, two-digit year and then the time, none of them padded with zeros: 2026-03-07
    // 09:05:03 becomes "7-3-26:9:5:3".
    EXPECT_EQ(search->GetName(), u"7-3-26:9:5:3");
    EXPECT_EQ(search->GetLabel(), u" (copy)");
    // A new search's tree is made without asking the server.
    TSearchQueries* queries = search->Queries();
    ASSERT_NE(queries, nullptr);
    EXPECT_EQ(queries->Count(), 0);
    const std::int32_t flagsAt = search->IndexOfField(u"FLAGS");
    ASSERT_GE(flagsAt, 0);
    // Starts with 0x800 and 0x001 both set, so that the rows below can show the first being
    // changed while the second is left alone.
    search->InternalSetValueByIndex(flagsAt, Variant(std::int32_t(0x801)), false);
    // The rows run on the same record, each starting from the FLAGS the one before left. Two
    // queries keep 0x800, one clears it, none leaves it clear, and three set it again. 0x001
    // survives throughout.
    struct Case {
        int queries;
        std::int32_t flags;
    } cases[] = {{2, 0x801}, {1, 0x001}, {0, 0x001}, {3, 0x801}};
    for (const Case& c : cases) {
        // The qualified name calls the base collection's Clear directly, whatever TSearchQueries
        // may declare under that name.
        queries->TCollection::Clear();
        for (int i = 0; i < c.queries; ++i) queries->Add(u"Invoice");
        bool allow = true;
        // Calls the hook that a save runs first, without saving, so the flag can be checked with
        // no request going out.
        search->BeforeSave(allow);
        EXPECT_EQ(V2Int(search->GetValueByIndex(flagsAt)), c.flags) << c.queries;
    }
    EXPECT_TRUE(host.SentPaths().empty());
}

TEST(Searches, AssignCopiesTheTreeAndOnlyFromASearch) {
    TSearchHost host;
    Ref<TSearches> searches = host.Searches();
    // Add returns a counted reference that ends with this statement; the raw pointer stays good
    // because the list holds the record.
    auto* first = static_cast<TSearch*>(searches->Add().get());
    TSearchQuery* q = first->Queries()->Add(u"Invoice");
    q->GetSubQueries()->Add(u"Invoice");
    q->SetOffset(4);
    Ref<TRecord> made = searches->CreateRecord();
    auto* second = static_cast<TSearch*>(made.get());
    second->Assign(first);
    // Asked before Queries() is called, because that call would itself load a tree and hide a copy
    // that was not made.
    ASSERT_TRUE(second->QueriesLoaded());
    ASSERT_EQ(second->Queries()->Count(), 1);
    // The copy has to be a different query object with the same text, including the sub-query and
    // the offset of 4; a shared object would let edits of one search show up in the other.
    EXPECT_NE(second->Queries()->Get(0), q);
    EXPECT_EQ(second->Queries()->ToJson(), first->Queries()->ToJson());
    // A source without a tree leaves none.
    Ref<TRecord> plain = searches->CreateRecord();
    // Assigning from a search that has no tree also takes away the tree the target got above, so
    // it cannot end up with the queries of another search.
    second->Assign(plain.get());
    EXPECT_FALSE(second->QueriesLoaded());
    // The list and its record are made with the data class of the searches themselves. They are
    // still refused, so the check goes by the type of the object and not by its data class.
    auto other = Make<TDataRecords>(host.Handle(), first->DataClass());
    Ref<TDataRecord> record = first->DataClass()->NewRecord(other.get());
    EXPECT_EQ(Raised([&] { second->Assign(record.get()); }),
              u"TDataRecord cannot be assigned to TSearch");
    EXPECT_EQ(Raised([&] { searches->Assign(other.get()); }),
              u"TDataRecords cannot be assigned to TSearches");
}

TEST(Searches, TheStoredDefinitionsRequestsFailBeforeSendingAndKeepNoTree) {
    TSearchHost host;
    host.handlers.PutRow(u"SYS$SEARCH",
                         {{u"ID", Variant(String(u"S0000000000000000000000000000001"))},
                          {u"CLS", Variant(String(u"SYS$SEARCH"))},
                          {u"NAME", Variant(String(u"open invoices"))},
                          {u"FLAGS", Variant(std::int32_t(0))}});
    Ref<TSearches> searches = host.Searches();
    TSearch* stored = searches->GetByName(u"open invoices");
    ASSERT_NE(stored, nullptr);
    host.ForgetSent();
    const String unrecognized = u"Unrecoginzed TSocketRequest.Request";
    // The host's own transport raises on a definition request before anything reaches the server,
    // as the empty list of sent paths at the end confirms.
    EXPECT_EQ(Raised([&] { stored->Queries(); }), unrecognized);
    // Nothing kept: an empty tree would be saved over the stored definition.
    EXPECT_FALSE(stored->QueriesLoaded());
    // The second call must raise again. If the first had left an empty tree behind, this one would
    // return it as though the search had no queries.
    EXPECT_EQ(Raised([&] { stored->Queries(); }), unrecognized);
    stored->SetLabel(u"Open invoices");
    // A save needs the stored definition too, so it fails the same way instead of writing the
    // label with an empty definition.
    EXPECT_EQ(Raised([&] { stored->Save(); }), unrecognized);
    EXPECT_EQ(Raised([&] { stored->Delete(); }), unrecognized);
    EXPECT_TRUE(host.SentPaths().empty());
}

// A transport whose saved-search requests succeed: a definition read answers `stored`, an add or
// an edit keeps the definition it was sent. Every other request goes to the test server.
class TAcceptingSearches : public TClientSession {
  public:
    TAcceptingSearches() : TClientSession(FastConnection()) {}
    std::string stored;
    std::vector<std::string> sent;
    // Counts the definition reads, which lets a test see that a save neither skips the read nor
    // repeats it.
    int reads = 0;
    // Writes the prepared text whatever ID is asked for; an empty text stands for a search without
    // a stored definition.
    void SearchGetDefinition(const String&, TStream* AQueries) override {
        ++reads;
        AQueries->WriteBytes(stored);
    }
    void SearchAdd(const String&, const Ref<IParameters>&, TStream* AQueries) override {
        Keep(AQueries);
    }
    void SearchEdit(const String&, const Ref<IParameters>&, TStream* AQueries) override {
        Keep(AQueries);
    }

  private:
    // Takes what lies between the stream's position and its end, so a stream handed over without a
    // rewind would show up as an empty text. A null stream is recorded in words, which keeps it
    // apart from an empty one.
    void Keep(TStream* AQueries) {
        sent.push_back(AQueries ? AQueries->ReadBytes(AQueries->Size() - AQueries->Position())
                                : std::string("(no stream)"));
    }
};

// Saving a stored search sends its stored definition and keeps 0x800 as its queries say, whether
// or not its tree was looked at first. Each row: the stored definition, FLAGS as stored, whether
// the tree is loaded before the save, and FLAGS after it.
TEST(Searches, SavingAStoredSearchSendsItsStoredDefinition) {
    // Written exactly as a tree writes itself, key order and defaults included, because the text
    // sent is compared with it character by character.
    const std::string two =
        R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
        R"("MaxRecordCount":5000,"Limit":5000},{"ID":"Q2","Name":"Invoice","Label":"Invoices",)"
        R"("DataClassName":"Invoice","MaxRecordCount":5000,"Limit":5000}]})";
    const std::string one =
        R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
        R"("MaxRecordCount":5000,"Limit":5000}]})";
    struct Case {
        const char* name;
        std::string stored;
        std::int32_t flags;
        bool loadedFirst;
        std::int32_t flagsAfter;
    } cases[] = {
        {"two queries, tree never loaded", two, 0x801, false, 0x801},
        {"two queries, tree loaded", two, 0x801, true, 0x801},
        {"one query, tree never loaded", one, 0x001, false, 0x001},
        {"no definition, tree never loaded", "", 0x001, false, 0x001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each row, so that no loaded tree, cached record or count of reads carries
        // over.
        TSearchHost host;
        host.handlers.PutRow(u"SYS$SEARCH",
                             {{u"ID", Variant(String(u"S0000000000000000000000000000001"))},
                              {u"CLS", Variant(String(u"SYS$SEARCH"))},
                              {u"NAME", Variant(String(u"open invoices"))},
                              {u"FLAGS", Variant(c.flags)}});
        // Held here and in the session's factory alike, so its counters can still be read while
        // the session uses it.
        auto op = Make<TAcceptingSearches>();
        op->stored = c.stored;
        // The host's first session ends before its replacement is made. The new one gets the
        // accepting transport from its factory and logs in to the same test server, which still
        // serves the reading of classes and records.
        host.session.reset();
        host.session =
            std::make_unique<TSession>([op] { return Ref<ISession>(op.get()); }, nullptr);
        ASSERT_TRUE(host.session->Login(u"127.0.0.1:" + Ascii(std::to_string(host.server.Port())),
                                        u"demo", u"demo", kApplicationCommand));
        Environment().SetCacheRootDir(host.root);
        Ref<TSearches> searches = host.Searches();
        TSearch* stored = searches->GetByName(u"open invoices");
        ASSERT_NE(stored, nullptr);
        if (c.loadedFirst) stored->Queries();
        stored->SetLabel(u"Open invoices");
        stored->Save();
        // One read in every row: a tree that was looked at first is not fetched again, and a
        // missing one is fetched by the save itself. Without that read the save would send an
        // empty definition over the stored one.
        EXPECT_EQ(op->reads, 1);
        ASSERT_EQ(op->sent.size(), 1u);
        // A search with no stored definition sends "{}", the text of an empty tree, not an empty
        // stream.
        EXPECT_EQ(op->sent[0], c.stored.empty() ? std::string("{}") : c.stored);
        EXPECT_EQ(V2Int(stored->GetValueByName(u"FLAGS")), c.flagsAfter);
        // Lets go of the records before the session they belong to; the raw pointer to the stored
        // search is not used after this.
        searches = nullptr;
        host.session.reset();
    }
}

// The staged save as "saveAsync" runs it: prepared here, exchanged on another thread, completed
// here. The exchange only sends: the tree stays modified until the complete stage, which alone
// may touch it (and refuses any other thread). The outcome is the one Save gives.
TEST(Searches, AStagedSaveSendsOnAnotherThreadAndCompletesOnTheMainThread) {
    const std::string one =
        R"({"items":[{"ID":"Q1","Name":"Invoice","Label":"Invoices","DataClassName":"Invoice",)"
        R"("MaxRecordCount":5000,"Limit":5000}]})";
    // Runs the plain save and the staged one over the same two situations, a stored search and a
    // new one. The checks after the branch are shared, which is what holds both ways to the same
    // outcome.
    for (const bool staged : {false, true}) {
        for (const bool adding : {false, true}) {
            SCOPED_TRACE(std::string(staged ? "staged" : "Save") + (adding ? ", new" : ", stored"));
            TSearchHost host;
            host.handlers.PutRow(u"SYS$SEARCH",
                                 {{u"ID", Variant(String(u"S0000000000000000000000000000001"))},
                                  {u"CLS", Variant(String(u"SYS$SEARCH"))},
                                  {u"NAME", Variant(String(u"open invoices"))},
                                  {u"FLAGS", Variant(std::int32_t(1))}});
            auto op = Make<TAcceptingSearches>();
            // For the stored search this is the definition that is loaded; a new search starts
            // with an empty tree and never asks for it.
            op->stored = one;
            host.session.reset();
            host.session =
                std::make_unique<TSession>([op] { return Ref<ISession>(op.get()); }, nullptr);
            ASSERT_TRUE(
                host.session->Login(u"127.0.0.1:" + Ascii(std::to_string(host.server.Port())),
                                    u"demo", u"demo", kApplicationCommand));
            Environment().SetCacheRootDir(host.root);
            Ref<TSearches> searches = host.Searches();
            Ref<TSearch> search;
            if (adding)
                search = Ref<TSearch>(static_cast<TSearch*>(searches->Add().get()));
            else
                search = Ref<TSearch>(searches->GetByName(u"open invoices"));
            ASSERT_TRUE(search);
            // For a stored search Queries() first loads the one stored query, so this makes two;
            // for a new search it is the first.
            search->Queries()->Add(u"Invoice");
            ASSERT_TRUE(search->Queries()->IsModified());
            if (staged) {
                // The stages run in a fixed order: PrepareSave and Prepared on this thread,
                // Exchange on the other, and Complete back here after the join.
                TSavePlan plan;
                ASSERT_TRUE(search->PrepareSave(plan));
                plan.Prepared();
                std::string offMain;
                std::thread pool([&] {
                    plan.Exchange();
                    // The exception has to be caught inside the thread, since one that leaves a
                    // thread's function ends the whole process. The result is handed out in a
                    // string that this thread reads after the join, so the two never touch it at
                    // once.
                    try {
                        search->ServerWriteDone(plan.Steps()[0].Kind);
                    } catch (const EAssertionFailed&) {
                        offMain = "refused";
                    }
                });
                pool.join();
                EXPECT_EQ(offMain, "refused") << "completing is the main thread's";
                // Together with the next line this pins the boundary between the stages: the
                // definition has gone out already, yet the tree still counts as modified. A save
                // that failed at this point would thus not have lost the mark.
                EXPECT_EQ(op->sent.size(), 1u) << "sent by the exchange";
                EXPECT_TRUE(search->Queries()->IsModified()) << "left to the complete stage";
                // Only now do the tree and the record become unmodified, as the checks below
                // require.
                plan.Complete();
            } else {
                search->Save();
            }
            ASSERT_EQ(op->sent.size(), 1u);
            EXPECT_EQ(op->sent[0].find(R"("Name":"Invoice")") != std::string::npos, true);
            EXPECT_FALSE(search->Queries()->IsModified());
            EXPECT_FALSE(search->IsModified());
            EXPECT_EQ(search->Status(), TRecordStatus::usUnmodified);
            // The stored query and the new one make two; a new search has one.
            EXPECT_EQ(V2Int(search->GetValueByName(u"FLAGS")) & 0x800, adding ? 0 : 0x800);
            // The search and its list are released before the session is ended, as neither may
            // outlive it.
            search = nullptr;
            searches = nullptr;
            host.session.reset();
        }
    }
}

TEST(Searches, AQueryRunsIntoARecordListReadWithItsCondition) {
    TSearchHost host;
    Ref<TSearches> searches = host.Searches();
    Ref<TRecord> added = searches->Add();
    auto* search = static_cast<TSearch*>(added.get());
    TSearchQuery* q = search->Queries()->Add(u"Invoice");
    q->GetCondition()->Where(u"NO", coGreaterThan, Variant(5), false);
    q->SetLimit(50);
    host.ForgetSent();
    search->Queries()->Execute();
    // Running a query may send other requests as well, so the reads are picked out by their path
    // before they are counted.
    std::vector<TTestRequest> reads;
    for (const TTestRequest& r : host.Sent())
        if (r.path == u"/record/read") reads.push_back(r);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(V2Str(reads[0].Param(u"CLS")), u"Invoice");
    // Checks for a part of the condition's text and not the whole, so this test does not depend on
    // how the rest is written; the goldens above cover the full form.
    EXPECT_NE(V2Str(reads[0].Param(u"condition")).find(u"\"field\":\"NO\""), String::npos);
    // The query's limit travels with the read, so the server does the cutting off at 50.
    EXPECT_EQ(V2Int(reads[0].Param(u"maxRecordsCount")), 50);
    ASSERT_NE(q->GetRecords(), nullptr);
    // After the run the records can be asked for, and the list is already open.
    EXPECT_TRUE(q->GetRecords()->IsOpened());

    // A required item without value stops the run before any request.
    Ref<IConditionItem> item = q->GetCondition()->Add();
    item->SetFieldName(u"NO");
    item->SetLabel(u"Number");
    item->SetOperator(coEqual);
    // The parameter exists but its value is null, which is what an unfilled search field looks
    // like.
    item->GetParams()->Add(u"NO", Variant::Null());
    // This is what turns the missing value into an error; the default items of a new query have
    // null values too, but are not required.
    item->SetMust(true);
    // The message names the query by its label, so the user can tell which one lacks the value.
    q->SetLabel(u"Big invoices");
    host.ForgetSent();
    EXPECT_EQ(Raised([&] { search->Queries()->Execute(); }),
              u"A required field in the view condition is missing (Big invoices)!");
    EXPECT_TRUE(host.SentPaths().empty());

    // A class that does not exist is named before anything is read.
    TSearchQuery* lost = search->Queries()->Add(u"Invoice");
    // Add was given a class that exists; the name is changed afterwards to reach the state of a
    // saved query whose class is gone.
    lost->SetDataClassName(u"Nowhere");
    lost->SetName(u"Lost");
    // Runs this query alone. Executing the whole collection would come across the first query,
    // whose required item is still without a value.
    EXPECT_EQ(Raised([&] { lost->Execute(true); }),
              u"Data class 'Nowhere' of query 'Lost' does not exist!");
    EXPECT_TRUE(host.SentPaths().empty());
}

TEST(Searches, AGranteeOffersTheSessionsSearchesAndClassesAndMakesNewSearches) {
    TSearchHost host;
    host.handlers.PutRow(u"SYS$GRANTEE", {{u"ID", Variant(String(u"U5"))},
                                          {u"NAME", Variant(String(u"bob"))},
                                          {u"TYP", Variant(std::int32_t(1))}});
    host.handlers.PutRow(u"SYS$SEARCH",
                         {{u"ID", Variant(String(u"S0000000000000000000000000000001"))},
                          {u"CLS", Variant(String(u"SYS$SEARCH"))},
                          {u"NAME", Variant(String(u"open invoices"))}});
    TUser* bob = GetUsers(*host.session)->GetByName(u"bob");
    ASSERT_NE(bob, nullptr);
    // The list comes opened and filled with the stored search; asking again gives the same object,
    // and so it is with the classes below.
    Ref<TSearches> searches = bob->Searches();
    ASSERT_EQ(searches->Count(), 1);
    EXPECT_EQ(searches->Get(0)->GetName(), u"open invoices");
    EXPECT_EQ(bob->Searches().get(), searches.get());
    Ref<TDataClasses> classes = bob->DataClasses();
    EXPECT_NE(classes->GetByName(u"Invoice"), nullptr);
    EXPECT_EQ(bob->DataClasses().get(), classes.get());
    host.ForgetSent();
    // The new search belongs to no list, hence the null Records(), but already has its data class
    // and an empty tree. Nothing is sent for any of this.
    Ref<TSearch> made = bob->CreateSearch();
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsNew());
    EXPECT_EQ(made->Records(), nullptr);
    EXPECT_EQ(made->DataClass()->GetName(), u"SYS$SEARCH");
    EXPECT_EQ(made->Queries()->Count(), 0);
    EXPECT_TRUE(host.SentPaths().empty());
}

class TStarIcon : public TInterfacedObject, public IIcon {
  public:
    String Name() override { return u"star"; }
    String Format() override { return u"png"; }
    Variant IconData() override { return Variant(); }
    std::int32_t IconIndex() override { return 0; }
};

// An icon catalogue that knows "star" and counts the look-ups.
class TStarIcons : public TInterfacedObject, public ISessionIcons {
  public:
    // Keeps a reference to the caller's counter, which therefore has to outlive the catalogue.
    explicit TStarIcons(int& ALookups) : fLookups(ALookups) {}
    void SetConditions(const std::vector<TCatalogueCondition>&) override {}
    void SetSorting(const String&, const String&) override {}
    void SetDisableSecurity(bool) override {}
    void SetReadOnly(bool) override {}
    void Open() override {}
    String CacheDir() override { return String(); }
    void MakeWrappersStrong() override {}
    void MakeWrappersWeak() override {}
    std::int32_t Count() override {
        // Counting here works because one look-up asks for the number of icons once before going
        // through them.
        ++fLookups;
        return 1;
    }
    // Spelled with a capital, while the record says "star": the icon is found all the same, so the
    // comparison ignores case.
    String Name(std::int32_t) override { return u"Star"; }
    Ref<IIcon> Icon(std::int32_t AIndex) override {
        return AIndex == 0 ? Ref<IIcon>(Make<TStarIcon>().get()) : nullptr;
    }

  private:
    int& fLookups;
};

TEST(Searches, TheIconComesFromTheSessionsIconsAndOnlyAFoundOneIsKept) {
    // Declared outside the inner block because the catalogue made by the session writes to it
    // until that session ends.
    int lookups = 0;
    TSessionLayers layers;
    layers.Catalogues[static_cast<std::size_t>(TCatalogueSlot::Icons)] = [&](TSession&) {
        return Ref<ICatalogueList>(Make<TStarIcons>(lookups).get());
    };
    InstallSessionLayers(std::move(layers));
    {
        // The host lives in a block of its own, so its session is gone before the layers are taken
        // out again below.
        TSearchHost host;
        // The list is a temporary that ends with this statement; the counted reference keeps the
        // record itself alive.
        Ref<TRecord> added = host.Searches()->Add();
        auto* search = static_cast<TSearch*>(added.get());
        search->SetValueByName(u"ICON", Variant(String(u"moon")));
        EXPECT_FALSE(search->GetIcon());
        EXPECT_FALSE(search->GetIcon());
        EXPECT_EQ(lookups, 2);  // nothing kept: asked again
        search->SetValueByName(u"ICON", Variant(String(u"star")));
        // This first call looks the icon up, which brings the count from 2 to 3. The call after it
        // is answered with the icon kept, so the count is still 3.
        ASSERT_TRUE(search->GetIcon());
        EXPECT_EQ(search->GetIcon()->Name(), u"star");
        EXPECT_EQ(lookups, 3);
        // Setting no icon empties the ICON field as well, and setting one writes its name there,
        // so field and icon do not drift apart.
        search->SetIcon(nullptr);
        EXPECT_TRUE(search->IsValueEmpty(u"ICON"));
        search->SetIcon(Ref<IIcon>(Make<TStarIcon>().get()));
        EXPECT_EQ(V2Str(search->GetValueByName(u"ICON")), u"star");
        EXPECT_NE(Raised([&] {
                      search->GetLastAccessTime();
                  }).find(u"DO NOT use TSearch.GetLastAccessTime"),
                  String::npos);
    }
    InstallSessionLayers({});
}

}  // namespace
}  // namespace qz::test
