/*
 * Makes a chat-completion request from native code and hands back a promise for the answer.
 * OpenChatCompletion reads the configuration anew on each call, loads the optional certificate
 * file, evaluates the request script to a function and calls it with the model, messages,
 * connection options and key. Failures noticed before the request starts go through Rejected, so a
 * caller meets them the same way as the network and parse errors the script rejects with. No state
 * is kept between calls.
 */
#include "Client/Scripting/ChatCompletion.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Common/Foundation/Core/Exception.h"

namespace qz {

namespace {

// One request through the context's "https" module. The HTTP status is not examined: any
// complete JSON body resolves; a body that is not JSON rejects with the parse error.
constexpr const char16_t* kRequestScript =
    uR"JS((model, messages, settings, key) => new Promise((resolve, reject) => {
  const https = require('https');
  const body = JSON.stringify({
    model: model,
    messages: messages,
    temperature: 0,
    max_tokens: 2048,
    top_p: 1,
    frequency_penalty: 0,
    presence_penalty: 0
  });
  const options = {
    host: settings.host,
    port: settings.port,
    path: '/v1/chat/completions',
    method: 'POST',
    headers: {
      'Charset': 'utf-8',
      'Content-Type': 'application/json',
      'Accept': ['*/*'],
      'Authorization': 'Bearer ' + key
    }
  };
  if (settings.ca) options.ca = settings.ca;
  const request = https.request(options, (response) => {
    let text = '';
    response.setEncoding('utf8');
    response.on('data', (chunk) => { text += chunk; });
    response.on('end', () => {
      try { resolve(JSON.parse(text)); } catch (error) { reject(error); }
    });
    response.on('error', reject);
  });
  request.on('error', reject);
  request.write(body);
  request.end();
}))JS";

String Trim(const String& s) {
    const auto b = s.find_first_not_of(u" \t\r");
    // A blank string must return here: the substr below would otherwise start at npos.
    if (b == String::npos) return String();
    return s.substr(b, s.find_last_not_of(u" \t\r") - b + 1);
}

String ConfigFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return Utf8ToString(folder + "/Quorvane/1.3/chat.ini");
}

Variant Rejected(Tv8Context* AContext, const String& AMessage) {
    Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(AContext);
    // The promise is taken from the resolver before rejecting, and the caller receives it already
    // rejected.
    Ref<Tv8Promise> promise = resolver->GetPromise();
    resolver->Reject(AMessage);
    return promise->AsVariant();
}

}  // namespace

TChatSettings ReadChatSettings() {
    TChatSettings settings;
    std::ifstream in(StringToUtf8(ConfigFile()));
    std::string raw;
    bool inSection = false;
    while (std::getline(in, raw)) {
        const String line = Trim(Utf8ToString(raw));
        if (line.empty() || line[0] == u';' || line[0] == u'#') continue;
        if (line.front() == u'[') {
            // The match is exact, case included, and any other header ends the section. Keys ahead
            // of the first header are ignored.
            inSection = line == u"[ChatCompletion]";
            continue;
        }
        // Only the first "=" splits the line, so "Key = a=b" gives the key "Key" and the value
        // "a=b". When a key is repeated, the last one wins.
        const auto equals = line.find(u'=');
        if (!inSection || equals == String::npos) continue;
        const String key = Trim(line.substr(0, equals));
        const String value = Trim(line.substr(equals + 1));
        if (key == u"Host") {
            settings.host = value;
        } else if (key == u"Port") {
            // std::stoi throws on text with no leading number and on overflow; either way the port
            // returns to 443 instead of ending the read.
            try {
                settings.port = std::stoi(StringToUtf8(value));
            } catch (...) {
                settings.port = 443;
            }
        } else if (key == u"Key") {
            settings.key = value;
        } else if (key == u"CAFile") {
            settings.caFile = value;
        }
    }
    return settings;
}

Variant OpenChatCompletion(Tv8Context* AContext, const String& AModel, const Variant& AMessages) {
    try {
        const TChatSettings settings = ReadChatSettings();
        if (!settings.Configured())
            return Rejected(AContext, u"Chat completion is not configured.");
        String ca;
        if (!settings.caFile.empty()) {
            std::ifstream in(StringToUtf8(settings.caFile), std::ios::binary);
            if (!in)
                return Rejected(
                    AContext, u"The certificate authority file of chat completion cannot be read.");
            ca = Utf8ToString(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // The script is a single arrow function, so evaluating it sends nothing; the request
        // starts when the function is called below. The argument order there must follow its
        // parameters: model, messages, settings, key.
        const Variant request = AContext->Eval<Variant>(String(), kRequestScript);
        Tv8Callable* send = TTypeHelper::VariantAsObject<Tv8Callable>(request);
        if (!send) return Rejected(AContext, u"The chat-completion request cannot be made.");
        Ref<Tv8JsObject> options = Tv8JsObject::New(AContext);
        options->Set<String>(u"host", settings.host);
        options->Set<std::int32_t>(u"port", settings.port);
        // Without this property settings.ca is undefined in the script, which then leaves the ca
        // option out of the request.
        if (!ca.empty()) options->Set<String>(u"ca", ca);
        return send->CallAsFunction<Variant>(nullptr, AModel, AMessages, options->AsVariant(),
                                             settings.key);
    } catch (const Exception& e) {
        return Rejected(AContext, e.Message());
    }
}

}  // namespace qz
