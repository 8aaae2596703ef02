/* Ctrl-C (and SIGTERM, SIGHUP) during work that changes files: the first
 * signal only raises a flag, which the work checks between steps and then
 * undoes what it did, as for any failure (copy leaves its pages unlinked and
 * the file at its old size, a new file is removed); work of one step (move,
 * delete) finishes and then ends as the signal would have ended it. A second
 * signal ends the program at once. */
#include <signal.h>
#include <string.h>

#include "kemtiff.h"

static volatile sig_atomic_t g_interrupted = 0;

static void OnSignal(int signalNumber) {
  g_interrupted = signalNumber;
  signal(signalNumber, SIG_DFL);
}

void DeferInterrupts(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGHUP, &action, NULL);
}

int Interrupted(void) {
  return g_interrupted != 0;
}

void RaiseDeferredInterrupt(void) {
  if (g_interrupted != 0) raise(g_interrupted);
}
