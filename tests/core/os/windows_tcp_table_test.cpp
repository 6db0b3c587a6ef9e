// The Windows peer check on tables laid out by the test's own copy of the documented rows
// (iprtrmib.h: MIB_TCPROW_OWNER_PID, MIB_TCP6ROW_OWNER_PID): the client's row is found by both
// ends, with the port read from network order in the low 16 bits whatever the high ones hold; rows
// without a socket or a process name nobody, and a count beyond the bytes is read within them. The
// owner's SID decides: the agent's own or LocalSystem's is served, another or none is closed.
#include "core/os/windows_tcp_table.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrow::sys::rules {
namespace {

// The documented rows, DWORD fields and byte arrays only.
struct TcpRowOwnerPid {
  std::uint32_t dwState;
  std::uint32_t dwLocalAddr;
  std::uint32_t dwLocalPort;
  std::uint32_t dwRemoteAddr;
  std::uint32_t dwRemotePort;
  std::uint32_t dwOwningPid;
};
static_assert(sizeof(TcpRowOwnerPid) == 24);

struct Tcp6RowOwnerPid {
  std::uint8_t ucLocalAddr[16];
  std::uint32_t dwLocalScopeId;
  std::uint32_t dwLocalPort;
  std::uint8_t ucRemoteAddr[16];
  std::uint32_t dwRemoteScopeId;
  std::uint32_t dwRemotePort;
  std::uint32_t dwState;
  std::uint32_t dwOwningPid;
};
static_assert(sizeof(Tcp6RowOwnerPid) == 56);

constexpr std::uint32_t listen = 2, established = 5, closeWait = 8, timeWait = 11;

// A DWORD whose bytes in memory are `port` in network order, then `junk` (which Windows leaves
// uninitialised).
std::uint32_t portField(std::uint16_t port, std::uint16_t junk = 0xBEEF) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                 static_cast<std::uint8_t>(junk), static_cast<std::uint8_t>(junk >> 8)};
  std::uint32_t field;
  std::memcpy(&field, bytes, 4);
  return field;
}

// A DWORD address as in_addr's s_addr holds it: the bytes in network order.
std::uint32_t addressField(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t field;
  std::memcpy(&field, bytes, 4);
  return field;
}

// The table: the DWORD row count (`count`, or the number of rows), then the rows.
template <typename Row>
std::vector<char> table(const std::vector<Row>& rows, std::optional<std::uint32_t> count = std::nullopt) {
  std::uint32_t entries = count.value_or(static_cast<std::uint32_t>(rows.size()));
  std::vector<char> bytes(4 + rows.size() * sizeof(Row));
  std::memcpy(bytes.data(), &entries, 4);
  if (!rows.empty()) std::memcpy(bytes.data() + 4, rows.data(), rows.size() * sizeof(Row));
  return bytes;
}

const std::uint32_t loopback = addressField(127, 0, 0, 1);
const Ipv4End agentEnd{{127, 0, 0, 1}, 47600};
const Ipv4End clientEnd{{127, 0, 0, 1}, 54321};

TcpRowOwnerPid row4(std::uint32_t state, std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t remoteAddr,
                    std::uint16_t remotePort, std::uint32_t pid) {
  return {state, localAddr, portField(localPort), remoteAddr, portField(remotePort), pid};
}

TEST(WindowsTcpTable, FindsTheClientsRowByBothEnds) {
  std::vector<TcpRowOwnerPid> rows{
      row4(listen, loopback, 47600, 0, 0, 100),                           // the agent's listener
      row4(established, loopback, 47600, loopback, 54321, 100),           // the agent's accepted end
      row4(established, loopback, 54321, addressField(127, 0, 0, 2), 47600, 300),  // other remote address
      row4(established, addressField(127, 0, 0, 2), 54321, loopback, 47600, 301),  // other local address
      row4(established, loopback, 54322, loopback, 47600, 302),           // other local port
      row4(established, loopback, 54321, loopback, 47601, 303),           // other remote port
      row4(established, loopback, 54321, loopback, 47600, 200),           // the client
  };
  EXPECT_EQ(owningProcessInTcpTable(table(rows), clientEnd, agentEnd), 200u);
  // The same table asked for the agent's own end gives the agent.
  EXPECT_EQ(owningProcessInTcpTable(table(rows), agentEnd, clientEnd), 100u);
}

