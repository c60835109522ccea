// Interim: the text forms arrive with the serializer; until then they raise.
#include "Common/Model/FileTransfer.h"
#include "Common/Model/LoggedUsers.h"
#include "Common/Model/NamedProperties.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/RecordLockInfos.h"
#include "Common/Model/ServerMessage.h"

namespace qz {
namespace {
// Marked [[noreturn]] so that the String functions below may end in this call without a return
// statement; a Pending() that could return would leave them without a result.
[[noreturn]] void Pending() {
    throw Exception(u"Text forms are not available yet");
}
}  // namespace
String TParameter::ToString() {
    Pending();
}
void TParameter::FromString(const String&) {
    Pending();
}
String TParameters::ToString() {
    Pending();
}
void TParameters::FromString(const String&) {
    Pending();
}
String TNamedProperties::ToString() {
    Pending();
}
// TClientSession::ServerInfo calls this once its exchange is done, so the Exception raised here
// passes through to whoever asked for the server information.
void TNamedProperties::FromString(const String&) {
    Pending();
}
String TRecordLockInfos::ToString() {
    Pending();
}
void TRecordLockInfos::FromString(const String&) {
    Pending();
}
String TLoggedUsers::ToString() {
    Pending();
}
void TLoggedUsers::FromString(const String&) {
    Pending();
}
String TFileTransfer::ToString() {
    Pending();
}
void TFileTransfer::FromString(const String&) {
    Pending();
}
String TServerMessage::ToString() {
    Pending();
}
void TServerMessage::FromString(const String&) {
    Pending();
}
namespace detail {
// Stands outside the unnamed namespace so that other translation units can link to it; neither
// argument is read or changed before the raise.
void ParameterValueToObject(const Variant&, TObject*) {
    Pending();
}
}  // namespace detail
}  // namespace qz
