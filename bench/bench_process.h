// What a process did, as the kernel counts it: the read and write system
// calls and the bytes written (/proc/PID/io), and, for a child program run to
// its end, its wall time and peak resident set.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

struct ProcessIo {
  uint64_t readCalls = 0;  // syscr: read, pread, readv... calls
  uint64_t writeCalls = 0; // syscw
  uint64_t bytesWritten = 0; // wchar: bytes passed to write calls
};

// The counters of /proc/<pid>/io ("self" for this process); zeros when unreadable.
inline ProcessIo IoOf(const std::string &pid = "self") {
  ProcessIo io;
  FILE *file = std::fopen(("/proc/" + pid + "/io").c_str(), "r");
  if (file == nullptr) return io;
  char name[32];
  unsigned long long value;
  while (std::fscanf(file, "%31s %llu", name, &value) == 2) {
    const std::string key = name;
    if (key == "syscr:") io.readCalls = value;
    if (key == "syscw:") io.writeCalls = value;
    if (key == "wchar:") io.bytesWritten = value;
  }
  std::fclose(file);
  return io;
}

inline ProcessIo operator-(const ProcessIo &a, const ProcessIo &b) {
  return {a.readCalls - b.readCalls, a.writeCalls - b.writeCalls, a.bytesWritten - b.bytesWritten};
}

// The path of a program built next to this one.
inline std::string SiblingProgram(const char *name) {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? size_t(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + name;
}

// The fresh-process reader of one side ("kem" or "libtiff"), built next to this program.
inline std::string ReaderProgram(const std::string &side) {
  return SiblingProgram(("bench_page_count_reader_" + side).c_str());
}

struct ChildRun {
  bool ok = false;         // started and exited with status 0
  double seconds = 0;      // from spawn to exit
  ProcessIo io;            // its whole life
  uint64_t peakRssBytes = 0;
};

// Runs argv[0] (looked up in PATH) with standard output and error closed off
// to /dev/null unless keepOutput, and waits for it.
inline ChildRun RunChild(const std::vector<std::string> &args, bool keepOutput = false) {
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keepOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // Wait without reaping, so that /proc/<pid>/io still holds the child's totals.
  siginfo_t info{};
  waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.io = IoOf(std::to_string(pid));
  int status = 0;
  struct rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.peakRssBytes = uint64_t(usage.ru_maxrss) * 1024;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

} // namespace bench
