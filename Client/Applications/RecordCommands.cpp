// The commands a data record's script object declares: its "commands" and "fileCommands"
// members, read as command objects whose functions get the record as receiver and argument.
#include "Client/Applications/Command.h"
#include "Client/Records/DataRecord.h"

namespace qz {

std::vector<Ref<ICommand>> TDataRecord::Commands() {
    return TCommand::FromArray(Session(), this, Tv8ObjectHelper::Get<Variant>(this, u"commands"));
}

std::vector<Ref<ICommand>> TDataRecord::FileCommands() {
    return TCommand::FromArray(Session(), this,
                               Tv8ObjectHelper::Get<Variant>(this, u"fileCommands"));
}

}  // namespace qz
