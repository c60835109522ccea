/*
 * Collects interface data from one of two sources and turns it into address texts.
 * ReadLocalAddresses walks the getifaddrs list through LocalAddressesOf and falls back to the
 * sysfs files when that list cannot be had. Both routes fill TNetworkAdapter records, classified
 * by the same KindOf, and SelectMACAddresses alone decides which are kept and in what order. No
 * state is kept between calls, so each call reads the system afresh.
 */
#include "Common/Foundation/Runtime/SystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Common/Foundation/Core/Format.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// The error_code overloads keep exists from throwing on a file system error; an entry that cannot
// be checked counts as absent, so the adapter is taken as not wireless.
bool IsWirelessName(const std::string& classNetFolder, const std::string& name) {
    std::error_code ec;
    const fs::path dir = fs::path(classNetFolder) / name;
    return fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
}

// The hardware type is tested first, so a wireless interface that reports another type is Other
// and SelectMACAddresses drops it.
TAdapterKind KindOf(unsigned hardwareType, bool wireless) {
    if (hardwareType != ARPHRD_ETHER) return TAdapterKind::Other;
    return wireless ? TAdapterKind::Wireless : TAdapterKind::Ethernet;
}

// False when the file cannot be opened or is empty. A blank first line still succeeds with an
// empty text, which the parsing in ReadAdaptersFromSysfs then turns down.
bool ReadFirstLine(const fs::path& file, std::string& line) {
    std::ifstream in(file);
    return static_cast<bool>(std::getline(in, line));
}

// "aa:bb:cc:dd:ee:ff" into bytes; false on anything else.
bool ParseHardwareAddress(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (pos + 2 > text.size()) return false;
        unsigned v = 0;
        // Two digits build one byte, high half first: "1a" gives 1, then 1 * 16 + 10 = 26.
        for (int i = 0; i < 2; ++i) {
            const char c = text[pos + i];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                v |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                v |= c - 'A' + 10;
            } else {
                return false;
            }
        }
        out.push_back(static_cast<std::uint8_t>(v));
        pos += 2;
        if (pos < text.size() && text[pos++] != ':') return false;
    }
    return !out.empty();
}

}  // namespace

String FormatMACAddress(const std::uint8_t* b) {
    return Format("%.2x-%.2x-%.2x-%.2x-%.2x-%.2x",
                  {unsigned(b[0]), unsigned(b[1]), unsigned(b[2]), unsigned(b[3]), unsigned(b[4]),
                   unsigned(b[5])});
}

std::vector<String> SelectMACAddresses(std::vector<TNetworkAdapter> adapters) {
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<String> out;
    // One pass per kind over the sorted list puts wireless first whatever its index: Ethernet at 2
    // and wireless at 3 come out as 3, 2.
    for (const TAdapterKind kind : {TAdapterKind::Wireless, TAdapterKind::Ethernet}) {
        for (const auto& a : adapters) {
            if (a.kind != kind || a.address.size() < 6) continue;
            if (std::all_of(a.address.begin(), a.address.begin() + 6,
                            [](std::uint8_t v) { return v == 0; })) {
                continue;
            }
            // Only the first six bytes make the text, so longer addresses that agree in them count
            // as duplicates.
            String text = FormatMACAddress(a.address.data());
            if (std::find(out.begin(), out.end(), text) == out.end())
                out.push_back(std::move(text));
        }
    }
    return out;
}

std::vector<TNetworkAdapter> ReadAdaptersFromSysfs(const std::string& classNetFolder) {
    std::vector<TNetworkAdapter> out;
    std::error_code ec;
    // With the error_code forms a missing or unreadable folder ends the loop instead of throwing,
    // and the adapters found so far are returned.
    for (fs::directory_iterator it(classNetFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string index, type, address;
        if (!ReadFirstLine(it->path() / "ifindex", index) ||
            !ReadFirstLine(it->path() / "type", type) ||
            !ReadFirstLine(it->path() / "address", address)) {
            continue;
        }
        TNetworkAdapter a;
        // stoi and stoul throw on text that is no number or out of range; caught here, that costs
        // one entry and not the whole listing.
        try {
            a.index = std::stoi(index);
            a.kind = KindOf(static_cast<unsigned>(std::stoul(type)),
                            IsWirelessName(classNetFolder, name));
        } catch (const std::exception&) {
            continue;
        }
        if (!ParseHardwareAddress(address, a.address)) continue;
        out.push_back(std::move(a));
    }
    return out;
}

TLocalAddresses LocalAddressesOf(const ifaddrs* list, const std::string& classNetFolder) {
    TLocalAddresses out;
    std::vector<TNetworkAdapter> adapters;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is checked before
        // its family is read.
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            TNetworkAdapter a;
            a.index = ll->sll_ifindex;
            a.kind = KindOf(ll->sll_hatype, IsWirelessName(classNetFolder, i->ifa_name));
            // sll_addr has room for 8 bytes, while sll_halen may state a longer hardware address;
            // the limit keeps the copy inside the array.
            a.address.assign(ll->sll_addr, ll->sll_addr + std::min<std::size_t>(ll->sll_halen, 8));
            adapters.push_back(std::move(a));
        } else if (i->ifa_addr->sa_family == AF_INET && !(i->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            // Overwritten by each match, so the last one in list order remains.
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                out.lastIPv4Address = Utf8ToString(text);
        }
    }
    out.macAddresses = SelectMACAddresses(std::move(adapters));
    return out;
}

TLocalAddresses ReadLocalAddresses() {
    static const char* const kClassNet = "/sys/class/net";
    try {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            TLocalAddresses out;
            out.macAddresses = SelectMACAddresses(ReadAdaptersFromSysfs(kClassNet));
            return out;
        }
        // Frees the list on every way out, also when LocalAddressesOf throws.
        std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
        return LocalAddressesOf(list, kClassNet);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<String> GetMACAddresses() {
    return ReadLocalAddresses().macAddresses;
}

}  // namespace qz
