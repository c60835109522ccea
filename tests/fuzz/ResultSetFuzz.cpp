// Result sets fed arbitrary bytes: as a binary attachment (the way they arrive from the server),
// then the same bytes as XML and as JSON. Whatever a reader accepts keeps its shape (fields,
// records) through saving and loading again in every form; whatever it refuses, it refuses with
// the project's own error, never by allocating from an announced count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Runtime/StartUp.h"
#include "Common/Model/Data.h"
#include "Common/Model/ModelStartUp.h"

namespace {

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
