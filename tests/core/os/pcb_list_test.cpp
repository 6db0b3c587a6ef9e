// The owner lookup in macOS's TCP socket list, fed lists laid out by the test's own copy of the
// kernel's exported records: the owner of the one socket asked for is found among other sockets and
// records, the administrator's (0) included, while an empty socket record and IPv6 records are never
// taken for an owner, and malformed lists are read within their bounds. The list is read whole even when it grows between the size query and the read.
#include "core/os/pcb_list.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ipv4_ends.h"

namespace kestrow {
namespace {

// The kernel's records as it declares them for export (bsd/netinet/in_pcb.h, bsd/sys/socketvar.h):
// inside #pragma pack(4), fixed-width fields only, so x86_64 and arm64 lay them out alike.
#pragma pack(push, 4)
struct KernelInAddr4in6 {
  std::uint32_t ia46_pad32[3];
  std::uint32_t ia46_addr4;  // struct in_addr
};
union KernelIn6Addr {
  std::uint8_t u6_addr8[16];
  std::uint16_t u6_addr16[8];
  std::uint32_t u6_addr32[4];
};
struct KernelXinpgen {
  std::uint32_t xig_len;
  std::uint32_t xig_count;
  std::uint64_t xig_gen;
  std::uint64_t xig_sogen;
};
struct KernelXinpcbN {
  std::uint32_t xi_len;
  std::uint32_t xi_kind;
  std::uint64_t xi_inpp;
  std::uint16_t inp_fport;
  std::uint16_t inp_lport;
  std::uint64_t inp_ppcb;
  std::uint64_t inp_gencnt;
  std::int32_t inp_flags;
  std::uint32_t inp_flow;
  std::uint8_t inp_vflag;
  std::uint8_t inp_ip_ttl;
  std::uint8_t inp_ip_p;
  union {
    KernelInAddr4in6 inp46_foreign;
    KernelIn6Addr inp6_foreign;
  } inp_dependfaddr;
  union {
    KernelInAddr4in6 inp46_local;
    KernelIn6Addr inp6_local;
  } inp_dependladdr;
  struct {
    std::uint8_t inp4_ip_tos;
  } inp_depend4;
  struct {
    std::uint8_t inp6_hlim;
    std::int32_t inp6_cksum;
    std::uint16_t inp6_ifindex;
    std::int16_t inp6_hops;
  } inp_depend6;
  std::uint32_t inp_flowhash;
  std::uint32_t inp_flags2;
};
// xsocket_n up to macOS 12; macOS 13 appended six fields (KernelXsocketN below), which
// the test declares around this one, since offsetof needs a type without base classes.
struct KernelXsocketNBefore13 {
  std::uint32_t xso_len;
  std::uint32_t xso_kind;
  std::uint64_t xso_so;
  std::int16_t so_type;
  std::uint32_t so_options;
  std::int16_t so_linger;
  std::int16_t so_state;
  std::uint64_t so_pcb;
  std::int32_t xso_protocol;
  std::int32_t xso_family;
  std::int16_t so_qlen;
  std::int16_t so_incqlen;
  std::int16_t so_qlimit;
  std::int16_t so_timeo;
  std::uint16_t so_error;
  std::int32_t so_pgid;
  std::uint32_t so_oobmark;
  std::uint32_t so_uid;
  std::int32_t so_last_pid;
  std::int32_t so_e_pid;
};
struct KernelXsocketN {
  KernelXsocketNBefore13 before13;  // the same fields, in the same places
  std::uint64_t so_gencnt;
  std::uint32_t so_flags;
  std::uint32_t so_flags1;
  std::int32_t so_usecount;
  std::int32_t so_retaincnt;
  std::uint32_t xso_filter_flags;
};
struct KernelXsockbufN {
  std::uint32_t xsb_len;
  std::uint32_t xsb_kind;
  std::uint32_t sb_cc;
  std::uint32_t sb_hiwat;
  std::uint32_t sb_mbcnt;
  std::uint32_t sb_mbmax;
  std::int32_t sb_lowat;
  std::int16_t sb_flags;
  std::int16_t sb_timeo;
};
#pragma pack(pop)

static_assert(sizeof(KernelXinpgen) == 24);
static_assert(offsetof(KernelXinpcbN, inp_fport) == 16);
static_assert(offsetof(KernelXinpcbN, inp_lport) == 18);
static_assert(offsetof(KernelXinpcbN, inp_vflag) == 44);
static_assert(offsetof(KernelXinpcbN, inp_dependfaddr) + offsetof(KernelInAddr4in6, ia46_addr4) == 60);
static_assert(offsetof(KernelXinpcbN, inp_dependladdr) + offsetof(KernelInAddr4in6, ia46_addr4) == 76);
static_assert(sizeof(KernelXinpcbN) == 104);
static_assert(offsetof(KernelXsocketNBefore13, xso_so) == 8);
static_assert(offsetof(KernelXsocketNBefore13, so_type) == 16);
static_assert(offsetof(KernelXsocketNBefore13, so_uid) == 64);
static_assert(offsetof(KernelXsocketNBefore13, so_last_pid) == 68);
static_assert(sizeof(KernelXsocketNBefore13) == 76);
static_assert(offsetof(KernelXsocketN, before13) + offsetof(KernelXsocketNBefore13, so_uid) == 64);
static_assert(offsetof(KernelXsocketN, so_gencnt) == 76);
static_assert(sizeof(KernelXsocketN) == 104);
static_assert(sizeof(KernelXsockbufN) == 32);

constexpr std::uint32_t xsoSocket = 0x001;
constexpr std::uint32_t xsoRcvbuf = 0x002;
constexpr std::uint32_t xsoSndbuf = 0x004;
constexpr std::uint32_t xsoStats = 0x008;
constexpr std::uint32_t xsoInpcb = 0x010;
constexpr std::uint32_t xsoTcpcb = 0x020;
constexpr std::uint8_t inpIpv4 = 0x1;
constexpr std::uint8_t inpIpv6 = 0x2;

using testing::agent;
using testing::browser;
using testing::endPoint;

// One socket's run of records as the kernel writes it. Sockets of a pair are asked for by their own
// end first, as the kernel's list stores them.
struct Socket {
  sockaddr_in local;
  sockaddr_in foreign;
  std::uint32_t uid;
  std::uint8_t vflag = inpIpv4;
  bool before13 = false;  // the socket record as macOS 10.15 to 12 write it
  // The socket record the kernel writes once the socket is gone: its length and kind, zeros after.
  bool empty = false;
};

// What the kernel writes in a live socket's record besides its owner: its scrambled kernel address
// and its type (SOCK_STREAM).
constexpr std::uint64_t liveSocketAddress = 0xA1B2C3D4E5F60718;
constexpr std::int16_t streamType = 1;

// Builds a list: the opening generation record, each record padded to 8 bytes, the closing one.
class PcbList {
 public:
  PcbList() { generation(); }

