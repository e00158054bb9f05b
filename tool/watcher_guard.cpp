#include "tool/watcher_guard.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>
#endif

namespace tool {

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
constexpr uint32_t kArch = AUDIT_ARCH_I386;
#endif

// The low word of the first argument: pid_t is 32 bits.
constexpr uint32_t kFirstArgument = offsetof(seccomp_data, args[0]);

sock_filter statement(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jumpIfEqual(uint32_t k, uint8_t yes, uint8_t no) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, yes, no);
}

}  // namespace

void guardTheWatcher() {
  const pid_t watcher = getppid();
  if (watcher <= 1) return;
  const pid_t watcherGroup = getpgid(watcher);
  // kill(0, ...) reaches this process's group: the watcher's too where the
  // child shares it (a render on a terminal).
  const bool sharedGroup = watcherGroup > 0 && getpgrp() == watcherGroup;
  const uint32_t self = static_cast<uint32_t>(watcher);
  const uint32_t group = static_cast<uint32_t>(-watcherGroup);
  const uint32_t deny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

  std::vector<sock_filter> program;
  auto add = [&](sock_filter s) { program.push_back(s); };
  // Another architecture's calls (32-bit ones from a 64-bit process) are
  // not judged here.
  add(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  add(jumpIfEqual(kArch, 1, 0));
  add(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // x32 numbers would reach the same calls by other numbers; no plug-in uses them.
  add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  add(statement(BPF_RET | BPF_K, deny));
#endif
  // kill: the watcher, its group, every process (-1), and this group when shared.
  add(jumpIfEqual(SYS_kill, 0, 7));
  add(statement(BPF_LD | BPF_W | BPF_ABS, kFirstArgument));
  add(jumpIfEqual(self, 4, 0));
  add(jumpIfEqual(group, 3, 0));
  add(jumpIfEqual(0xFFFFFFFFu, 2, 0));
  add(jumpIfEqual(0, sharedGroup ? 1 : 0, 0));
  add(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  add(statement(BPF_RET | BPF_K, deny));
  // The calls that name one process (or thread group) first: not the watcher.
  const long byProcess[] = {
    SYS_tkill,
    SYS_tgkill,
    SYS_rt_sigqueueinfo,
    SYS_rt_tgsigqueueinfo,
#if defined(SYS_pidfd_open)
    SYS_pidfd_open,
#endif
    SYS_ptrace
  };
  for (long call : byProcess) {
    const bool isPtrace = call == SYS_ptrace;
    // ptrace names the process second.
    add(jumpIfEqual(static_cast<uint32_t>(call), 0, 4));
    add(statement(BPF_LD | BPF_W | BPF_ABS,
                  isPtrace ? offsetof(seccomp_data, args[1]) : kFirstArgument));
    add(jumpIfEqual(self, 0, 1));
    add(statement(BPF_RET | BPF_K, deny));
    add(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  add(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without new privileges, an unprivileged process may install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter);
}

#else

void guardTheWatcher() {}

#endif

}  // namespace tool
