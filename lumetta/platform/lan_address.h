#pragma once
// The address a phone on the same network reaches this computer by.
#include <string>

namespace lumetta::platform {

// The IPv4 address that the host name resolves to. Many systems map their own name to a
// loopback address (Debian writes 127.0.1.1 into /etc/hosts), which no phone can use: then
// the address of the interface that the system routes outward from, then that of any
// running interface. "127.0.0.1" when this computer has no other.
std::string lan_ipv4_address();

}  // namespace lumetta::platform
