// The run of the launcher application: after the login the program makes the engine and the
// context, evaluates the placeholder view classes and the to-string function, reads the launcher
// record, makes an instance of its class with the switches as its arguments, runs it and
// services the engine and the main-thread queue until the run reports (CommandLine.md, "The
// launcher's run").
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationArguments.h"
#include "Common/Foundation/Core/Text.h"
#include "command/ResultFiles.h"

namespace qz {

class TQzClient;

// The launcher record's identifier in "SYS$APP".
inline constexpr char16_t kLauncherID[] = u"00000000000000000000000000100000";

// The placeholder view classes every run evaluates before the launcher (twenty lines, each ended
// by a line feed), and the function that turns a run's result that is no text into its JSON text.
extern const char16_t kPlaceholderViewsScript[];
extern const char16_t kToStringScript[];

// The switches as the launcher's arguments: every switch's name without its "-" or "/" and the
// next parameter as its value (empty: true); the first value of a name wins, names ignore case.
Ref<TApplicationArguments> LauncherArguments(const std::vector<String>& params);

// How a run ended.
struct TLaunchOutcome {
    TLaunchOutcome() = default;
    TLaunchOutcome(bool hasFailed, String itsText) : failed(hasFailed), text(std::move(itsText)) {}

    bool failed = false;
    // The result as text (a string as it is, else its JSON form), or the error's text: a run
    // error formatted with its position and frames, or a native exception's message.
    String text;
    // A result may come written already, in a spool to be kept (then `text` is empty).
    std::unique_ptr<TResultSpool> spooled;
};

// How the wait after the run names what it waits for: a wait longer than `nameAfter` logs the
// calls it waits for, and again every `nameEvery`; `now` (steady clock when empty) is the clock.
// A run whose run() awaits a promise that nothing left can settle fails once that has held for
// `nothingLeftAfter` (a grace for a wake-up from a source the check cannot see).
struct TSettleOptions {
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    std::chrono::milliseconds nameAfter{5000};
    std::chrono::milliseconds nameEvery{60000};
    std::chrono::milliseconds nothingLeftAfter{1000};
    TClock now;
};

// Runs the launcher with the switches of `params` and answers how it ended. The wait ends when
// the run reports, at once when a failure no script code handled comes (a failure, also while
// timers are left), when nothing left can settle the run's promise (a failure; the process's
// "beforeExit" is emitted first, and work its listeners start is waited for), when the server
// terminates the connection, when the context goes or when
// `stop` (asked on every turn of the wait, on the main thread, with no script running; may be
// null) answers true; all but the first are failures. A missing launcher, no instance and a
// raising to-string function are failures too. Raises nothing but what the engine's set-up
// raises. A result that is a string or a String object (told by the engine's own checks, no
// script code) is its own text; anything else is the to-string function's text of the script's
// own value (one JSON.stringify by the engine). With `spool`, the text is written into the spool
// it gives from the engine's string, a piece at a time (the program never holds it whole);
// without it, or when it raises EFCreateError, the text is gathered into the outcome.
TLaunchOutcome RunLauncher(TQzClient& client, const std::vector<String>& params,
                           const std::function<bool()>& stop = nullptr,
                           const TSettleOptions& settle = TSettleOptions(),
                           const std::function<std::unique_ptr<TResultSpool>()>& spool = nullptr);

}  // namespace qz
