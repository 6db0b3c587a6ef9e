// What the Windows socket and peer-owner files share: Winsock started once, the sockets kept as
// descriptors (Fd holds a SOCKET's value, which fits in 32 bits as every handle's does and is
// sign-extended back), and the failure of a Winsock call in the agent's terms.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::sys::detail {

// Starts Winsock 2.2 for the process the first time it is called; every later call returns at once.
// False when it could not be started (every socket call then fails with WSANOTINITIALISED).
bool startWinsock();

// The SOCKET a descriptor holds, and the descriptor of a SOCKET.
inline SOCKET socketOf(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }
inline int descriptorOf(SOCKET socket) { return static_cast<int>(static_cast<std::intptr_t>(socket)); }

// "op where: reason" for the Winsock error `error`: a kind's Linux text where the code stands for
// one of the kinds, else the system's own text.
Error socketError(std::string_view op, std::string_view where, int error);

}  // namespace kestrow::sys::detail
