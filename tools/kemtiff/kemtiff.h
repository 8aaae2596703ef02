/* kemtiff: the command-line tool's shared declarations. Every subcommand is
 * one file (cmd_*.c) with one entry point; the helpers below are shared:
 * errors and usage (report.c), opening documents (document.c), page ranges
 * (page_range.c, page_args.c), JSON output (json.c), tag values as text (tag_text.c), raw
 * file bytes through the library's file functions (raw_file.c), files that
 * appear whole or not at all (output_file.c) and the progress bar
 * (progress.c). The tool sees only kemtiffn.h and links only libkemtiffn.so. */
#ifndef KEMTIFF_TOOL_H
#define KEMTIFF_TOOL_H

#include <stdint.h>
#include <stdio.h>

#include "kemtiffn.h"

/* Exit statuses of every subcommand. check uses EXIT_FINDINGS for a document
 * that opened but holds faults. */
enum {
  EXIT_OK = 0,
  EXIT_FAILED = 1,   /* an operation failed; the message says which and why */
  EXIT_USAGE = 2,    /* the command line is wrong */
  EXIT_FINDINGS = 1, /* check: the document is not clean */
};

/* One subcommand: its name, its one-line summary, its usage and help text,
 * and its entry point (argv[0] is the subcommand's name). */
typedef struct Command {
  const char *name;
  const char *summary;
  const char *usage;
  const char *help;
  int (*run)(int argc, char **argv);
} Command;

extern const Command kInfoCommand, kTagsCommand, kExtractCommand, kCopyCommand, kMoveCommand,
    kDeleteCommand, kSetCommand, kCheckCommand, kDriversCommand, kSampleCommand;

/* ---- report.c: messages on standard error ----------------------------- */

/* Prints "kemtiff: FILE: OPERATION: ERR_NAME (code): meaning" and returns
 * EXIT_FAILED. file may be null (no file involved). */
int ReportStatus(const char *file, const char *operation, int32_t status);
/* Prints "kemtiff: FILE: message" (printf format) and returns EXIT_FAILED. */
int ReportFailure(const char *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Prints "kemtiff CMD: message" and the command's usage line; returns EXIT_USAGE. */
int ReportUsage(const Command *command, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* The status as "ERR_NAME (code): meaning" in a static buffer. */
const char *StatusDescription(int32_t status);

/* Looks for --help or -h among the arguments: prints the command's help to
 * standard output and returns 1 when found. */
int WantsHelp(const Command *command, int argc, char **argv);
void PrintHelp(const Command *command, FILE *out);

/* ---- document.c: opening documents ------------------------------------ */

enum DocumentAccess {
  ACCESS_READ,   /* an existing document, never written */
  ACCESS_UPDATE, /* an existing document, changed in place */
  ACCESS_CREATE, /* a new document, replacing whatever file has the name */
};
/* Makes a TiffDoc for path and opens it; on failure reports the status
 * (naming path and "opening") and returns it, with *doc 0. */
int32_t OpenDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc);
/* The TiffDoc for path with its settings, not yet opened (KemTiffDocOpen);
 * on failure reports the status and returns it, with *doc 0. */
int32_t MakeDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc);
/* The page count, or reports the failure (naming path) and returns it. */
int32_t CountPages(KemTiffDoc doc, const char *path);
/* A settings value of the open document (ByteOrderTag, VersionTag, ...). */
uint32_t DocumentSetting(KemTiffDoc doc, uint32_t tag);
/* The first element of the tag with that number in list, read as LONG;
 * fallback when the list has no such tag. */
uint32_t TagLong(KemtList list, uint32_t tagNumber, uint32_t fallback);
/* Element index of the tag, as LONG; fallback when the tag has fewer elements. */
uint32_t TagLongAt(KemtList list, uint32_t tagNumber, uint32_t index, uint32_t fallback);
/* Element count of the tag with that number (0 when absent). */
uint32_t TagCount(KemtList list, uint32_t tagNumber);

/* ---- page_range.c: "3", "2-5", "1,4,7-9", "5-" ----------------------- */

typedef struct PageList {
  int32_t *pages; /* in the order given */
  int32_t count;
} PageList;
/* Parses text against a document of pageCount pages. On failure writes a
 * message (naming the bad part) into error and returns -1. */
int ParsePageList(const char *text, int32_t pageCount, PageList *list, char *error,
                  size_t errorSize);
/* ParsePageList for a command: text NULL means every page (none, and no
 * fault, in an empty document); a bad list is reported naming path and its
 * exit code returned. */
int ReadPageList(const char *path, const char *text, int32_t pageCount, PageList *list);
void FreePageList(PageList *list);
/* Parses one page number of 1..pageCount (pageCount < 0: no upper bound). */
int ParsePageNumber(const char *text, int32_t pageCount, int32_t *page);
/* Parses the FIRST [LAST] pair of pages of delete and move (lastText NULL:
 * LAST is FIRST); reports a bad one naming path and returns its exit code. */
int ParsePageSpan(const char *path, const char *firstText, const char *lastText, int32_t pageCount,
                  int32_t *first, int32_t *last);

/* ---- json.c ------------------------------------------------------------ */

/* Writes text as a JSON string (quotes included). length < 0: up to the NUL. */
void JsonString(FILE *out, const char *text, long length);

/* ---- raw_file.c: the document's bytes through the library ------------- */

