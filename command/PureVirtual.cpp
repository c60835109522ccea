// The program's own handler for a call through an empty slot of a table of virtual functions
// (a pure virtual function called during construction or destruction), ending the process as the
// C++ run-time's handler does: the message on standard error, then std::terminate.
//
// Defined in the program so that the linker binds the thousands of pure virtual slots in the
// program's tables at link time; taken from the C++ run-time, each slot is a symbol the dynamic
// loader looks up over every loaded library at start.
#include <unistd.h>

#include <cxxabi.h>

#include <exception>

extern "C" void __cxa_pure_virtual() {
    static const char kMessage[] = "pure virtual method called\n";
    // Written at once and without the stream library: the process may be in any state here.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::terminate();
}
