// State that each thread keeps for itself, handed to a function when the
// thread ends. The fast path reads one thread-local pointer: no guard and no
// wrapper call, and the initial-exec model spares the lookup of this
// library's thread-local block.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#endif

namespace kem {

#ifdef _WIN32
// On Windows the thread's state lives in a fiber-local slot whose callback
// runs when the thread ends: destructors of thread_local objects run there
// after the compiler's emulated thread-local storage may be gone.
template <typename State, void (*AtThreadExit)(State &)> class PerThread {
public:
  static State *Get() {
    DWORD index = Index();
    if (index == FLS_OUT_OF_INDEXES) return nullptr;
    void *value = FlsGetValue(index);
    if (value == Gone()) return nullptr;
    if (value != nullptr) return static_cast<State *>(value);
    void *memory = std::malloc(sizeof(State));
    if (memory == nullptr) return nullptr;
    State *state = ::new (memory) State{};
    if (!FlsSetValue(index, state)) {
      state->~State();
      std::free(memory);
      return nullptr;
    }
    return state;
  }

private:
  // Stands for a thread whose state was handed to AtThreadExit.
  static void *Gone() { return reinterpret_cast<void *>(static_cast<uintptr_t>(1)); }
  static void WINAPI AtExit(void *value) {
    if (value == nullptr || value == Gone()) return;
    FlsSetValue(Index(), Gone());
    State *state = static_cast<State *>(value);
    AtThreadExit(*state);
    state->~State();
    std::free(state);
  }
  static DWORD Index() {
    static const DWORD index = FlsAlloc(AtExit);
    return index;
  }
};
#else

template <typename State, void (*AtThreadExit)(State &)> class PerThread {
public:
  // This thread's state, or null once it was handed to AtThreadExit (for
  // destructors that run later in the thread's exit).
  static State *Get() {
    State *state = fast_;
    if (__builtin_expect(state != nullptr, 1)) return state;
    return Attach();
  }

private:
  // Out of line, so that the fast path needs no frame.
  [[gnu::noinline]] static State *Attach() {
    if (gone_) return nullptr;
    fast_ = &owner_.state;
    return fast_;
  }
  struct Owner {
    State state{};
    ~Owner() {
      fast_ = nullptr;
      gone_ = true;
      AtThreadExit(state);
    }
  };
  __attribute__((tls_model("initial-exec"))) static inline thread_local State *fast_ = nullptr;
  static inline thread_local bool gone_ = false;
  static inline thread_local Owner owner_;
};
#endif

} // namespace kem
