/*
 * Keeps the session entries in one counted list that is filled from two sides: callers get a new
 * entry as an interface, and the serializer gets one as a plain object while it reads the text.
 */
#include "Common/Model/LoggedUsers.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TLoggedUsers, TInterfacedObject);

Ref<ILoggedUserStatistics> TLoggedUsers::Add() {
    Ref<TLoggedUser> entry = Make<TLoggedUser>();
    fList.Add(entry);
    return Ref<ILoggedUserStatistics>(entry);
}

Ref<ILoggedUserStatistics> TLoggedUsers::Get(std::int32_t AIndex) {
    return Ref<ILoggedUserStatistics>(fList.GetObject(AIndex));
}

TObject* TLoggedUsers::_Add() {
    Ref<TLoggedUser> entry = Make<TLoggedUser>();
    fList.Add(entry);
    // The list already holds a reference, so the object outlives the local one.
    return entry.get();
}

String TLoggedUsers::ToString() {
    return ObjectToString(this, soWriteText);
}

void TLoggedUsers::FromString(const String& s) {
    _Clear();
    StringToObject(s, this, soReadText);
}

}  // namespace qz
