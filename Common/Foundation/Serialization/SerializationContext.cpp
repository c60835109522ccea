/*
 * Picks the context class for an option set from a mutex-guarded table, and holds the date and
 * name helpers of the serializer. GetClass has the forms registered on its first call, then looks
 * the class up under the lock. The table keeps plain pointers, so a registered class must outlive
 * its use.
 */
#include "Common/Foundation/Serialization/SerializationContext.h"

#include <map>
#include <mutex>

#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace {

struct FormTable {
    std::mutex lock;
    std::map<TSerializationForm, const TSerializationContextClass*> classes;  // GUARDED_BY(lock)
};

FormTable& Forms() {
    // Built on first use, so it exists even for a registration made during static initialization.
    static FormTable table;
    return table;
}

const char16_t* FormName(TSerializationForm form) {
    switch (form) {
        case TSerializationForm::XML:
            return u"XML";
        case TSerializationForm::Binary:
            return u"binary";
        case TSerializationForm::JSON:
            break;
    }
    return u"JSON";
}

}  // namespace

void RegisterSerializationContextClass(TSerializationForm form,
                                       const TSerializationContextClass* cls) {
    FormTable& t = Forms();
    std::lock_guard<std::mutex> guard(t.lock);
    t.classes[form] = cls;
}

const TSerializationContextClass& TSerializationContext::GetClass(TSerializationOptions options) {
    // Must come before the lock below, because registering takes the same non-recursive mutex.
    static const bool registered = (RegisterSerializationForms(), true);
    (void)registered;
    TSerializationForm form = TSerializationForm::JSON;
    // Value 24 holds both soXML (16) and soBinary (8) and gives XML, as that test comes first.
    if (options.Contains(TSerializationOption::soXML))
        form = TSerializationForm::XML;
    else if (options.Contains(TSerializationOption::soBinary))
        form = TSerializationForm::Binary;
    FormTable& t = Forms();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.classes.find(form);
    if (it == t.classes.end() || it->second == nullptr)
        throw ESerializationError(
            Format(u"The serialization form %s is not available", {String(FormName(form))}));
    return *it->second;
}

TDateTime SerializerLocalToUTC(TDateTime local, TAmbiguousTime ambiguous) {
    // Shifting a null date by the zone offset would turn it into an ordinary date.
    if (IsNoDate(local)) return local;
    return LocalToUTC(local, ambiguous);
}

TDateTime SerializerUTCToLocal(TDateTime utc) {
    if (IsNoDate(utc)) return utc;
    return UTCToLocal(utc);
}

std::string TrimShortRight(std::string_view name, char c) {
    std::size_t n = name.size();
    while (n > 0 && name[n - 1] == c) --n;
    return std::string(name.substr(0, n));
}

}  // namespace qz