TEST(WindowsTcpTable, PortsAreReadInNetworkOrder) {
  // 54321 is 0xD431; written in the machine's order instead, the row is another port's.
  TcpRowOwnerPid hostOrder = row4(established, loopback, 0, loopback, 47600, 200);
  hostOrder.dwLocalPort = 54321;
  EXPECT_EQ(owningProcessInTcpTable(table(std::vector{hostOrder}), clientEnd, agentEnd), std::nullopt);
  TcpRowOwnerPid swapped = row4(established, loopback, 0x31D4, loopback, 47600, 200);
  EXPECT_EQ(owningProcessInTcpTable(table(std::vector{swapped}), Ipv4End{{127, 0, 0, 1}, 0x31D4}, agentEnd), 200u);
}

TEST(WindowsTcpTable, RowsWithoutSocketOrProcessNameNobody) {
  const TcpRowOwnerPid client = row4(established, loopback, 54321, loopback, 47600, 200);
  struct Case {
    std::vector<TcpRowOwnerPid> rows;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {{row4(timeWait, loopback, 54321, loopback, 47600, 200)}, std::nullopt},
      {{row4(1, loopback, 54321, loopback, 47600, 200)}, std::nullopt},   // closed
      {{row4(12, loopback, 54321, loopback, 47600, 200)}, std::nullopt},  // delete TCB
      {{row4(established, loopback, 54321, loopback, 47600, 0)}, std::nullopt},  // as under Wine
      {{row4(timeWait, loopback, 54321, loopback, 47600, 0), client}, 200u},
      {{row4(established, loopback, 54321, loopback, 47600, 0), client}, 200u},
      {{row4(closeWait, loopback, 54321, loopback, 47600, 201)}, 201u},   // the client has closed, its socket stays
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owningProcessInTcpTable(table(c.rows), clientEnd, agentEnd), c.owner);
}

TEST(WindowsTcpTable, ReadsWithinTheBytesWhateverTheCount) {
  const TcpRowOwnerPid other = row4(established, loopback, 1000, loopback, 47600, 300);
  const TcpRowOwnerPid client = row4(established, loopback, 54321, loopback, 47600, 200);
  // A count beyond the rows: the rows there are read, and nothing past them.
  EXPECT_EQ(owningProcessInTcpTable(table(std::vector{other, client}, 1000000), clientEnd, agentEnd), 200u);
  EXPECT_EQ(owningProcessInTcpTable(table(std::vector{other}, 0xFFFFFFFF), clientEnd, agentEnd), std::nullopt);
  // A count below the rows: a row beyond it is not in the table.
  EXPECT_EQ(owningProcessInTcpTable(table(std::vector{other, client}, 1), clientEnd, agentEnd), std::nullopt);
  // A row cut short is not read.
  std::vector<char> cut = table(std::vector{client});
  cut.pop_back();
  EXPECT_EQ(owningProcessInTcpTable(cut, clientEnd, agentEnd), std::nullopt);
  EXPECT_EQ(owningProcessInTcpTable(std::span<const char>(cut.data(), 3), clientEnd, agentEnd), std::nullopt);
}

Tcp6RowOwnerPid row6(const Ipv6End& local, const Ipv6End& remote, std::uint32_t state, std::uint32_t pid) {
  Tcp6RowOwnerPid row{};
  std::memcpy(row.ucLocalAddr, local.address.data(), 16);
  row.dwLocalScopeId = local.scopeId;
  row.dwLocalPort = portField(local.port);
  std::memcpy(row.ucRemoteAddr, remote.address.data(), 16);
  row.dwRemoteScopeId = remote.scopeId;
  row.dwRemotePort = portField(remote.port);
  row.dwState = state;
  row.dwOwningPid = pid;
  return row;
}

TEST(WindowsTcpTable, FindsTheClientsRowInTheIpv6Table) {
  const std::array<std::uint8_t, 16> v6loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> linkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Ipv6End agent{v6loopback, 0, 47600};
  const Ipv6End client{v6loopback, 0, 54321};
  std::vector<Tcp6RowOwnerPid> rows{
      row6(Ipv6End{v6loopback, 0, 47600}, Ipv6End{}, listen, 100),
      row6(agent, client, established, 100),
      row6(Ipv6End{v6loopback, 7, 54321}, agent, established, 300),  // another scope
      row6(Ipv6End{linkLocal, 0, 54321}, agent, established, 301),
      row6(client, Ipv6End{v6loopback, 0, 47601}, established, 302),
      row6(client, agent, timeWait, 303),
      row6(client, agent, established, 200),
  };
  EXPECT_EQ(owningProcessInTcp6Table(table(rows), client, agent), 200u);
  EXPECT_EQ(owningProcessInTcp6Table(table(rows, 6), client, agent), std::nullopt);
}

