// The error class of the transfer unit. The client never raises it; it is registered so that a
// server error text naming "ETransferError" is rebuilt as this class.
#pragma once

#include "Common/Foundation/Core/BaseError.h"

namespace qz {

QZ_DECLARE_ERROR_CLASS(ETransferError, EBaseError);

}  // namespace qz
