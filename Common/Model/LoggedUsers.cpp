#include "Common/Model/LoggedUsers.h"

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
    return entry.get();
}

}  // namespace qz
