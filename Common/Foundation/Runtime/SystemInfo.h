// The machine's network adapter (MAC) addresses, which the connection handshake sends to the
// server to tell machines apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

enum class TAdapterKind { Other, Wireless, Ethernet };

// One network interface as the system lists it.
struct TNetworkAdapter {
    int index = 0;  // the system's interface index
    TAdapterKind kind = TAdapterKind::Other;
    std::vector<std::uint8_t> address;  // hardware address; MAC addresses have six bytes
};

// Six bytes as "00-1A-2B-3C-4D-5E" (upper-case hexadecimal).
String FormatMACAddress(const std::uint8_t* bytes);

// The address texts of the adapters in interface-index order: every wireless adapter first, then
// every Ethernet adapter; adapters of other kinds, with fewer than six address bytes or with the
// first six all zero are passed over, and an address already listed is not listed again.
std::vector<String> SelectMACAddresses(std::vector<TNetworkAdapter> adapters);

// The interfaces under a sysfs network class folder ("/sys/class/net"): index from "ifindex",
// kind from "type" (1: Ethernet hardware) and a "wireless" or "phy80211" entry, address from
// "address". Unreadable entries are skipped.
std::vector<TNetworkAdapter> ReadAdaptersFromSysfs(const std::string& classNetFolder);

// The interfaces from getifaddrs (packet addresses), with the wireless kind taken from sysfs;
// falls back to sysfs alone when getifaddrs fails. Empty when neither can be read.
std::vector<TNetworkAdapter> ReadNetworkAdapters();

// SelectMACAddresses of ReadNetworkAdapters: empty when the interfaces cannot be read.
std::vector<String> GetMACAddresses();

}  // namespace qz
