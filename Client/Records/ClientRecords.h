// The client facade's generic record factories (declared in QzClient.h) for the record types of
// this layer. Include this header where the factories are used.
#pragma once

#include "Client/Records/SessionRecords.h"
#include "Client/Session/QzClient.h"

namespace qz {

namespace detail {

// The class of that name among the logged-in user's data classes; none for an unknown one.
inline Ref<IDataClass> UserClassByName(TSession& ASession, const String& AClassName) {
    // The lookup covers the user's own classes, so a class the user has no rights to looks the
    // same as one that does not exist; the callers' messages therefore name both causes.
    Ref<ISessionDataClasses> classes = ASession.GetUserDataClasses();
    return classes ? classes->GetByName(AClassName) : nullptr;
}

}  // namespace detail

// The login is checked before the class, because the class is searched among the logged-in user's
// classes. Both failures raise EClientError before the session is asked for a record.
template <class T>
TSmartPointer<T> TQzClient::New(const String& AClassName, const Ref<ITransaction>& ATrans) {
    if (!GetIsLoggedUser())
        throw EClientError(u"TQzClient", u"Client.New", -1, esError,
                           u"Cannot create a record with no user is logger in!");
    Ref<IDataClass> cls = detail::UserClassByName(*_session, AClassName);
    if (!cls)
        throw EClientError(u"TQzClient", u"Client.New", -1, esError,
                           u"Data Class %s either does not exist, or you have insufficient rights",
                           {AClassName});
    return _session->New<T>(cls, ATrans);
}

// Here T is a list type: the session receives the archive flag as well, which New for a single
// record does not pass.
template <class T>
TSmartPointer<T> TQzClient::NewList(const String& AClassName, bool ASearchArchive,
                                    const Ref<ITransaction>& ATrans) {
    if (!GetIsLoggedUser())
        throw EClientError(u"TQzClient", u"Client.New", -1, esError,
                           u"Cannot create a record with no logged in user!");
    Ref<IDataClass> cls = detail::UserClassByName(*_session, AClassName);
    if (!cls)
        throw EClientError(u"TQzClient", u"CreateRecords", -1, esError,
                           u"Data Class %s either does not exist, or you have insufficient rights",
                           {AClassName});
    return _session->New<T>(cls, ASearchArchive, ATrans);
}

// Makes the same two checks as New and then reads through the session. The session takes the
// archive flag before the identifier, the reverse of the order here. Test the result for null, as
// TCheckOutDocument::Document does with the session's answer.
template <class T>
TSmartPointer<T> TQzClient::Get(const String& AClassName, const String& ADataID,
                                bool ASearchArchive, const Ref<ITransaction>& ATrans) {
    if (!GetIsLoggedUser())
        throw EClientError(u"TQzClient", u"Client.Get", -1, esError,
                           u"Cannot retrieve a record with no user is logger in!");
    Ref<IDataClass> cls = detail::UserClassByName(*_session, AClassName);
    if (!cls)
        throw EClientError(u"TQzClient", u"Client.Get", -1, esError,
                           u"Data Class %s either does not exist, or you have insufficient rights",
                           {AClassName});
    return _session->Get<T>(cls, ASearchArchive, ADataID, ATrans);
}

}  // namespace qz
