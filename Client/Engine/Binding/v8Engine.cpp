#include "Client/Engine/Binding/v8Engine.h"

#include <fenv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "Client/Engine/Binding/v8ClassTemplate.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

std::int32_t Tv8Engine::_next_context_id = 1;
std::atomic<std::int32_t> Tv8Engine::_next_class_id{1};

namespace {

// The isolate of a thread and how many engines use it.
class Tv8IsolateInfo : public TInterfacedObject {
  public:
    Tv8IsolateInfo(Tv8Isolate i, std::thread::id t) : isolate(i), threadId(t) {}
    Tv8Isolate isolate;
    std::int32_t refCount = 1;
    std::thread::id threadId;
};

// Changed only while engines are made or destroyed, each on its own thread.
std::mutex g_mapLock;
std::map<std::thread::id, Ref<Tv8IsolateInfo>> g_isolateThreadMap;  // guarded by g_mapLock

Tv8Platform g_platform;
bool g_platformInitialized = false;

}  // namespace

Tv8Engine::Tv8Engine(TSessionHandle session) {
    // Scripts compute with quiet NaNs and infinities; no floating-point trap may fire.
    fedisableexcept(FE_ALL_EXCEPT);
    _thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> guard(g_mapLock);
        QZ_ASSERT(g_isolateThreadMap.find(_thread) == g_isolateThreadMap.end(),
                  u"v8 supports multiple contexts per thread, but node.js does not!!!");
    }
    if (!g_platformInitialized) {
        // The program's arguments reach scripts as process.argv (see v8_init).
        if (char16_t* error = v8_init(&g_platform)) {
            String text(error);
            v8_error_clear(error);
            throw Exception(text);
        }
        g_platformInitialized = true;
    }
    if (session) _session_stack.push_back(std::move(session));
    _isolate = v8_isolate_new();
    if (!_isolate) throw Exception(u"The script engine could not create an isolate");
    v8_isolate_enter(_isolate);
    {
        std::lock_guard<std::mutex> guard(g_mapLock);
        g_isolateThreadMap[_thread] = Make<Tv8IsolateInfo>(_isolate, _thread);
    }
    _global_template = v8_object_template_new(_isolate, nullptr);
}

Tv8Engine::~Tv8Engine() {
    // Templates hold engine handles: they go while the isolate still exists.
    _functions.clear();
    _classes_cache_c.clear();
    _classes_cache_n.clear();
    _classes.clear();
    v8_object_template_free(_global_template);
    _global_template = nullptr;
    Ref<Tv8IsolateInfo> info;
    {
        std::lock_guard<std::mutex> guard(g_mapLock);
        auto it = g_isolateThreadMap.find(_thread);
        if (it != g_isolateThreadMap.end() && --it->second->refCount == 0) {
            info = it->second;
            g_isolateThreadMap.erase(it);
        }
    }
    // Wrappers released from here on drop their handles without calling into the isolate.
    _alive.Clear();
    if (info) {
        if (std::this_thread::get_id() == _thread) {
            v8_isolate_leave(info->isolate);
            v8_isolate_free(info->isolate);
        } else {
            // An isolate can only be freed on its own thread; keeping it is the lesser harm.
            std::fprintf(stderr, "%s\n",
                         "v8Engine must be destroyed in the same thread it was created.");
        }
    }
}

void Tv8Engine::Enter() {
    v8_isolate_enter(_isolate);
}

void Tv8Engine::Leave() {
    v8_isolate_leave(_isolate);
}

String Tv8Engine::Version() {
    return Utf8ToString(std::string(g_platform._version,
                                    strnlen(g_platform._version, sizeof(g_platform._version))));
}

void Tv8Engine::TerminateAll() {
    v8_terminate_all();
}

void Tv8Engine::ScopeFlow(std::vector<std::uint64_t>& AIds) const {
    v8_scope_flow_current(_isolate, AIds);
}

bool Tv8Engine::EnterScopeFlow(std::uint64_t AId, std::uint64_t AParent) {
    return v8_scope_flow_enter(_isolate, AId, AParent);
}

bool Tv8Engine::Terminated() const {
    return v8_isolate_terminated(_isolate);
}

std::unique_ptr<Tv8Context> Tv8Engine::NewContext(bool developerMode,
                                                  Tv8ErrorCallback errorCallback) {
    return Make<Tv8Context>(this, developerMode, std::move(errorCallback));
}

TSessionHandle Tv8Engine::Session() const {
    return _session_stack.empty() ? TSessionHandle() : _session_stack.front();
}

void Tv8Engine::SessionStackPush(TSessionHandle session) {
    _session_stack.insert(_session_stack.begin(), std::move(session));
}

void Tv8Engine::SessionStackPop(const TSessionHandle& session) {
    auto it = std::find(_session_stack.begin(), _session_stack.end(), session);
    if (it != _session_stack.end()) _session_stack.erase(it);
}

// ---- The class registry ----------------------------------------------------------------------

void Tv8Engine::RegisterClass(TClassTemplate* classTemplate, const ClassInfo* cls) {
    classTemplate->_index = static_cast<std::int32_t>(_classes.size());
    _classes.emplace_back(classTemplate);
    if (cls) _classes_cache_c.emplace(cls, classTemplate);  // the first entry stays
    _classes_cache_n.emplace(classTemplate->_name, classTemplate);
}

TClassTemplate* Tv8Engine::GetClass(const String& name) const {
    auto it = _classes_cache_n.find(name);
    return it == _classes_cache_n.end() ? nullptr : it->second;
}

TClassTemplate* Tv8Engine::GetClassByImplName(const String& implName) const {
    for (const Ref<TClassTemplate>& t : _classes)
        if (t->_impl_name == implName) return t.get();
    return nullptr;
}

TFunctionTemplate* Tv8Engine::GetFunction(const String& name) const {
    for (const auto& f : _functions)
        if (f->_name == name) return f.get();
    return nullptr;
}

void Tv8Engine::RemoveClass(const String& name) {
    _classes_cache_n.erase(name);
    for (auto it = _classes_cache_c.begin(); it != _classes_cache_c.end(); ++it) {
        if (it->second->_name == name) {
            _classes_cache_c.erase(it);
            break;
        }
    }
    for (std::size_t i = _classes.size(); i-- > 0;)
        if (_classes[i]->_name == name) _classes.erase(_classes.begin() + static_cast<long>(i));
}

void Tv8Engine::ExportClasses() {
    for (const Ref<TClassTemplate>& t : _classes) {
        // A class derived in script has no engine class of its own: the script class is the
        // global already, and the library cannot add a missing class.
        if (!t->_class_data._template) continue;
        v8_global_add_class(_isolate, _global_template, t->_name.c_str(), t->_class_data._template);
    }
}

Tv8Engine& Tv8Engine::FunctionDescription(const String& name, const String& desc) {
    if (TFunctionTemplate* f = GetFunction(name))
        f->_desc = desc;
    else
        _functions.push_back(Make<TFunctionTemplate>(this, name, desc));
    return *this;
}

void Tv8Engine::ShutDown() {
    if (g_platformInitialized) v8_cleanup();
}

}  // namespace qz
