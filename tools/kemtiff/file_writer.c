/* Whole files (WriteWholeFile) written by two threads while the caller
 * makes the next ones. Making many small files is nearly all kernel work
 * (an inode, its data, a directory entry), and two writers overlap that
 * work where one waits on it: copy's one document per page of 10,000 pages
 * takes about half the time. A short queue bounds the memory held; after a
 * failed write the rest are dropped and the failure is returned. */
#include <pthread.h>
#include <stdlib.h>

#include "kemtiff.h"

enum { kWriters = 2, kQueued = 8 };

typedef struct QueuedFile {
  char *path;
  uint8_t *bytes;
  size_t size;
} QueuedFile;

struct FileWriter {
  pthread_t threads[kWriters];
  int threadCount;
  pthread_mutex_t lock;
  pthread_cond_t work, room;
  QueuedFile queue[kQueued];
  size_t head, count;
  int finishing, failed;
};

static void Drop(QueuedFile *file) {
  free(file->path);
  free(file->bytes);
}

static void *WriteQueued(void *argument) {
  FileWriter *writer = argument;
  pthread_mutex_lock(&writer->lock);
  for (;;) {
    while (writer->count == 0 && !writer->finishing) pthread_cond_wait(&writer->work, &writer->lock);
    if (writer->count == 0) break;
    QueuedFile file = writer->queue[writer->head];
    writer->head = (writer->head + 1) % kQueued;
    --writer->count;
    int skip = writer->failed;
    pthread_cond_signal(&writer->room);
    pthread_mutex_unlock(&writer->lock);
    int failed = !skip && WriteWholeFile(file.path, file.bytes, file.size) != 0;
    Drop(&file);
    pthread_mutex_lock(&writer->lock);
    if (failed) {
      writer->failed = 1;
      pthread_cond_broadcast(&writer->room);
    }
  }
  pthread_mutex_unlock(&writer->lock);
  WholeFilesDone();
  return NULL;
}

FileWriter *FileWriterStart(void) {
  FileWriter *writer = calloc(1, sizeof *writer);
  if (writer == NULL) return NULL;
  pthread_mutex_init(&writer->lock, NULL);
  pthread_cond_init(&writer->work, NULL);
  pthread_cond_init(&writer->room, NULL);
  /* Without threads (none could start) the files are written in Put. */
  while (writer->threadCount < kWriters &&
         pthread_create(&writer->threads[writer->threadCount], NULL, WriteQueued, writer) == 0)
    ++writer->threadCount;
  return writer;
}

int FileWriterPut(FileWriter *writer, char *path, uint8_t *bytes, size_t size) {
  QueuedFile file = {path, bytes, size};
  if (writer->threadCount == 0) {
    int failed = writer->failed || WriteWholeFile(path, bytes, size) != 0;
    writer->failed |= failed;
    Drop(&file);
    return failed ? EXIT_FAILED : EXIT_OK;
  }
  pthread_mutex_lock(&writer->lock);
  while (writer->count == kQueued && !writer->failed) pthread_cond_wait(&writer->room, &writer->lock);
  int failed = writer->failed;
  if (!failed) {
    writer->queue[(writer->head + writer->count) % kQueued] = file;
    ++writer->count;
    pthread_cond_signal(&writer->work);
  }
  pthread_mutex_unlock(&writer->lock);
  if (failed) Drop(&file);
  return failed ? EXIT_FAILED : EXIT_OK;
}

int FileWriterFinish(FileWriter *writer) {
  pthread_mutex_lock(&writer->lock);
  writer->finishing = 1;
  pthread_cond_broadcast(&writer->work);
  pthread_mutex_unlock(&writer->lock);
  for (int i = 0; i < writer->threadCount; ++i) pthread_join(writer->threads[i], NULL);
  if (writer->threadCount == 0) WholeFilesDone(); /* the files were written here */
  int failed = writer->failed;
  pthread_mutex_destroy(&writer->lock);
  pthread_cond_destroy(&writer->work);
  pthread_cond_destroy(&writer->room);
  free(writer);
  return failed ? EXIT_FAILED : EXIT_OK;
}
