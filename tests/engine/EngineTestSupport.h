// Shared pieces of the engine tests: an engine with one context that keeps every error report.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/support/Patience.h"

namespace qz::test {

struct TFrameCopy {
    String url, function;
    int line, column;
};

// An owning copy of an error record, taken while the callback runs.
struct TReport {
    int kind;
    String error, url, sourceLine;
    int line, column;
    std::vector<TFrameCopy> frames;

    explicit TReport(const Tv8ErrorData* e)
        : kind(e->_kind),
          error(Tv8ErrorData::Text(e->_error)),
          url(Tv8ErrorData::Text(e->_source_url)),
          sourceLine(Tv8ErrorData::Text(e->_source_line)),
          line(e->_line),
          column(e->_column) {
        for (int i = 0; i < e->_call_stack_size; ++i) {
            const Tv8StackFrameInfo& f = e->_call_stack[i];
            frames.push_back({Tv8ErrorData::Text(f._source_url), Tv8ErrorData::Text(f._source),
                              f._line, f._column});
        }
    }
};

class TScriptHost {
  public:
    TScriptHost()
        : engine(Make<Tv8Engine>()),
          context(engine->NewContext(false, [this](Tv8ErrorData* e) { reports.emplace_back(e); })) {
    }
    ~TScriptHost() {
        context.reset();
        engine.reset();
    }

    // Services the engine and the main-thread queue until `done` or the deadline.
    bool PumpUntil(const std::function<bool()>& done,
                   int timeoutMs = static_cast<int>(Patience(std::chrono::seconds(30)).count())) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            context->ProcessMessages();
            CheckSynchronize(1);
        }
        return true;
    }

    std::unique_ptr<Tv8Engine> engine;
    std::vector<TReport> reports;  // what reached the context's error callback
    std::unique_ptr<Tv8Context> context;
};

}  // namespace qz::test