  template <typename Record>
  PcbList& record(const Record& value) {
    append(&value, sizeof value);
    return *this;
  }

  // A record of another kind, `size` bytes long, filled with a byte that matches nothing.
  PcbList& other(std::uint32_t kind, std::uint32_t size) {
    std::vector<char> raw(size, '\x7F');
    std::memcpy(raw.data(), &size, 4);
    std::memcpy(raw.data() + 4, &kind, 4);
    append(raw.data(), raw.size());
    return *this;
  }

  PcbList& socket(const Socket& s) {
    KernelXinpcbN pcb{};
    pcb.xi_len = sizeof pcb;
    pcb.xi_kind = xsoInpcb;
    pcb.inp_fport = s.foreign.sin_port;
    pcb.inp_lport = s.local.sin_port;
    pcb.inp_vflag = s.vflag;
    if (s.vflag & inpIpv4) {
      pcb.inp_dependfaddr.inp46_foreign.ia46_addr4 = s.foreign.sin_addr.s_addr;
      pcb.inp_dependladdr.inp46_local.ia46_addr4 = s.local.sin_addr.s_addr;
    } else {
      // An IPv6 socket whose addresses end in the same four bytes as the IPv4 ones asked for.
      std::memset(pcb.inp_dependfaddr.inp6_foreign.u6_addr8, 0x20, 12);
      std::memset(pcb.inp_dependladdr.inp6_local.u6_addr8, 0x20, 12);
      pcb.inp_dependfaddr.inp6_foreign.u6_addr32[3] = s.foreign.sin_addr.s_addr;
      pcb.inp_dependladdr.inp6_local.u6_addr32[3] = s.local.sin_addr.s_addr;
    }
    record(pcb);
    KernelXsocketN so{};
    so.before13.xso_len = s.before13 ? sizeof so.before13 : sizeof so;
    so.before13.xso_kind = xsoSocket;
    if (!s.empty) {
      so.before13.xso_so = liveSocketAddress;
      so.before13.so_type = streamType;
      so.before13.so_uid = s.uid;
      so.before13.so_last_pid = 4242;  // the process id that the owner was once mistaken for
      so.before13.so_e_pid = 4243;
    }
    if (s.before13) {
      record(so.before13);
    } else {
      if (!s.empty) so.so_gencnt = 99;
      record(so);
    }
    KernelXsockbufN buffer{};
    buffer.xsb_len = sizeof buffer;
    buffer.xsb_kind = xsoRcvbuf;
    record(buffer);
    buffer.xsb_kind = xsoSndbuf;
    record(buffer);
    other(xsoStats, 8 + 5 * 44);
    return other(xsoTcpcb, 221);
  }

