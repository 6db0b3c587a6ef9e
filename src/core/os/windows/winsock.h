// What the Windows socket and peer-owner files share: Winsock started once, and the sockets kept as
// descriptors (Fd holds a SOCKET's value, which fits in 32 bits as every handle's does and is
// sign-extended back).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

namespace kestrow::sys::detail {

// Starts Winsock 2.2 for the process the first time it is called; every later call returns at once.
// False when it could not be started (every socket call then fails with WSANOTINITIALISED).
bool startWinsock();

// The SOCKET a descriptor holds, and the descriptor of a SOCKET.
inline SOCKET socketOf(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }
inline int descriptorOf(SOCKET socket) { return static_cast<int>(static_cast<std::intptr_t>(socket)); }

}  // namespace kestrow::sys::detail
