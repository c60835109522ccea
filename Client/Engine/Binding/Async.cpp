#include "Client/Engine/Binding/Async.h"

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Library/v8ErrorData.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/TaskPool.h"

namespace qz {

namespace {
thread_local String tCallerScriptPath;
}  // namespace

const String& TAsync::CallerScriptPath() {
    return tCallerScriptPath;
}

void TAsync::Run(Tv8Context* context, TProc proc, TResolve resolve, TReject reject) {
    const std::uint64_t serial = context ? context->Serial() : 0;
    String scriptPath = context && std::this_thread::get_id() == context->Thread()
                            ? context->CurrentScriptPath()
                            : String();
    TaskPool().Run([context, serial, scriptPath = std::move(scriptPath), proc = std::move(proc),
                    resolve = std::move(resolve), reject = std::move(reject)]() mutable {
        String failure;
        bool failed = false;
        tCallerScriptPath = scriptPath;
        try {
            proc();
        } catch (const Exception& e) {
            failed = true;
            failure = e.Message();
        } catch (const std::exception& e) {
            failed = true;
            failure = Utf8ToString(e.what());
        } catch (...) {
            failed = true;
            failure = u"Unknown error in asynchronous work";
        }
        tCallerScriptPath.clear();
        if (!failed) {
            Queue([context, serial, resolve = std::move(resolve)]() {
                if (Tv8Context::IsAlive(context, serial) && resolve) resolve();
            });
        } else {
            Queue([context, serial, failure, reject = std::move(reject)]() {
                if (!Tv8Context::IsAlive(context, serial)) return;
                if (reject) reject(failure);
                context->Error(kErrorKindError, failure);
            });
        }
    });
}

}  // namespace qz
