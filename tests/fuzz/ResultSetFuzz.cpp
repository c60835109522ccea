// Result sets fed arbitrary bytes: as a binary attachment (the way they arrive from the server),
// then the same bytes as XML and as JSON. Whatever a reader accepts keeps its shape (fields,
// records) through saving and loading again in every form; whatever it refuses, it refuses with
// the project's own error, never by allocating from an announced count. The JSON text is read
// twice, from a memory stream (the one-pass reader) and from a plain stream (the serializer's
// road), into a result set and into a parameter bag: both roads must end alike, error texts and
// every value included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Foundation/Serialization/Reader.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"
#include "Common/Model/Parameters.h"
#include "tests/support/JSONRoadStates.h"

namespace {

using qz::testing_roads::BagState;
using qz::testing_roads::Outcome;
using qz::testing_roads::TableState;
using qz::testing_roads::TPlainStream;

void Differ(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s: the one-pass reader and the serializer differ\n%s\n---\n%s\n", what,
                 a.c_str(), b.c_str());
    std::abort();
}

// Both roads of the JSON form over the same bytes.
void CompareRoads(const std::string& bytes) {
    {
        auto viaMemory = qz::Make<qz::TData>();
        qz::TMemoryStream memory(bytes);
        std::string a = Outcome([&] { viaMemory->LoadFromStream(memory, qz::dsfJson); });
        a += TableState(*viaMemory);
        auto viaPlain = qz::Make<qz::TData>();
        TPlainStream plain(bytes);
        std::string b = Outcome([&] { viaPlain->LoadFromStream(plain, qz::dsfJson); });
        b += TableState(*viaPlain);
        if (a != b) Differ("result set", a, b);
    }
    {
        qz::TReader reader(qz::soReadText);
        auto viaMemory = qz::Make<qz::TParameters>();
        qz::TMemoryStream memory(bytes);
        std::string a = Outcome([&] { reader.ReadObject(viaMemory.get(), memory); });
        a += BagState(*viaMemory);
        auto viaPlain = qz::Make<qz::TParameters>();
        TPlainStream plain(bytes);
        std::string b = Outcome([&] { reader.ReadObject(viaPlain.get(), plain); });
        b += BagState(*viaPlain);
        // A bare array is read to the end of the stream; other memory streams are not moved.
        if (!bytes.empty() && bytes[0] == '[') {
            a += std::to_string(memory.Position());
            b += std::to_string(plain.Position());
        }
        if (a != b) Differ("parameter bag", a, b);
    }
}

void CheckShape(qz::TData& data) {
    for (qz::TDataSerializationFormat format : {qz::dsfBinary, qz::dsfXML, qz::dsfJson}) {
        qz::TMemoryStream out;
        try {
            data.SaveToStream(out, format);
        } catch (const qz::Exception&) {
            continue;  // a form that cannot hold it (XML: a field name that is no element name)
        }
        out.Position(0);
        auto back = qz::Make<qz::TData>();
        back->LoadFromStream(out, format);
        if (back->GetRecordsCount() != data.GetRecordsCount()) std::abort();
        if (back->GetFields() != data.GetFields()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz::FoundationStartUp();
    qz::ModelStartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        qz::TMemoryStream attachment(bytes);
        qz::Ref<qz::TData> set;
        try {
            set = qz::TData::FromAttachment(attachment);
        } catch (const qz::Exception&) {
        }
        if (set) CheckShape(*set);
    }
    CompareRoads(bytes);
    for (qz::TDataSerializationFormat format : {qz::dsfXML, qz::dsfJson}) {
        qz::TMemoryStream in(bytes);
        auto set = qz::Make<qz::TData>();
        try {
            set->LoadFromStream(in, format);
        } catch (const qz::Exception&) {
            continue;
        }
        CheckShape(*set);
    }
    return 0;
}
