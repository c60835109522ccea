// Engine library: the native side of the compiled-code cache. The helper script decides which
// texts are kept and asks here; this file turns a text into its key and reaches the store.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Client/Engine/Library/v8Internal.h"
#include "Common/Foundation/Crypto/Hash.h"

namespace qz {
namespace lib {
namespace {

std::mutex g_storeLock;
Tv8CodeCacheStore g_store;  // guarded by g_storeLock

Tv8CodeCacheStore Store() {
    std::lock_guard<std::mutex> guard(g_storeLock);
    return g_store;
}

// The key of a text: its code units and how it is compiled, under the engine that compiles it.
// Code from another engine build never matches, so it is never offered to V8 at all.
Bytes KeyOf(v8::Isolate* isolate, v8::Local<v8::Value> kind, v8::Local<v8::String> text) {
    TSha256 hash;
    hash.Update("quorvane code cache 1\n");
    hash.Update(v8::V8::GetVersion());
    hash.Update("\n" NODE_VERSION "\n");
    const v8::String::Utf8Value kindText(isolate, kind);
    hash.Update(std::string_view(*kindText ? *kindText : "", kindText.length()));
    hash.Update("\n");
    // A text of Latin-1 characters only is hashed one byte per character, however the engine
    // holds it, so both forms of one text meet one key; any other by its UTF-16 code units.
    std::u16string units(static_cast<std::size_t>(text->Length()), u'\0');
    text->Write(isolate, reinterpret_cast<std::uint16_t*>(units.data()), 0, text->Length(),
                v8::String::NO_NULL_TERMINATION);
    if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 256; })) {
        std::string narrow(units.size(), '\0');
        std::transform(units.begin(), units.end(), narrow.begin(),
                       [](char16_t c) { return static_cast<char>(c); });
        hash.Update("1\n");
        hash.Update(narrow);
    } else {
        hash.Update("2\n");
        hash.Update(std::string_view(reinterpret_cast<const char*>(units.data()),
                                     units.size() * sizeof(char16_t)));
    }
    return hash.Final();
}

// get(kind, text) -> Uint8Array | undefined
void CodeCacheGet(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() < 2 || !info[1]->IsString()) return;
    const Tv8CodeCacheStore store = Store();
    if (!store.get) return;
    std::string code;
    if (!store.get(KeyOf(isolate, info[0], info[1].As<v8::String>()), code) || code.empty()) return;
    v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, code.size());
    std::memcpy(buffer->GetBackingStore()->Data(), code.data(), code.size());
    info.GetReturnValue().Set(v8::Uint8Array::New(buffer, 0, code.size()));
}

// put(kind, text, code)
void CodeCachePut(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() < 3 || !info[1]->IsString() || !info[2]->IsArrayBufferView()) return;
    const Tv8CodeCacheStore store = Store();
    if (!store.put) return;
    v8::Local<v8::ArrayBufferView> view = info[2].As<v8::ArrayBufferView>();
    const auto* bytes = static_cast<const char*>(view->Buffer()->GetBackingStore()->Data());
    store.put(KeyOf(isolate, info[0], info[1].As<v8::String>()),
              std::string_view(bytes + view->ByteOffset(), view->ByteLength()));
}

}  // namespace

v8::Local<v8::Object> NewCodeCacheObject(v8::Local<v8::Context> context) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    const auto add = [&](const char* name, v8::FunctionCallback callback) {
        v8::Local<v8::Function> function;
        if (v8::Function::New(context, callback).ToLocal(&function))
            object->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), function)
                .Check();
    };
    add("get", CodeCacheGet);
    add("put", CodeCachePut);
    return object;
}

}  // namespace lib

void v8_code_cache_set(Tv8CodeCacheStore store) {
    std::lock_guard<std::mutex> guard(lib::g_storeLock);
    lib::g_store = std::move(store);
}

}  // namespace qz
