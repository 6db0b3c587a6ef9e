// macOS tells another process's descriptors, and the file behind each, through libproc.
#include <arpa/inet.h>
#include <libproc.h>
#include <sys/resource.h>
#include <sys/proc_info.h>
#include <sys/stat.h>
#include <sys/sysctl.h>

#include <cstdint>
#include <optional>

#include "support/process_files.h"

namespace kestrow::testing {

namespace {

std::optional<std::vector<proc_fdinfo>> descriptorsOf(pid_t pid) {
  // Asked without a buffer, libproc names a size that holds every descriptor the process has room for.
  int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return std::nullopt;
  std::vector<proc_fdinfo> descriptors(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(),
                         static_cast<int>(descriptors.size() * sizeof(proc_fdinfo)));
  if (bytes <= 0) return std::nullopt;
  descriptors.resize(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo));
  return descriptors;
}

}  // namespace

bool listensOnPort(pid_t pid, int port) {
  for (const proc_fdinfo& descriptor : descriptorsOf(pid).value_or(std::vector<proc_fdinfo>{})) {
    if (descriptor.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    socket_fdinfo socket{};
    if (::proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDSOCKETINFO, &socket, sizeof socket) != sizeof socket) continue;
    if (socket.psi.soi_kind != SOCKINFO_TCP) continue;
    const tcp_sockinfo& tcp = socket.psi.soi_proto.pri_tcp;
    if (tcp.tcpsi_state == TSI_S_LISTEN && ntohs(static_cast<std::uint16_t>(tcp.tcpsi_ini.insi_lport)) == port) return true;
  }
  return false;
}

int openDescriptorCount(pid_t pid) {
  auto descriptors = descriptorsOf(pid);
  return descriptors ? static_cast<int>(descriptors->size()) : -1;
}

std::vector<std::string> unnamedFilesHeldOpen(pid_t pid) {
  std::vector<std::string> held;
  for (const proc_fdinfo& descriptor : descriptorsOf(pid).value_or(std::vector<proc_fdinfo>{})) {
    if (descriptor.proc_fdtype != PROX_FDTYPE_VNODE) continue;
    vnode_fdinfowithpath file{};
    if (::proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDVNODEPATHINFO, &file, sizeof file) != sizeof file) continue;
    const vinfo_stat& st = file.pvip.vip_vi.vi_stat;
    if (S_ISREG(st.vst_mode) && st.vst_nlink == 0) held.push_back(file.pvip.vip_path);
  }
  return held;
}

long long residentBytes(pid_t pid) {
  proc_taskinfo info{};
  int bytes = ::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof info);
  return bytes == static_cast<int>(sizeof info) ? static_cast<long long>(info.pti_resident_size) : -1;
}

long long peakResidentBytes(pid_t pid) {
  rusage_info_v4 usage{};
  if (::proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0) return -1;
  return static_cast<long long>(usage.ri_lifetime_max_phys_footprint);
}

long threadsPerProcessCap() {
  int cap = 0;
  std::size_t size = sizeof cap;
  return ::sysctlbyname("kern.num_taskthreads", &cap, &size, nullptr, 0) == 0 && cap > 0 ? cap : 0;
}

}  // namespace kestrow::testing