/* A file opened with the document's own file functions (so URLs read as
 * files do), for the structure walk of check and the stream copy of extract. */
typedef struct RawFile {
  IOFns io;
  int32_t file;
  uint32_t size;
  int bigEndian;
} RawFile;
/* The TIFF driver's function table (KemIFSetup): its GetIOFns and SetIOFns. */
int32_t TiffDriverFns(DriverFns *driver);
/* Opens path for reading with doc's file functions; a negative status on failure. */
int32_t RawFileOpen(KemTiffDoc doc, const char *path, RawFile *raw);
void RawFileClose(RawFile *raw);
/* Reads exactly length bytes at offset; 0 or a negative status. */
int32_t RawFileRead(RawFile *raw, uint32_t offset, void *buffer, uint32_t length);
/* Numbers in the file's byte order. */
uint16_t RawU16(const RawFile *raw, const uint8_t *bytes);
uint32_t RawU32(const RawFile *raw, const uint8_t *bytes);

/* ---- tag_text.c: tag values for people -------------------------------- */

/* The tag's name ("ImageWidth"), or null for a number without one. */
const char *TagNameOf(uint32_t tag);
/* The tag number for a name (case-insensitive) or a decimal or 0x number;
 * -1 when it is neither. */
int64_t TagNumberOf(const char *text);
/* The TIFF field type name of a type code ("SHORT", "UNDEFINED"), or null. */
const char *FieldTypeName(uint32_t type);
/* The field type code of a name (case-insensitive), or 0 when unknown. */
uint32_t FieldTypeOf(const char *name);
/* Bytes per element of a TIFF field type (0 for unknown types). */
uint32_t FieldTypeSize(uint32_t type);
/* Writes the value of a page's tag: at most maxElements elements (0: all),
 * "... (N more)" after them; a deferred value is read from the file and
 * marked. json: as a JSON value instead (an array, a string or null). */
void PrintTagValue(FILE *out, KemTiffPage page, KemtTag tag, uint32_t maxElements, int json,
                   int bigEndian);

/* ---- output_file.c: files that appear whole or not at all ------------- */

/* A file written under a temporary name beside its final one and renamed
 * over it only when complete. "-" means standard output. */
typedef struct OutputFile {
  FILE *stream;
  char *finalPath;
  char *temporaryPath; /* null for standard output */
} OutputFile;
/* 0, or reports the failure naming path and returns EXIT_FAILED. */
int OutputFileOpen(OutputFile *file, const char *path);
/* Completes the file (flush, close, rename); 0 or reports and returns EXIT_FAILED. */
int OutputFileCommit(OutputFile *file);
/* Removes the unfinished file. */
void OutputFileDiscard(OutputFile *file);
/* A temporary name beside path (malloc'd), for documents written whole. */
char *TemporaryPathBeside(const char *path);

/* ---- whole_file.c, memory_file.c: small documents written at once ----- */

/* Writes size bytes as the file path, which appears only once complete;
 * 0, or reports the failure naming path and returns EXIT_FAILED. */
int WriteWholeFile(const char *path, const void *bytes, size_t size);
/* Releases what WriteWholeFile keeps open for the calling thread. */
void WholeFilesDone(void);
/* A document's file as a buffer in memory. */
typedef struct MemoryFile {
  uint8_t *bytes;
  size_t size, capacity, position;
} MemoryFile;
/* Gives the (not yet opened) doc file functions that keep its file in
 * memory; a new document only. 0 or a status. */
int32_t UseMemoryFiles(KemTiffDoc doc);
/* Takes the bytes of the memory file (malloc'd, *size of them) out of it:
 * the caller owns them, and the next document made in memory starts afresh. */
uint8_t *TakeMemoryFile(size_t *size);
void FreeMemoryFiles(void);

/* file_writer.c: WriteWholeFile on threads of their own. Put takes path and
 * bytes (malloc'd) and returns EXIT_FAILED once a write failed (reported);
 * Finish waits for the files queued and frees the writer. */
typedef struct FileWriter FileWriter;
FileWriter *FileWriterStart(void);
int FileWriterPut(FileWriter *writer, char *path, uint8_t *bytes, size_t size);
int FileWriterFinish(FileWriter *writer);

/* ---- page_name.c: "page-%d.tif", "p-%03d.tif" --------------------------- */

/* The number of %d in pattern (0 or 1), or -1 with a message in error for
 * a % the names do not take (anything but %d, %0Nd, %Nd and %%). */
int PageNamePattern(const char *pattern, char *error, size_t errorSize);
/* The pattern (checked) with its %d as number (malloc'd). */
char *PageName(const char *pattern, int32_t number);

/* ---- interrupt.c: Ctrl-C between steps -------------------------------- */

/* From now on the first SIGINT, SIGTERM or SIGHUP only sets a flag. */
void DeferInterrupts(void);
/* Whether such a signal came; the work then stops and undoes its steps. */
int Interrupted(void);

/* ---- progress.c: a progress bar on standard error --------------------- */

typedef struct Progress {
  const char *label;
  int64_t total;
  int active; /* standard error is a terminal and the work is long enough */
  int lastWidth;
} Progress;
void ProgressStart(Progress *progress, const char *label, int64_t total);
void ProgressStep(Progress *progress, int64_t done);
void ProgressEnd(Progress *progress);

#endif /* KEMTIFF_TOOL_H */
