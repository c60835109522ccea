// The machine's network adapter (MAC) addresses, which the connection handshake sends to the
// server to tell machines apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"

struct ifaddrs;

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

// What one listing of the machine's interfaces tells the connection handshake.
struct TLocalAddresses {
    std::vector<String> macAddresses;  // SelectMACAddresses of the interfaces
    String lastIPv4Address;            // of the last interface that is not the loopback; "" if none
};

// The addresses in a getifaddrs list: adapters from the packet entries, with the wireless kind
// taken from the class folder (as for ReadAdaptersFromSysfs), and the IPv4 entries' addresses.
TLocalAddresses LocalAddressesOf(const ifaddrs* list, const std::string& classNetFolder);

// The interfaces listed once (getifaddrs); where they cannot be listed, the adapters from sysfs
// alone and no IPv4 address. Never raises: empty members when nothing can be read.
TLocalAddresses ReadLocalAddresses();

// ReadLocalAddresses().macAddresses.
std::vector<String> GetMACAddresses();

}  // namespace qz
