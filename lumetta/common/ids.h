#pragma once
#include <string>

namespace lumetta {

// 32 lowercase hex digits of a random version 4 UUID.
std::string new_id();
// 12 bytes from the system's secure random source, URL-safe Base64 without padding: 16 characters.
std::string secure_token();

}  // namespace lumetta
