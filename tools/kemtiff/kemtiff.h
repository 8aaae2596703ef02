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

/* ---- options.c: GNU-style command lines -------------------------------- */

/* One option of a command; a table of them ends with a null name. */
typedef struct OptionDef {
  const char *name; /* the long form without "--" */
  char letter;      /* the short form, or 0 */
  int takesValue;
  int id; /* positive; NextArgument returns it */
} OptionDef;
typedef struct ArgumentScan {
  const Command *command;
  const OptionDef *options;
  int argc, next, optionsEnded;
  char **argv;
  const char *cluster; /* the rest of a word of short letters */
} ArgumentScan;
enum { ARGUMENT_END = 0, ARGUMENT_POSITIONAL = -1, ARGUMENT_WRONG = -2 };
/* Starts reading argv[1..argc-1] of command against options. */
void ArgumentScanStart(ArgumentScan *scan, const Command *command, const OptionDef *options,
                       int argc, char **argv);
/* The next argument: an option's id (its value, if it takes one, in *value),
 * ARGUMENT_POSITIONAL with the argument in *value, ARGUMENT_END, or
 * ARGUMENT_WRONG after the usage message (the command returns EXIT_USAGE). */
int NextArgument(ArgumentScan *scan, const char **value);
/* Runs each(path, context) for the count documents of a command that takes
 * several (info, tags, check): in JSON their objects make an array when
 * there are several; as text a blank line parts them, and with headed each
 * is headed by its name. EXIT_OK when every one was, else EXIT_FAILED. */
int ForEachDocument(const char *const *paths, int count, int json, int headed,
                    int (*each)(const char *path, void *context), void *context);

/* ---- document.c: opening documents ------------------------------------ */

enum DocumentAccess {
  ACCESS_READ,   /* an existing document, never written */
  ACCESS_UPDATE, /* an existing document, changed in place */
  ACCESS_CREATE, /* a new document, replacing whatever file has the name */
};
/* Makes a TiffDoc for path and opens it; on failure reports the status
 * (naming path and "opening") and returns it, with *doc 0. */
int32_t OpenDocument(const char *path, enum DocumentAccess access, KemTiffDoc *doc);
/* OpenDocument of file, with messages naming path (the name the user gave a
 * document that is written under a temporary name). */
int32_t OpenDocumentAs(const char *file, const char *path, enum DocumentAccess access,
                       KemTiffDoc *doc);
/* What the last failed OpenDocument told the user beyond the status ("not a
 * TIFF file", "a directory", the system's reason), or "" (static). */
const char *OpenFailureReason(void);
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

/* ---- standard_input.c: "-" as a document ------------------------------ */

/* Whether path is "-" (standard input or output). */
int IsStandardStream(const char *path);
/* The name the library opens for path: path itself, or for "-" standard
 * input copied once into a temporary file; null when that failed (reported). */
const char *ReadablePath(const char *path);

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
 * exit code returned: EXIT_USAGE for a malformed list, EXIT_FAILED for
 * pages the document does not have. */
int ReadPageList(const char *path, const char *text, int32_t pageCount, PageList *list);
void FreePageList(PageList *list);
/* Whether text is a well-formed page list, whatever the document holds. */
int PageListSyntaxOk(const char *text);
/* Whether text is meant as a page list (it starts with a digit and holds only
 * digits, commas and dashes, or names no file), to tell PAGES from a document
 * among positional arguments. */
int LooksLikePageList(const char *text);
/* EXIT_OK, or reports a malformed page list as a wrong command line and
 * returns EXIT_USAGE. */
int CheckPageListSyntax(const Command *command, const char *text);
/* Parses one page number of 1..pageCount (pageCount < 0: no upper bound). */
int ParsePageNumber(const char *text, int32_t pageCount, int32_t *page);
/* Parses the FIRST [LAST] pair of pages of move (lastText NULL: LAST is
 * FIRST); reports a malformed one as a wrong command line (EXIT_USAGE) and a
 * page the document lacks naming path (EXIT_FAILED). */
int ParsePageSpan(const Command *command, const char *path, const char *firstText,
                  const char *lastText, int32_t pageCount, int32_t *first, int32_t *last);

/* ---- json.c ------------------------------------------------------------ */

