/* A progress bar on standard error for long work, drawn only when standard
 * error is a terminal (never into a log or a pipe) and only for work of more
 * than a few steps. */
#include <string.h>
#include <unistd.h>

#include "kemtiff.h"

enum { kBarWidth = 30, kShortestShownWork = 4 };

void ProgressStart(Progress *progress, const char *label, int64_t total) {
  memset(progress, 0, sizeof *progress);
  progress->label = label;
  progress->total = total;
  progress->active = total >= kShortestShownWork && isatty(STDERR_FILENO);
  ProgressStep(progress, 0);
}

void ProgressStep(Progress *progress, int64_t done) {
  if (!progress->active) return;
  int filled = progress->total > 0 ? (int)(done * kBarWidth / progress->total) : kBarWidth;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  fprintf(stderr, "\r%s [%s] %lld/%lld", progress->label, bar, (long long)done,
          (long long)progress->total);
  fflush(stderr);
  progress->lastWidth = 1;
}

void ProgressEnd(Progress *progress) {
  if (!progress->active || !progress->lastWidth) return;
  /* Clear the bar so the messages that follow start on a clean line. */
  fprintf(stderr, "\r%*s\r", (int)strlen(progress->label) + kBarWidth + 30, "");
  fflush(stderr);
}
