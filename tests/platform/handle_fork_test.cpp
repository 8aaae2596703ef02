// fork in a threaded host: children made while other threads make and
// release handles can use the library (the handle pool's lock is never left
// held in a child).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/handle_table.h"

namespace {

using namespace kem; // the internals under test

// Makes and releases enough handles to trade batches with the pool (256 a
// batch) several times, then exits with 0 when all resolved as made.
[[noreturn]] void ChildWork() {
  int object = 0;
  std::vector<uint32_t> handles;
  handles.reserve(1000);
  bool ok = true;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 1000; ++i) handles.push_back(HandleAlloc(HandleKind::Tag, &object));
    for (uint32_t handle : handles) {
      ok = ok && HandleGet<int>(handle, HandleKind::Tag) == &object;
      HandleRelease(handle);
    }
    handles.clear();
  }
  _exit(ok ? 0 : 1);
}

TEST(HandleFork, ChildrenForkedWhileOtherThreadsMakeHandlesUseTheTable) {
  constexpr int kWorkers = 4, kChildren = 100;
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&stop, &ready] {
      int object = 0;
      // Room made, and the thread's own counters made by a first handle,
      // before the children are forked: from then on the workers allocate
      // only inside the handle table. (ASan's allocator in GCC 12 has no
      // fork handlers, so a child forked while another thread was inside it
      // would wait on its lock forever; glibc's malloc has them.)
      std::vector<uint32_t> handles;
      handles.reserve(300);
      HandleRelease(HandleAlloc(HandleKind::List, &object));
      ready.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 300; ++i) handles.push_back(HandleAlloc(HandleKind::List, &object));
        for (uint32_t handle : handles) HandleRelease(handle);
        handles.clear();
      }
    });
  }
  while (ready.load() < kWorkers) std::this_thread::yield();
  // The children are forked from a thread of their own, as a host's worker
  // thread would.
  std::vector<pid_t> children;
  children.reserve(kChildren);
  std::thread forker([&children] {
    for (int i = 0; i < kChildren; ++i) {
      pid_t child = fork();
      if (child == 0) ChildWork();
      if (child > 0) children.push_back(child);
    }
  });
  forker.join();
  stop = true;
  for (std::thread &worker : workers) worker.join();
  ASSERT_EQ(children.size(), size_t(kChildren));

  // Every child must end within the bound; one that hangs is killed.
  int hung = 0, failed = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (pid_t child : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      ++hung;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

} // namespace
