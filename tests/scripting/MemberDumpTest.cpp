// The script members as registered, against the member files in tests/scripting/members: each
// file <ScriptName>.txt holds the class's members as written by hand from their declarations
// (members/README.md gives the line form), and must equal what the export table registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Client/Scripting/ExportTable.h"
#include "tests/scripting/RegistryDump.h"

namespace qz {
namespace {

// Registered script members are turned into text by test::MemberDump and compared with an expected
// text, first for the real exported classes against the files on disk, then for a small class
// against literals. Each test fills an engine of its own. The second test also checks
// test::Declarations, which joins the members into one interface text and records the owner of
// each line. Files are read as raw bytes, so their line ends count in the comparison.
String ReadText(const std::filesystem::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return Utf8ToString(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(MemberDump, EveryMemberFileMatchesTheRegistry) {
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine);
    const std::filesystem::path folder =
        std::filesystem::path(QZ_SOURCE_DIR) / "tests" / "scripting" / "members";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Other files in the folder, such as README.md, are passed over.
        if (entry.path().extension() != ".txt") continue;
        ++files;
        const String name = Utf8ToString(entry.path().stem().string());
        SCOPED_TRACE(entry.path().filename().string());
        TClassTemplate* cls = engine->GetClass(name);
        // A missing class ends the whole test, as the next check dereferences the pointer; a mere
        // difference in text lets the remaining files be compared.
        ASSERT_NE(cls, nullptr) << "no script class of that name";
        EXPECT_EQ(StringToUtf8(test::MemberDump(*engine, *cls)),
                  StringToUtf8(ReadText(entry.path())));
    }
    // Without this, a folder holding no member files would pass with nothing compared.
    EXPECT_GT(files, 0);
}

// The dump itself, on a class made here: every kind, flag and escape.
class TDumped : public Tv8BoundObject {
    QZ_CLASSINFO(TDumped)
  public:
    static std::int32_t Seven() { return 7; }
    std::int32_t Value() const { return 1; }
    void SetValue(std::int32_t) {}
    // The order of these calls is the order of the dumped lines. "__hidden" has no declaration
    // text: it is dumped with "" and left out of the declarations. "fixed" has a getter alone,
    // which makes it readonly.
    static void DescribeScript(TClassTemplateT<TDumped>& c) {
        c.New<>(u"interface Dumped<T>")
            .Function(u"plain", &TDumped::Value, u"plain(): number  ")
            .AsyncFunction(u"later", &TDumped::Value, u"later(): Promise<number>")
            .Function(u"__hidden", &TDumped::Value)
            .StaticFunction(u"seven", &TDumped::Seven, u"static seven(): number")
            .Property(u"value", &TDumped::Value, &TDumped::SetValue, u"value: number")
            .Property(u"fixed", &TDumped::Value, u"/* a comment */\r  readonly fixed: \"n\"\\t\t")
            .TypeDefine(u"[Symbol.iterator](): Iterator<any>");
    }
};
QZ_DEFINE_CLASSINFO(TDumped, Tv8Object);

TEST(MemberDump, TheDumpShowsKindsFlagsAndEveryCharacter) {
    auto engine = Make<Tv8Engine>();
    TClassTemplate& cls = engine->AddClass<TDumped>(u"Dumped").Describe();
    // Quoting keeps trailing spaces visible, and escaping keeps look-alikes apart: a backslash
    // followed by t is dumped as \\t, a real tab as \t.
    EXPECT_EQ(test::MemberDump(*engine, cls),
              u"constructor - - \"interface Dumped<T>\"\n"
              u"function plain - \"plain(): number  \"\n"
              u"function later async \"later(): Promise<number>\"\n"
              u"function __hidden - \"\"\n"
              u"static-function seven - \"static seven(): number\"\n"
              u"property value - \"value: number\"\n"
              u"property fixed readonly \"/* a comment */\\r  readonly fixed: \\\"n\\\"\\\\t\\t\"\n"
              u"declaration - - \"[Symbol.iterator](): Iterator<any>\"\n");
    std::map<int, String> owners;
    EXPECT_EQ(test::Declarations(*engine, owners),
              u"declare interface Dumped<T> {\n"
              u"  plain(): number  \n"
              u"  later(): Promise<number>\n"
              u"  static seven(): number\n"
              u"  value: number\n"
              u"  /* a comment */\r  readonly fixed: \"n\"\\t\t\n"
              u"  [Symbol.iterator](): Iterator<any>\n"
              u"}\n");
    EXPECT_EQ(owners[1], u"Dumped.constructor");
    EXPECT_EQ(owners[6], u"Dumped.fixed");
    EXPECT_EQ(owners[7], u"Dumped.fixed");
    EXPECT_EQ(owners[8], u"Dumped.declaration");
    EXPECT_EQ(owners[9], u"Dumped");
}

}  // namespace
}  // namespace qz
