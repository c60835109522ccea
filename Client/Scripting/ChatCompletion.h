// The chat-completion request behind Quorvane.openAI: where the service is and with which key,
// read from the user's configuration "$XDG_CONFIG_HOME/Quorvane/1.3/chat.ini", section
// "ChatCompletion" (keys "Host", "Port", "Key", "CAFile"). The key goes to the request as a
// value, never into script text, and is never logged.
#pragma once

#include <cstdint>

#include "Client/Engine/Binding/Binding.h"

namespace qz {

struct TChatSettings {
    String host;
    std::int32_t port = 443;
    String key;
    String caFile;  // a PEM file of a private certificate authority, or empty
    // Host and key are both given.
    bool Configured() const { return !host.empty() && !key.empty(); }
};

// The settings from the configuration file (empty ones when it or its section is missing).
TChatSettings ReadChatSettings();

// A promise of the parsed answer to a chat-completion request of the model and messages; it
// rejects when the service is not configured, the request fails or the answer is not JSON.
// The call itself never raises.
Variant OpenChatCompletion(Tv8Context* AContext, const String& AModel, const Variant& AMessages);

}  // namespace qz
