// The command line of the program, as CommandLine.md describes it: which switches ask for the
// usage text, the values of the known switches, the host value split into host and port, the
// test of a well-formed login token, and the usage text itself.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// The port of a host value without one (or with one that is not a number).
inline constexpr std::int32_t kDefaultServerPort = 8090;

// The switch values the program reads. Every switch also reaches the launcher application as
// an argument, read separately by the foundation's switch reader.
struct TProgramSwitches {
    bool debug = false;       // -debug
    bool pauseDebug = false;  // -pausedebug
    String host;              // -host value: HOST or HOST:PORT
    String user;              // -user
    String password;          // -password
    bool loginTokenGiven = false;
    String loginToken;  // -logintoken
    String app;         // -app: the application's full name, for the launcher
    String out;         // -out: the result file, or empty
};

// Whether the usage text is asked for: -help, -h or -? (ignoring case) anywhere, or exactly one
// parameter of any kind.
bool UsageAsked(const std::vector<String>& params);

// Reads the switch values. Only "-" starts a switch and names compare ignoring case; the first
// parameter that matches a switch wins. -host, -user, -password, -logintoken and -app must be
// the whole parameter and take the next parameter, whatever it begins with (empty when last).
// -out matches any parameter beginning with "-out": with a tail the value is the tail without a
// ":" right after the name, without one the next parameter unless that begins with "-".
TProgramSwitches ReadProgramSwitches(const std::vector<String>& params);

// A path is absolute when it begins with "/".
bool IsAbsolutePath(const String& path);

// Splits a -host value at every ":": one part gives the host and port 8090, two parts the host
// and the port read as a decimal number (8090 when it is not one); an empty value gives an
// empty host. False for two or more ":" (the host and port are then left alone).
// `portFellBack`, when given, tells whether a port was given that is not a number, so that
// 8090 was taken in its place.
bool SplitHost(const String& value, String& host, std::int32_t& port, bool* portFellBack = nullptr);

// Whether a -logintoken value is a token at all: it deciphers with the password key, splits at
// "#" into exactly three parts and its third part is a time stamp. Its age does not matter.
bool IsWellFormedLoginToken(const String& token);

// The usage text, seven lines, each ended by LF.
const char* UsageText();

}  // namespace qz
