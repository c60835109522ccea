// The users logged in to the server ("loggedUsers"). The text form is described in
// ServerRecordsFormat.md.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/LoggedUser.h"

namespace qz {

// Holds one reference per entry; an entry interface held elsewhere keeps its entry alive after
// Clear or the list's end. Used on one thread at a time.
class TLoggedUsers : public TInterfacedObject, public IListSerialization, public ILoggedUsers {
    QZ_CLASSINFO(TLoggedUsers)
  public:
    TLoggedUsers() = default;

    // ---- ILoggedUsers ----
    Ref<ILoggedUserStatistics> Add() override;
    Ref<ILoggedUserStatistics> Get(std::int32_t AIndex) override;
    std::int32_t Count() override { return fList.Count(); }
    void Clear() override { fList.Clear(); }
    // Empties the list, then reads the JSON array.
    void FromString(const String& s) override;
    // JSON array of entries, zero numbers, empty texts and missing dates left out.
    String ToString() override;

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    TInterfacedObjectList<TLoggedUser> fList;
};

}  // namespace qz
