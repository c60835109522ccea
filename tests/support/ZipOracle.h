// An independent reader of ZIP archives for the archive tests: Python's zipfile module, which
// carries its own implementation of the format and of the traditional PKWARE decryption.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

namespace qz::testing {

// Every entry of the archive as Python reads it, one line each:
//   name flag-bits method compressed-size crc32 data-as-hex
// (numbers in decimal). An archive or entry Python rejects gives "ERROR <exception>". One
// listing per password, all from one interpreter (a start per listing can take seconds on a
// busy machine); every listing is "ERROR python3" when the interpreter fails.
inline std::vector<std::string> PythonZipListings(const std::string& archive,
                                                  const std::vector<std::string>& passwords) {
    const std::string script =
        "import sys, zipfile\n"
        "for password in sys.argv[2:]:\n"
        "    try:\n"
        "        z = zipfile.ZipFile(sys.argv[1])\n"
        "        pwd = password.encode('cp1252') or None\n"
        "        for i in z.infolist():\n"
        "            data = z.read(i, pwd=pwd)\n"
        "            print(i.filename, i.flag_bits, i.compress_type, i.compress_size, i.CRC, "
        "data.hex())\n"
        "    except Exception as e:\n"
        "        print('ERROR', type(e).__name__)\n"
        "    print('\\f')\n";
    std::string cmd = "python3 -S -c \"" + script + "\" '" + archive + "'";
    for (const std::string& password : passwords) cmd += " '" + password + "'";
    std::string out;
    const std::vector<std::string> failed(passwords.size(), "ERROR python3");
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (pclose(p) != 0) return failed;
    } else {
        return std::vector<std::string>(passwords.size(), "ERROR popen");
    }
    // Each listing ends with a line holding a form feed alone.
    std::vector<std::string> listings;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find("\f\n", at)) != std::string::npos; at = end + 2)
        listings.push_back(out.substr(at, end - at));
    return listings.size() == passwords.size() ? listings : failed;
}

inline std::string PythonZipListing(const std::string& archive, const std::string& password = "") {
    return PythonZipListings(archive, {password}).front();
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace qz::testing
