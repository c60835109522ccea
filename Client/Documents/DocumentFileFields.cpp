/*
 * Builds the two field definitions that document files are laid over, one for current files and
 * one for the entries of a version list, and finds the column positions in them. Each definition
 * is read from the definition file on first request, checked for the required names and then kept
 * in one process-wide holder under a mutex. Callers get bare pointers that stay owned by the
 * holder, so they hold only until the sets are freed.
 */
#include "Client/Documents/DocumentFileFields.h"

#include <memory>
#include <mutex>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Runtime/Environment.h"

namespace qz {

namespace {

// The fields every file reads and writes by name.
const char16_t* const kRequired[] = {u"ID",    u"NAME",  u"VER",   u"ARCHID", u"FLAG",
                                     u"FSIZE", u"FHASH", u"SHASH", u"SDAT",   u"LWT",
                                     u"LINKC", u"LINKD", u"BUILD"};

struct TFieldSets {
    std::mutex lock;
    std::unique_ptr<TClassFields> files;     // guarded by lock
    std::unique_ptr<TClassFields> versions;  // guarded by lock
};

TFieldSets& Sets() {
    static TFieldSets sets;
    return sets;
}

// Throws at the first required name that is missing. The callers store the result only after it
// returns, so a failed read leaves their slot empty and the next request reads the file again.
std::unique_ptr<TClassFields> ReadFileFields() {
    auto fields = std::make_unique<TClassFields>(String(u"SYS$DATA$F"));
    const String file = Environment().ApplicationDir() + kFileFieldsFile;
    fields->LoadFromFile(file);
    for (const char16_t* name : kRequired)
        if (fields->IndexOfName(name) < 0)
            throw EClientError(u"TDocumentFiles", u"InitFileFields", -1, esError,
                               u"The definition file %s has no field %s", {file, String(name)});
    return fields;
}

void AddVersionField(TClassFields& AFields, const char16_t* AName, const char16_t* ALabel,
                     std::int32_t ADefault) {
    TClassField* field =
        AFields.Add(AName, String(), ALabel, TFieldKind::Data, dtInteger, Variant(ADefault), 0, 0,
                    false, false, -1, {}, String(), false, u"SYS$DATA$F");
    field->SetAttributesFlags({});
    field->CalcDefaultFieldAttributes();
}

}  // namespace

TClassFields* FileFields() {
    TFieldSets& sets = Sets();
    std::lock_guard<std::mutex> guard(sets.lock);
    if (!sets.files) sets.files = ReadFileFields();
    return sets.files.get();
}

TClassFields* FileVersionFields() {
    TFieldSets& sets = Sets();
    std::lock_guard<std::mutex> guard(sets.lock);
    if (!sets.versions) {
        // A separate read, since the version columns must not appear in the shared file set.
        // Calling FileFields here would also lock the same non-recursive mutex twice.
        std::unique_ptr<TClassFields> fields = ReadFileFields();
        AddVersionField(*fields, u"MAJOR", u"Version major", 1);
        AddVersionField(*fields, u"MINOR", u"Version minor", 0);
        AddVersionField(*fields, u"BUILD", u"Version build", 0);
        // Stored only once complete, so an exception while adding a column leaves no half-built
        // set behind.
        sets.versions = std::move(fields);
    }
    return sets.versions.get();
}

// Pointers handed out earlier dangle after this, so no file may still be using them. A later
// request builds a new set.
void FreeFileFields() {
    TFieldSets& sets = Sets();
    std::lock_guard<std::mutex> guard(sets.lock);
    sets.files.reset();
    sets.versions.reset();
}

// Without fields the positions keep their defaults. A name the set lacks gets a negative index.
TFileFieldPositions FileFieldPositionsOf(const TClassFields* AFields) {
    TFileFieldPositions p;
    if (!AFields) return p;
    p.ID = AFields->IndexOfName(u"ID");
    p.NAME = AFields->IndexOfName(u"NAME");
    p.VER = AFields->IndexOfName(u"VER");
    p.ARCHID = AFields->IndexOfName(u"ARCHID");
    p.FLAG = AFields->IndexOfName(u"FLAG");
    p.FSIZE = AFields->IndexOfName(u"FSIZE");
    p.FHASH = AFields->IndexOfName(u"FHASH");
    p.SHASH = AFields->IndexOfName(u"SHASH");
    p.SDAT = AFields->IndexOfName(u"SDAT");
    p.LWT = AFields->IndexOfName(u"LWT");
    p.LINKC = AFields->IndexOfName(u"LINKC");
    p.LINKD = AFields->IndexOfName(u"LINKD");
    p.BUILD = AFields->IndexOfName(u"BUILD");
    p.MAJOR = AFields->IndexOfName(u"MAJOR");
    p.MINOR = AFields->IndexOfName(u"MINOR");
    return p;
}

}  // namespace qz
