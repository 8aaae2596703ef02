/* Ctrl-C and Ctrl-Break during work that changes files, on Windows: the
 * first only raises a flag, which the work checks between steps and then
 * undoes what it did (interrupt.c says how); a second ends the program. */
#include <signal.h>

#include "kemtiff.h"

static volatile sig_atomic_t g_interrupted = 0;

static void OnSignal(int signalNumber) {
  g_interrupted = signalNumber;
  signal(signalNumber, SIG_DFL);
}

void DeferInterrupts(void) {
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGBREAK, OnSignal);
}

int Interrupted(void) {
  return g_interrupted != 0;
}

void RaiseDeferredInterrupt(void) {
  if (g_interrupted != 0) raise(g_interrupted);
}