// S-1-5-21-1004336348-1177238915-682003330-1000, laid out as a binary SID.
const std::vector<std::uint8_t> anaSid{1, 5, 0, 0, 0, 0, 0, 5,        21, 0, 0, 0,
                                       0xDC, 0xF4, 0xDC, 0x3B,        0x83, 0x3D, 0x2B, 0x46,
                                       0x82, 0x8B, 0xA6, 0x28,        0xE8, 0x03, 0, 0};

TEST(WindowsSid, WritesTheStringForm) {
  EXPECT_EQ(sidText(anaSid), "S-1-5-21-1004336348-1177238915-682003330-1000");
  EXPECT_EQ(sidText(std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "S-1-5-18");
  // Wine's own user.
  EXPECT_EQ(sidText(std::vector<std::uint8_t>{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0xE8, 3, 0, 0}),
            "S-1-5-21-0-0-0-1000");
  EXPECT_EQ(sidText(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}), "S-1-1");
  EXPECT_EQ(sidText(std::vector<std::uint8_t>{1, 1, 0x12, 0x34, 0, 0, 0, 0, 7, 0, 0, 0}), "S-1-0x123400000000-7");
}

TEST(WindowsSid, LengthOnlyOfAWholeValidSid) {
  EXPECT_EQ(sidLength(anaSid), 28u);
  std::vector<std::uint8_t> longer = anaSid;
  longer.resize(44, 0xAA);  // a TOKEN_USER buffer holds more after the SID
  EXPECT_EQ(sidLength(longer), 28u);
  std::vector<std::uint8_t> revision2 = anaSid;
  revision2[0] = 2;
  std::vector<std::uint8_t> sixteenParts(8 + 64, 0);
  sixteenParts[0] = 1;
  sixteenParts[1] = 16;
  for (const auto& bad : {std::vector<std::uint8_t>(anaSid.begin(), anaSid.end() - 1), revision2, sixteenParts,
                          std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0}}) {
    EXPECT_EQ(sidLength(bad), std::nullopt);
    EXPECT_EQ(sidText(bad), "");
  }
}

TEST(WindowsPeerOwner, ServesOnlyTheAgentsAccountAndTheSystem) {
  std::vector<std::uint8_t> withTail = anaSid;
  withTail.insert(withTail.end(), {9, 9, 9, 9});
  std::vector<std::uint8_t> bob = anaSid;
  bob[24] = 0xE9;  // RID 1001
  std::vector<std::uint8_t> shorter = anaSid;
  shorter[1] = 4;  // the same first parts, one fewer
  shorter.resize(24);
  const std::vector<std::uint8_t> system{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const std::vector<std::uint8_t> malformed{2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  struct Case {
    std::optional<std::vector<std::uint8_t>> ownerSid;
    TableOwner owner;
  } cases[] = {
      {anaSid, TableOwner::own},  {withTail, TableOwner::own},   {system, TableOwner::own},
      {bob, TableOwner::other},   {shorter, TableOwner::other},  {malformed, TableOwner::other},
      {std::nullopt, TableOwner::unknown},  // the process could not be opened, or has ended
  };
  for (const auto& c : cases) {
    auto sidOf = [&](std::uint32_t pid) {
      EXPECT_EQ(pid, 200u);
      return c.ownerSid;
    };
    EXPECT_EQ(peerOwner(200u, sidOf, anaSid), c.owner);
  }
}

TEST(WindowsPeerOwner, NoProcessIsUnknownWithoutAskingForOne) {
  int asked = 0;
  auto sidOf = [&](std::uint32_t) -> std::optional<std::vector<std::uint8_t>> {
    ++asked;
    return anaSid;
  };
  EXPECT_EQ(peerOwner(std::nullopt, sidOf, anaSid), TableOwner::unknown);
  EXPECT_EQ(peerOwner(0u, sidOf, anaSid), TableOwner::unknown);
  EXPECT_EQ(asked, 0);
  // An agent whose own SID could not be read serves nobody but the system.
  EXPECT_EQ(peerOwner(200u, sidOf, std::vector<std::uint8_t>{}), TableOwner::other);
}

}  // namespace
}  // namespace kestrow::sys::rules
