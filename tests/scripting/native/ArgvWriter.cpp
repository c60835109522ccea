// Writes its arguments (without the program name) to the file named by QZ_ARGV_OUT, one per
// line as JSON strings, so the script tests can see exactly what a started program received.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("QZ_ARGV_OUT");
    if (!out) return 2;
    std::string json = "[";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) json += ",";
        json += "\"";
        for (const char* p = argv[i]; *p; ++p) {
            if (*p == '"' || *p == '\\') json += '\\';
            json += *p;
        }
        json += "\"";
    }
    json += "]";
    const std::string temporary = std::string(out) + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return 3;
    std::fputs(json.c_str(), f);
    std::fclose(f);
    // Appears whole, so the test never reads half of it.
    return std::rename(temporary.c_str(), out) == 0 ? 0 : 4;
}
