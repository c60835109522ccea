// SIGINT, SIGTERM, SIGHUP and SIGQUIT while the program runs (CommandLine.md, "Interrupted"). While
// a run is armed, the first signal only asks the run to stop: the main thread notices it at its
// next safe point, logs out, reports "Interrupted" and exits with 128 + the signal's number (130
// for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT, the shell's convention). SIGHUP (a
// closed terminal, a dropped ssh session) and SIGQUIT (Ctrl-\) are taken as SIGTERM is: they never
// force the end. A script that keeps the
// main thread busy is terminated, as the engine allows, once the main thread has not noticed the
// signal within a short while; a run that still has not ended after a longer while is reported by
// the watch and the process ends.
//
// Signals that come together are one request: `timeout` sends SIGTERM to the program and again
// to its process group, and a supervisor or a user may signal the process beside its group, so
// a later signal within a moment of the first (`together`) only joins it, and so does a later
// SIGTERM whenever it comes (a supervisor that will not wait sends SIGKILL, not a second
// SIGTERM). A SIGINT that comes once that moment has passed is a deliberate second one (a
// second Ctrl-C): the watch ends the run at once, as when the grace runs out, and a further
// deliberate SIGINT, should the watch not have ended the process yet, ends it killed by the
// signal. A signal while no run is armed ends the process at once, killed by that signal. Once
// the run's outcome is settled (Settle), a signal that would end the process ends it with the
// settled exit code instead, so that the code agrees with the files the run left, for as long as
// the watch lives: at once while the run is armed; once it is disarmed (the run is over and the
// process ends), through the watch's thread, which calls `signalled` and then `exit`, so that
// the end of the console, hurried, still counts what the streams did not get.
//
// A file being rewritten in place (InPlaceWrite.h) is never cut by a signal: the watch's end
// waits for it (FinishInPlaceWrites), and a signal that would end the process at once ends it
// when the last such rewrite is whole.
//
// A signal the process was started to ignore (a shell starts the jobs of a script it runs in the
// background with SIGINT ignored, and nohup does so with SIGHUP) stays ignored: the watch does
// not take it over.
//
// One watch per process (the signal dispositions are the process's). The handlers do only what
// a signal handler may: they read the clock, set atomics and write one byte to a pipe, which a
// thread of the watch reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qz {

// Any thread: waits until no file is being rewritten in place (InPlaceWrite.h), naming those it
// waits for in the log. The watch calls it before it ends the process, and the program before
// its end: a signal never cuts such a write, only a kill can.
void FinishInPlaceWrites();

class TInterruptWatch {
  public:
    struct TOptions {
        // How long the main thread has to notice the signal before running scripts are
        // terminated.
        std::chrono::milliseconds notice{200};
        // How long the main thread has, from the signal, to end its run; past it the watch
        // reports and ends the process.
        std::chrono::milliseconds grace{10000};
        // How long after the first signal a later one still comes together with it, as part of
        // the same request; a SIGINT after it is a deliberate second one.
        std::chrono::milliseconds together{1000};
        // Terminates running scripts; null: every script engine of the process.
        std::function<void()> stopScripts;
        // Wakes the main thread; null: an empty call queued to it.
        std::function<void()> wake;
        // Called on the watch's thread as soon as the first signal is taken, before the run is
        // asked to stop, and before the watch ends the process for a signal after the run; null:
        // nothing. The program stops waiting for the console there.
        std::function<void()> signalled;
        // Ends the process with the code; null: _exit.
        std::function<void(int code)> exit;
        // Sends the log-out that the run did not get to send, within the limit it is given;
        // null: none. The watch calls it whenever it ends the process itself (overdue or forced,
        // settled or not), after its report and before the exit, so that the server does not keep
        // the session of a process that is gone.
        std::function<void(std::chrono::milliseconds limit)> logOut;
        // The limit given to `logOut`: a server that does not answer must not hold the end.
        std::chrono::milliseconds logOutLimit{2000};
    };

    // Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT, except for a signal that is
    // ignored, and starts the watch's thread. Raises std::logic_error when a watch exists already,
    // std::system_error when the pipe or the handlers cannot be made.
    explicit TInterruptWatch(TOptions options);
    TInterruptWatch() : TInterruptWatch(TOptions{}) {}
    // Gives the signals their earlier dispositions back and stops the thread. A program that
    // must end with its settled code whatever signal comes ends without destroying its watch.
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    // Main thread. From Arm to Disarm the first signal belongs to the run; outside, a signal
    // ends the process at once. Disarm also drops the overdue report. Once the watch has begun
    // to end the process, Disarm waits until it has (its report, its log-out and its exit), so
    // that the main thread, coming back meanwhile, cannot end the process first and cut that
    // short.
    void Arm();
    void Disarm();

    // Any thread: the first signal received while armed (SIGINT, SIGTERM, SIGHUP or SIGQUIT), or
    // 0.
    int Signal() const;
    bool Interrupted() const { return Signal() != 0; }
    // Any thread: whether a deliberate second signal asked to end the run at once.
    bool Forced() const;
    // Main thread, at a point where no script runs: the run has seen the signal and ends, so
    // scripts need not be terminated.
    void Noticed();

    // Main thread: the run's outcome is decided (its result is written, or the run has ended)
    // and `code` is its exit code. While armed, a first signal from then on still ends the rest
    // of the run (the log-out) within the grace, but when the watch has to end the process it
    // does so with `code` and without the overdue report. Any signal that would end the process,
    // armed or not, ends it with `code` rather than by the signal (once disarmed, through
    // `signalled` and `exit` on the watch's thread). Arm forgets it.
    //
    // `write`, when given, writes the files that tell the outcome; it runs first, under the
    // watch's lock, so that the watch, when it ends the process (overdue or forced), neither
    // ends it in the middle of the write nor reports the run as interrupted beside a result.
    // Returns false, without writing or settling, once the watch has begun to end the process
    // (its report then stands for the run). An exception of `write` leaves the outcome
    // unsettled and passes on.
    bool Settle(int code, const std::function<void()>& write = nullptr);

    // What the watch does, on its own thread, when it ends the run (the grace has run out, or a
    // deliberate second signal came) and no outcome is settled, before it ends the process with
    // the exit code; it gets the first signal. Null clears it. The program sets it while the
    // objects it reaches live and clears it before they go (the call returns only once a report
    // under way has finished).
    void SetOverdueReport(std::function<void(int signal)> report);
    // The same for a run whose outcome is settled: what the watch does before it ends the
    // process with the settled code (the log-out under way is cut short), which changes neither
    // the code nor the files but goes into the log.
    void SetCutShortReport(std::function<void(int signal)> report);

    // The exit code of a run ended by `signal`: 128 + its number.
    static int ExitCode(int signal) { return 128 + signal; }

  private:
    enum class TWait { Done, Forced, Stopping, TimedOut };

    void Run();
    // Handles the first signal until the run ends; false when the watch stops or has ended the
    // process.
    bool EndRun(int signal);
    // Waits until `done` holds (asked under lock_), a deliberate second signal came, the watch
    // stops or `deadline` passes.
    TWait WaitUntil(std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& done);
    // Wakes the watch's thread to look at the state again.
    void Poke();

    TOptions options_;
    int pipe_[2] = {-1, -1};
    std::mutex lock_;
    bool noticed_ = false;   // guarded by lock_
    bool armed_ = false;     // guarded by lock_
    bool stopping_ = false;  // guarded by lock_
    bool ending_ = false;    // guarded by lock_; the watch has begun to end the process
    bool ended_ = false;     // guarded by lock_; its call of `exit` returned (a test's exit)
    std::condition_variable endedChanged_;
    int settled_ = -1;  // guarded by lock_; the settled exit code, -1: none
    std::mutex reportLock_;
    std::function<void(int)> report_;    // guarded by reportLock_
    std::function<void(int)> cutShort_;  // guarded by reportLock_
    std::thread thread_;
};

}  // namespace qz