/* Writes text as a JSON string (quotes included). length < 0: up to the NUL. */
void JsonString(FILE *out, const char *text, long length);
/* A failure as members of an object: "error": "ERR_NAME", "status": code,
 * "message": its meaning (no braces, no comma around them). */
void JsonStatusMembers(FILE *out, int32_t status);
/* The same for a document that did not open, with "reason" (OpenFailureReason)
 * when there is one. */
void JsonOpenFailureMembers(FILE *out, int32_t status);

/* ---- raw_file.c: the document's bytes through the library ------------- */

/* A file opened with the document's own file functions (so URLs read as
 * files do), for the structure walk of check and the stream copy of extract. */
typedef struct RawFile {
  IOFns io;
  KemFileSeek64Fn seek64; /* null: a 32-bit table, io.Seek */
  int32_t file;
  uint64_t size;
  int bigEndian;
  int bigTiff; /* version 43: 8-byte counts, offsets and links, 20-byte entries */
} RawFile;
/* The TIFF driver's function table (KemIFSetup): its GetIOFns and SetIOFns. */
int32_t TiffDriverFns(DriverFns *driver);
/* Opens path for reading with doc's file functions; a negative status on failure. */
int32_t RawFileOpen(KemTiffDoc doc, const char *path, RawFile *raw);
void RawFileClose(RawFile *raw);
/* Reads exactly length bytes at offset; 0 or a negative status. */
int32_t RawFileRead(RawFile *raw, uint64_t offset, void *buffer, uint32_t length);
/* Numbers in the file's byte order. */
uint16_t RawU16(const RawFile *raw, const uint8_t *bytes);
uint32_t RawU32(const RawFile *raw, const uint8_t *bytes);
uint64_t RawU64(const RawFile *raw, const uint8_t *bytes);

/* ---- subdirectories.c: a page's sub-directories ------------------------- */

/* Whether the tag points to sub-directories (SubIFDs, Exif, GPS,
 * Interoperability, or of field type IFD or IFD8). */
int IsSubDirectoryTag(KemtTag tag);
/* Called for each sub-directory: sub is 0 when it cannot be opened (status
 * says why; index -1 when the tag's directories cannot even be counted).
 * Returning nonzero walks the sub-directories inside it too (up to 8 deep). */
typedef int (*SubDirectoryVisit)(KemTiffPage sub, uint32_t tag, int32_t index, int depth,
                                 int32_t status, void *context);
/* Visits every sub-directory of the page in tag order; the number visited. */
int32_t WalkSubDirectories(KemTiffPage page, SubDirectoryVisit visit, void *context);
int32_t CountSubDirectories(KemTiffPage page);
/* "SubIFD", "Exif", "GPS", "Interoperability" or "IFD". */
const char *SubDirectoryName(uint32_t tag);
/* The name of a tag of a directory pointerTag leads to (0: a page): GPS and
 * Interoperability tags by their own tables, others as TagNameOf. */
const char *SubDirectoryTagName(uint32_t pointerTag, uint32_t tag);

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
/* How much of values to print: per tag, and in all (bytes of values, which a
 * command sets from the file's size so that its output stays in proportion). */
typedef struct ValueLimits {
  uint32_t maxElements; /* elements per value (0: all) */
  uint32_t maxText;     /* characters of an ASCII value (0: all) */
  uint64_t budget;      /* bytes of values still to print; each value takes its share */
} ValueLimits;
/* Writes the value of a page's tag within limits, "... (N more)" after a
 * shortened one; a deferred value is read from the file. json: as a JSON
 * value instead (an array, a string or null; a shortened value is cut
 * without a mark, the caller says so). Returns the elements shown. */
uint32_t PrintTagValue(FILE *out, KemTiffPage page, KemtTag tag, ValueLimits *limits, int json,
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
/* A temporary name in TMPDIR (malloc'd), for a document written whole and
 * then sent to standard output. */
char *TemporaryPathForStandardOutput(void);
/* Sends the file's bytes to standard output; 0, or reports the failure and
 * returns EXIT_FAILED. */
int CopyFileToStandardOutput(const char *path);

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
/* After work that had signals deferred: a signal that came meanwhile ends the
 * program now, as it would have (its handler is the default again). */
void RaiseDeferredInterrupt(void);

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
