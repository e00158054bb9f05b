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

#if defined(_WIN32)
#include <windows.h>
// The access-list and snapshot declarations come after windows.h.
#include <aclapi.h>
#include <tlhelp32.h>

#include <mutex>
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

#if defined(_WIN32)

namespace {

// The access list a watcher gives itself and its threads: its user and the
// owner (whose implicit right to rewrite the list would undo it) may wait
// for it and ask about it; the system keeps every right.
PACL watcherAccessList(DWORD whatChildrenMay, DWORD whatTheSystemMay) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!known) return nullptr;
  SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID owner = nullptr, system = nullptr;
  PACL list = nullptr;
  if (AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0, 0, 0, 0, 0,
                               &owner) &&
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
    EXPLICIT_ACCESSA entries[3]{};
    const PSID sids[3] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, owner, system};
    for (int k = 0; k < 3; ++k) {
      entries[k].grfAccessPermissions = k < 2 ? whatChildrenMay : whatTheSystemMay;
      entries[k].grfAccessMode = SET_ACCESS;
      entries[k].grfInheritance = NO_INHERITANCE;
      entries[k].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[k].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      entries[k].Trustee.ptstrName = static_cast<LPSTR>(sids[k]);
    }
    if (SetEntriesInAclA(3, entries, nullptr, &list) != ERROR_SUCCESS) list = nullptr;
  }
  if (owner) FreeSid(owner);
  if (system) FreeSid(system);
  return list;
}

void setAccessList(HANDLE object, PACL list) {
  // Protected: no entry is inherited into it.
  SetSecurityInfo(object, SE_KERNEL_OBJECT,
                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                  list, nullptr);
}

}  // namespace

void guardThisWatcher() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (PACL list = watcherAccessList(SYNCHRONIZE | PROCESS_QUERY_INFORMATION |
                                          PROCESS_QUERY_LIMITED_INFORMATION | READ_CONTROL,
                                      PROCESS_ALL_ACCESS)) {
      setAccessList(GetCurrentProcess(), list);
      LocalFree(list);
    }
    // Its threads too (a suspended or ended thread stops the watcher as
    // surely): those it has now.
    PACL list = watcherAccessList(
        SYNCHRONIZE | THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION | READ_CONTROL,
        THREAD_ALL_ACCESS);
    if (list == nullptr) return;
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (threads != INVALID_HANDLE_VALUE && Thread32First(threads, &entry)) {
      do {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        if (HANDLE thread = OpenThread(WRITE_DAC, FALSE, entry.th32ThreadID)) {
          setAccessList(thread, list);
          CloseHandle(thread);
        }
      } while (Thread32Next(threads, &entry));
    }
    if (threads != INVALID_HANDLE_VALUE) CloseHandle(threads);
    LocalFree(list);
  });
}

#else

void guardThisWatcher() {}

#endif

}  // namespace tool
