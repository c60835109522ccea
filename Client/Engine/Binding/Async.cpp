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

bool TAsync::Run(Tv8Context* context, TProc proc, TResolve resolve, TReject reject) {
    const std::uint64_t serial = context ? context->Serial() : 0;
    String scriptPath = context && std::this_thread::get_id() == context->Thread()
                            ? context->CurrentScriptPath()
                            : String();
    // The task counts for its context until it has let go of everything it holds, so that the
    // context is not freed under it (PendingCalls.h).
    std::unique_ptr<TPendingCalls::TTask> task;
    // Nothing runs once the host's process has ended for the script (an 'exit' listener started
    // it, or anything after the script called process.exit, whose listeners ran then): the work
    // is dropped unrun, its promise left pending, as the engine host leaves it.
    if (context && (context->Calls().Ended() ||
                    (std::this_thread::get_id() == context->Thread() && context->Exiting())))
        return false;
    if (context) {
        task = context->Calls().TaskBegin();
        if (!task) throw Exception(u"The script context is closing: no new asynchronous work");
    }
    auto held = std::make_shared<std::unique_ptr<TPendingCalls::TTask>>(std::move(task));
    TaskPool().Run([context, serial, held, scriptPath = std::move(scriptPath),
                    proc = std::move(proc), resolve = std::move(resolve),
                    reject = std::move(reject)]() mutable {
        {
            // Everything the work holds goes within this block, before the task ends.
            TProc work = std::move(proc);
            TResolve onResolve = std::move(resolve);
            TReject onReject = std::move(reject);
            String failure;
            bool failed = false;
            tCallerScriptPath = scriptPath;
            try {
                work();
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
            work = nullptr;
            if (!failed) {
                Queue([context, serial, onResolve = std::move(onResolve)]() {
                    if (Tv8Context::IsAlive(context, serial) && onResolve) onResolve();
                });
            } else {
                Queue([context, serial, failure, onReject = std::move(onReject)]() {
                    if (!Tv8Context::IsAlive(context, serial)) return;
                    if (onReject) onReject(failure);
                    context->Error(kErrorKindError, failure);
                });
            }
        }
        held->reset();
    });
    return true;
}

}  // namespace qz
