// A small program for DevTools clients to debug: an engine, one context with its debugger on a
// free loopback port, and "app/main.js", which calls a function from a timer. It prints
// "PORT <n>" once the endpoint listens and "TICK <n>" each time the function has run, and ends
// when its standard input closes or after a minute.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Engine/Debugger/v8Debugger.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Foundation/Runtime/StartUp.h"

namespace {

// Line 2 (0-based) is where a client sets its breakpoint.
constexpr char16_t kMain[] =
    u"let ticks = 0;\n"
    u"function tick() {\n"
    u"  ticks += 1;\n"
    u"  process.stdout.write('TICK ' + ticks + '\\n');\n"
    u"}\n"
    u"setInterval(tick, 100);\n";

bool InputClosed() {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(0, &c, 1) <= 0;
}

}  // namespace

int main() {
    qz::SetMainThread();
    qz::FoundationStartUp();
    int rc = 0;
    {
        auto engine = qz::Make<qz::Tv8Engine>();
        auto context = engine->NewContext(false, [](qz::Tv8ErrorData* e) {
            std::fprintf(stderr, "REPORT %s\n",
                         qz::StringToUtf8(qz::Tv8ErrorData::Text(e->_error)).c_str());
        });
        qz::Tv8Debugger::SetEndpointBinding("127.0.0.1", 0);
        context->DebuggerStart(0);
        std::printf("PORT %d\n", qz::Tv8Debugger::EndpointPorts().at(0));
        std::fflush(stdout);
        context->Eval(u"app/main.js", kMain);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end && !InputClosed()) {
            context->ProcessMessages();
            qz::CheckSynchronize(5);
        }
        context->DebuggerStop();
        context.reset();
        engine.reset();
    }
    qz::FoundationShutDown();
    return rc;
}
