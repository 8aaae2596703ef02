// State that each thread keeps for itself, handed to a function when the
// thread ends. The fast path reads one thread-local pointer: no guard and no
// wrapper call, and the initial-exec model spares the lookup of this
// library's thread-local block.
#pragma once

namespace kem {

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

} // namespace kem