  // The list, closed by a copy of its opening generation record.
  std::vector<char> done() const {
    const std::string list = bytes_ + bytes_.substr(0, sizeof(KernelXinpgen));
    return std::vector<char>(list.begin(), list.end());
  }

 private:
  // Appends `size` bytes, then padding up to the next multiple of 8.
  void append(const void* raw, std::size_t size) {
    bytes_.append(static_cast<const char*>(raw), size);
    bytes_.append(((bytes_.size() + 7) & ~std::size_t{7}) - bytes_.size(), '\x5A');
  }

  void generation() {
    // The count is the number of sockets; 1 and 16 are also the socket and protocol kinds.
    KernelXinpgen gen{};
    gen.xig_len = sizeof gen;
    gen.xig_count = 16;
    gen.xig_gen = 0x0000000100000001;
    gen.xig_sogen = 77;
    record(gen);
  }

  std::string bytes_;
};

std::optional<uid_t> lookUp(const std::vector<char>& list, const sockaddr_in& local = browser,
                            const sockaddr_in& foreign = agent) {
  return sys::ownerInPcbList(list, local, foreign);
}

TEST(PcbListTest, FindsTheOwnerOfTheSocketAskedForAmongOthers) {
  const sockaddr_in anyEnd = endPoint("0.0.0.0", 0);
  const sockaddr_in otherBrowser = endPoint("127.0.0.1", 50124);
  struct Case {
    const char* name;
    std::vector<Socket> sockets;
    sockaddr_in local, foreign;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"own account, among the agent's end, the listener and another account's browser",
       {{agent, browser, 501}, {agent, anyEnd, 501}, {otherBrowser, agent, 502}, {browser, agent, 501}},
       browser, agent, 501},
      {"another account's browser", {{browser, agent, 501}, {otherBrowser, agent, 502}}, otherBrowser, agent, 502},
      {"the agent's own end of the connection", {{browser, agent, 502}, {agent, browser, 501}}, agent, browser, 501},
      {"the listener, asked for by its address and 0.0.0.0:0", {{agent, browser, 501}, {agent, anyEnd, 502}},
       agent, anyEnd, 502},
      {"socket records as macOS 10.15 to 12 write them", {{agent, browser, 501, inpIpv4, true},
       {browser, agent, 503, inpIpv4, true}}, browser, agent, 503},
      {"a socket with both IPv4 and IPv6 flags", {{browser, agent, 501, inpIpv4 | inpIpv6}}, browser, agent, 501},
      {"the pair absent", {{agent, browser, 501}, {otherBrowser, agent, 502}}, browser, agent, std::nullopt},
      {"no socket behind the protocol record (an empty socket record)", {{browser, agent, 0, inpIpv4, false, true}},
       browser, agent, std::nullopt},
      {"an empty record of 10.15 to 12", {{browser, agent, 0, inpIpv4, true, true}}, browser, agent, std::nullopt},
      {"a leftover without a socket, then the live socket",
       {{browser, agent, 0, inpIpv4, false, true}, {browser, agent, 501}}, browser, agent, 501},
      {"the administrator's live socket", {{agent, browser, 501}, {browser, agent, 0}}, browser, agent, 0},
      {"the administrator's live socket as 10.15 to 12 write it", {{browser, agent, 0, inpIpv4, true}}, browser,
       agent, 0},
      {"a leftover without a socket, then the administrator's live socket",
       {{browser, agent, 0, inpIpv4, false, true}, {browser, agent, 0}}, browser, agent, 0},
      {"the administrator's listener", {{agent, anyEnd, 0}}, agent, anyEnd, 0},
      {"an IPv6 socket whose addresses end as the pair's", {{browser, agent, 502, inpIpv6}}, browser, agent,
       std::nullopt},
      {"an IPv6 socket, then the IPv4 one", {{browser, agent, 502, inpIpv6}, {browser, agent, 501}}, browser,
       agent, 501},
      {"an empty list", {}, browser, agent, std::nullopt},
  };
  for (const Case& c : cases) {
    PcbList list;
    for (const Socket& s : c.sockets) list.socket(s);
    EXPECT_EQ(lookUp(list.done(), c.local, c.foreign), c.owner) << c.name;
  }
}

TEST(PcbListTest, TakesOnlyTheSocketRecordThatFollowsTheMatchingProtocolRecord) {
  KernelXinpcbN pcb{};
  pcb.xi_len = sizeof pcb;
  pcb.xi_kind = xsoInpcb;
  pcb.inp_fport = agent.sin_port;
  pcb.inp_lport = browser.sin_port;
  pcb.inp_vflag = inpIpv4;
  pcb.inp_dependfaddr.inp46_foreign.ia46_addr4 = agent.sin_addr.s_addr;
  pcb.inp_dependladdr.inp46_local.ia46_addr4 = browser.sin_addr.s_addr;
  KernelXsocketN so{};
  so.before13.xso_len = sizeof so;
  so.before13.xso_kind = xsoSocket;
  so.before13.xso_so = liveSocketAddress;
  so.before13.so_type = streamType;
  so.before13.so_uid = 502;
  KernelXinpcbN unrelated = pcb;
  unrelated.inp_lport = htons(1);

  // A matching protocol record whose socket record is missing: the next socket's owner is not its.
  EXPECT_EQ(lookUp(PcbList().record(pcb).record(unrelated).record(so).done()), std::nullopt);
  // Records of other kinds between them do not break the run.
  EXPECT_EQ(lookUp(PcbList().record(pcb).other(xsoTcpcb, 36).other(0x400, 9).record(so).done()), 502u);
  // A socket record too short to hold an owner is not read past its end.
  KernelXsocketN shortSocket = so;
  shortSocket.before13.xso_len = 64;
  EXPECT_EQ(lookUp(PcbList().record(pcb).record(shortSocket).done()), std::nullopt);
  // Nor a protocol record too short to hold the local address.
  KernelXinpcbN shortPcb = pcb;
  shortPcb.xi_len = 76;
  EXPECT_EQ(lookUp(PcbList().record(shortPcb).record(so).done()), std::nullopt);

  // The administrator's socket names account 0 only in a record that holds a socket: its kernel
  // address and its type both set.
  KernelXsocketN administrators = so;
  administrators.before13.so_uid = 0;
  EXPECT_EQ(lookUp(PcbList().record(pcb).record(administrators).done()), 0u);
  KernelXsocketN noAddress = administrators;
  noAddress.before13.xso_so = 0;
  EXPECT_EQ(lookUp(PcbList().record(pcb).record(noAddress).done()), std::nullopt);
  KernelXsocketN noType = administrators;
  noType.before13.so_type = 0;
  EXPECT_EQ(lookUp(PcbList().record(pcb).record(noType).done()), std::nullopt);
}

// Copies `bytes` to the very end of a readable page followed by one that cannot be read, so that
// reading past the end faults at once.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<char>& bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = ((bytes.size() + page - 1) / page + 1) * page;
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(mapped);
    ::mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    count_ = bytes.size();
  }
  ~GuardedBytes() { ::munmap(base_, size_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  std::span<const char> span() const { return {data_, count_}; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t count_ = 0;
};

TEST(PcbListTest, MalformedListsAreReadWithinTheirBoundsAndNameNoOwner) {
  PcbList builder;
  builder.socket({agent, browser, 501}).socket({browser, agent, 502});
  const std::vector<char> whole = builder.done();
  ASSERT_EQ(lookUp(whole), 502u);

  // Every shorter list: the closing generation record is then missing or misplaced.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    GuardedBytes cut(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(sys::ownerInPcbList(cut.span(), browser, agent), std::nullopt) << size;
  }

  // Lengths that point past the end, that are zero, or that overflow when rounded up.
  const std::size_t firstRecord = sizeof(KernelXinpgen);
  for (std::uint32_t length : {0u, 7u, 0xFFFFFFF8u, 0xFFFFFFFFu, static_cast<std::uint32_t>(whole.size())}) {
    std::vector<char> bad = whole;
    std::memcpy(bad.data() + firstRecord, &length, 4);
    GuardedBytes guarded(bad);
    EXPECT_EQ(sys::ownerInPcbList(guarded.span(), browser, agent), std::nullopt) << length;
  }
  for (std::uint32_t opening : {0u, 3u, 0xFFFFFFFFu, static_cast<std::uint32_t>(whole.size() / 2 + 1)}) {
    std::vector<char> bad = whole;
    std::memcpy(bad.data(), &opening, 4);
    GuardedBytes guarded(bad);
    EXPECT_EQ(sys::ownerInPcbList(guarded.span(), browser, agent), std::nullopt) << opening;
  }

  // Noise, and noise behind a sound opening record.
  std::mt19937 noise(29);
  for (int round = 0; round < 2000; ++round) {
    std::vector<char> bytes(noise() % 600);
    for (char& byte : bytes) byte = static_cast<char>(noise());
    if (round % 2 == 0 && bytes.size() >= 48) {
      const std::uint32_t generation = 24;
      std::memcpy(bytes.data(), &generation, 4);
      std::memcpy(bytes.data() + bytes.size() - 24, &generation, 4);
    }
    GuardedBytes guarded(bytes);
    (void)sys::ownerInPcbList(guarded.span(), browser, agent);
  }
}

// The kernel's list call over a list whose length changes from call to call: call n (from 0) finds
// it `lengths[n]` bytes long (the last length once they run out), byte i holding i % 251. A read into
// a buffer that cannot hold the whole list fails with ENOMEM, as sysctl does; call `failAt` fails
// with `failure` instead.
struct ChangingList {
  std::vector<std::size_t> lengths;
  int failAt = -1;
  int failure = 0;
  int calls = 0;

  int operator()(char* buffer, std::size_t* size) {
    const int call = calls++;
    const std::size_t length = lengths[std::min<std::size_t>(static_cast<std::size_t>(call), lengths.size() - 1)];
    if (call == failAt) {
      errno = failure;
      return -1;
    }
    if (buffer == nullptr) {
      *size = length;
      return 0;
    }
    if (*size < length) {
      errno = ENOMEM;
      return -1;
    }
    for (std::size_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(i % 251);
    *size = length;
    return 0;
  }
};

std::vector<char> listOfLength(std::size_t length) {
  std::vector<char> list(length);
  for (std::size_t i = 0; i < length; ++i) list[i] = static_cast<char>(i % 251);
  return list;
}

TEST(PcbListTest, AListThatOutgrowsItsBufferIsAskedForAgainWithAFreshSizeTwice) {
  struct Case {
    const char* name;
    ChangingList list;
    std::optional<std::size_t> read;  // the length of the list given back
    int calls;
  };
  // 8,000 bytes, then 27% more: past the eighth of room the buffer leaves.
  const Case cases[] = {
      {"a steady list", {{8000}}, 8000, 2},
      {"a list grown by less than the room left", {{8000, 8900}}, 8900, 2},
      {"a list that shrank", {{8000, 5000}}, 5000, 2},
      {"grown once past the room", {{8000, 10160, 10160}}, 10160, 4},
      {"grown past the room twice", {{8000, 10160, 10160, 12900, 12900}}, 12900, 6},
      {"grown past the room three times", {{8000, 10160, 10160, 12900, 12900, 16400}}, std::nullopt, 6},
      {"the size query refused", {{8000}, 0, EPERM}, std::nullopt, 1},
      {"the read refused otherwise than for room", {{8000}, 1, EINVAL}, std::nullopt, 2},
      {"the size query refused after a growth", {{8000, 10160}, 2, EPERM}, std::nullopt, 3},
      {"an empty list", {{0}}, 0, 2},
  };
  for (const Case& c : cases) {
    ChangingList list = c.list;
    auto read = sys::readGrowingList([&](char* buffer, std::size_t* size) { return list(buffer, size); });
    EXPECT_EQ(list.calls, c.calls) << c.name;
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(*read, listOfLength(*c.read)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrow
