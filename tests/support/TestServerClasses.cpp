/*
 * Fills a record server's store from a JSON file of class descriptions. For each class
 * LoadTestServerClasses puts a SYS$CLASS row, then the metadata with the text built by
 * DefinitionText, then the class's own rows through PutRecords; the dependencies follow after the
 * last class. The small readers Text, Number and Flag turn a missing key into an empty, zero or
 * false value, whereas bad dates, IDs, field types and arrays raise an error. Entries are put as
 * they are read, so an error part way leaves the earlier ones in the store.
 */
#include "tests/support/TestServerClasses.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz::test {

namespace {

// A missing key and a JSON null both give the empty string, so callers cannot tell them from an
// empty text.
String Text(const TJSONValue& AObject, StringView AKey) {
    const TJSONValue* v = AObject.Find(AKey);
    return v && v->Kind() != TJSONKind::Null ? v->Text() : String();
}

// A missing key or a value of another kind gives 0. std::stoi stops at the first character that is
// no digit, so 12.7 reads as 12.
std::int32_t Number(const TJSONValue& AObject, StringView AKey) {
    const TJSONValue* v = AObject.Find(AKey);
    return v && v->Kind() == TJSONKind::Number ? std::stoi(v->NumberText()) : 0;
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool Flag(const TJSONValue& AObject, StringView AKey) {
    const TJSONValue* v = AObject.Find(AKey);
    return v && v->Kind() == TJSONKind::Boolean && v->BooleanValue();
}

// "yyyy-mm-dd hh:nn:ss.zzz", a local date-time.
double Date(const String& AText, const std::string& AFile) {
    // All seven numbers must be found. The last is read as a whole number, so the file has to give
    // three digits: .050 is 50 milliseconds, but .5 would be 5.
    TDateTimeParts p;
    if (std::sscanf(StringToUtf8(AText).c_str(), "%d-%d-%d %d:%d:%d.%d", &p.year, &p.month, &p.day,
                    &p.hour, &p.minute, &p.second, &p.millisecond) != 7)
        throw std::runtime_error(AFile + ": \"" + StringToUtf8(AText) + "\" is no date-time");
    return EncodeDateTime(p);
}

// The definition text of a class: its fields with the attributes the field model computes from
// their names.
String DefinitionText(const TJSONValue& AClass, const std::string& AFile) {
    TClassDefinition definition;
    const String name = Text(AClass, u"NAME");
    definition.SetName(name);
    definition.SetJavaScriptName(Text(AClass, u"JSNAME"));
    definition.SetCategory(Text(AClass, u"CAT"));
    const TJSONValue* fields = AClass.Find(u"fields");
    // A class without "fields" gets a definition with no fields instead of an error.
    for (std::int32_t i = 0; fields && i < fields->Count(); ++i) {
        const TJSONValue& f = *fields->Element(i);
        TFieldDataType type = dtSpec;
        if (!FieldDataTypeFromText(Text(f, u"type"), type))
            throw std::runtime_error(AFile + ": field type \"" + StringToUtf8(Text(f, u"type")) +
                                     "\" is unknown");
        const String fieldName = Text(f, u"name");
        // A missing or empty label falls back to the field name.
        const String label = Text(f, u"label").empty() ? fieldName : Text(f, u"label");
        const String lookup = Text(f, u"lookup");
        // The script name: "js" when given, else the name in lower case (ID reads as id).
        const String jsName = Text(f, u"js").empty() ? LowerCase(fieldName) : Text(f, u"js");
        // A non-empty "lookup" names the class looked up and makes this a lookup field; its
        // details are filled in below.
        TClassField* field = definition.GetFields()->Add(
            fieldName, jsName, label, lookup.empty() ? TFieldKind::Data : TFieldKind::LookUp, type,
            Variant(), Number(f, u"size"), 0, Flag(f, u"must"), false, -1, {}, u"",
            Flag(f, u"caption"), name);
        // Cleared first, then the field model works out its defaults.
        field->SetAttributesFlags({});
        field->CalcDefaultFieldAttributes();
        if (!lookup.empty()) {
            TClassFieldLookupDefinition* definitionOfLookup = field->GetLookUp();
            definitionOfLookup->SetDataClass(lookup);
            definitionOfLookup->SetKeyField(u"ID");
            // Without the key the lookup keeps the setting it was created with; a value that is no
            // boolean counts as false.
            if (const TJSONValue* byReference = f.Find(u"byReference"))
                definitionOfLookup->SetByReference(byReference->Kind() == TJSONKind::Boolean &&
                                                   byReference->BooleanValue());
            const TJSONValue* shown = f.Find(u"lookupFields");
            for (std::int32_t k = 0; shown && k < shown->Count(); ++k) {
                const String display = shown->Element(k)->Text();
                // A lookup field shown is given by name alone, which also serves as its label and,
                // in lower case, as its script name. The last argument is the class looked up,
                // where the outer fields pass the class being defined.
                TClassField* child = definitionOfLookup->GetFields()->Add(
                    display, LowerCase(display), display, TFieldKind::Data, dtVarString, Variant(),
                    0, 0, false, false, -1, {}, u"", false, lookup);
                child->SetAttributesFlags({});
                child->CalcDefaultFieldAttributes();
            }
        }
    }
    return definition.ToString();
}

// The stored records of a class ("rows": objects of column and value): texts as texts, whole
// numbers as integers, other numbers as doubles; CLS is the class's NAME.
void PutRecords(const TJSONValue& AClass, const std::string& AFile, TRecordServer& AServer) {
    const TJSONValue* rows = AClass.Find(u"rows");
    // Records are optional, but a "rows" of another kind is an error.
    if (!rows) return;
    if (!rows->IsArray()) throw std::runtime_error(AFile + ": \"rows\" must be an array");
    const String name = Text(AClass, u"NAME");
    for (std::int32_t r = 0; r < rows->Count(); ++r) {
        const TJSONValue& values = *rows->Element(r);
        TStoredRow row{{u"CLS", Variant(name)}};
        for (std::int32_t k = 0; k < values.Count(); ++k) {
            const TJSONValue& v = *values.MemberValue(k);
            if (v.Kind() == TJSONKind::Number) {
                const std::string& number = v.NumberText();
                // The way the number is written decides its type: 12 becomes an integer, while
                // 12.0 and 1e3 become doubles.
                if (number.find_first_of(".eE") == std::string::npos)
                    row.emplace_back(values.Key(k), Variant(std::stoi(number)));
                else
                    row.emplace_back(values.Key(k), Variant(std::stod(number)));
            } else {
                // Booleans and nulls also end up here and are stored by their text.
                row.emplace_back(values.Key(k), Variant(v.Text()));
            }
        }
        AServer.PutRow(name, row);
    }
}

}  // namespace

void LoadTestServerClasses(const std::string& file, TRecordServer& server) {
    // Opened as binary so that the parser gets the bytes unchanged.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<TJSONValue> root;
    try {
        root = ParseJSON(bytes);
    } catch (const Exception& e) {
        // Raised again as a standard error so that the message names the file.
        throw std::runtime_error(file + ": " + e.what());
    }
    const TJSONValue* classes = root->Find(u"classes");
    if (!classes || !classes->IsArray())
        throw std::runtime_error(file + ": \"classes\" is missing or no array");
    for (std::int32_t i = 0; i < classes->Count(); ++i) {
        const TJSONValue& c = *classes->Element(i);
        const String id = Text(c, u"ID");
        // Only the length is checked, not that the characters are digits.
        if (id.size() != 32) throw std::runtime_error(file + ": a class has no 32-digit ID");
        // Read before anything of this class is put, and used for both the row and the metadata,
        // so that the two dates agree.
        const double modified = Date(Text(c, u"MDAT"), file);
        TStoredRow row{{u"ID", Variant(id)}, {u"CLS", Variant(String(u"SYS$CLASS"))}};
        // These columns are there for every class, with an empty text where the file has no value.
        for (const char16_t* key :
             {u"NAME", u"JSNAME", u"LABEL", u"DESCRIPTION", u"BASE", u"CAT", u"ICON"})
            row.emplace_back(key, Variant(Text(c, key)));
        row.emplace_back(u"CLSTYP", Variant(Number(c, u"CLSTYP")));
        row.emplace_back(u"FLAGS", Variant(Number(c, u"FLAGS")));
        row.emplace_back(u"MDAT", Variant::FromDate(modified));
        // Unlike the columns above, this one is left out of the row when the file does not have
        // the key.
        if (c.Find(u"ACL")) row.emplace_back(u"ACL", Variant(Text(c, u"ACL")));
        server.PutRow(u"SYS$CLASS", row);
        server.PutClassMeta(
            {id, DefinitionText(c, file), Text(c, u"layout"), Text(c, u"script"), modified});
        // The records go in under the class's NAME, whereas the metadata above is put with its ID.
        PutRecords(c, file, server);
    }
    const TJSONValue* dependencies = root->Find(u"dependencies");
    // The dependencies are optional too.
    for (std::int32_t i = 0; dependencies && i < dependencies->Count(); ++i) {
        const TJSONValue& d = *dependencies->Element(i);
        TStoredRow row;
        for (const char16_t* key :
             {u"CLASS_NAME", u"FIELD_NAME", u"REF_CLASS_NAME", u"REF_FIELD_NAME", u"JS", u"LABEL"})
            row.emplace_back(key, Variant(Text(d, key)));
        row.emplace_back(u"REF_TYPE", Variant(Number(d, u"REF_TYPE")));
        row.emplace_back(u"POS", Variant(Number(d, u"POS")));
        // The relation number is passed beside the row and is not one of its columns; a missing
        // one counts as 0.
        server.PutDependency(Number(d, u"relation"), row);
    }
}

}  // namespace qz::test
