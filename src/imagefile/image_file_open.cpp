// Opening a document on an image-file handle: the remembered driver is asked
// first, then every other driver of the environment in list order, until one
// accepts the document; and closing it again.
#include "core/tag.h"
#include "core/tag_list.h"
#include "imagefile/image_file.h"

namespace kem {
namespace {

// One driver's try: a document handle on the handle's settings, the host's
// file functions, the open. Only a document that opened is handed out; a
// driver answering anything but 0 has not opened one.
int32_t OpenAttempt(ImageFileHandle *file, DriverEntry *driver, KemHandle *document) {
  const DriverFns &fns = driver->fns;
  KemHandle made = 0;
  int32_t status = CallSlot(fns.NewWithSettings, ERR_NOT_SUPPORTED, &made, file->settings->handle);
  if (status != 0) return status;
  if (file->ioFnsGiven != 0) GiveIOFns(file, fns, made);
  status = CallSlot(fns.DocOpen, ERR_NOT_SUPPORTED, made);
  if (status != 0) {
    if (fns.Free != nullptr) fns.Free(made);
    return status;
  }
  *document = made;
  return 0;
}

// The remembered index this open consults: the secondary one while
// DriverChoiceTag is nonzero.
int32_t *ConsultedHint(const ImageFileHandle *file, DriverEnv *env) {
  const Tag *choice = ListFind(file->settings, DriverChoiceTag);
  return choice != nullptr && TagOneLong(choice) != 0 ? &env->secondaryHint : &env->primaryHint;
}

// Asks the hinted driver, then the others. On success *chosen is the
// driver's position; a driver that declines (ERR_WRONG_FORMAT) or, during the
// search, runs out of memory passes the document on; any other answer ends
// the open with that answer.
int32_t ChooseDriver(ImageFileHandle *file, DriverEnv *env, int32_t hint, int32_t *chosen,
                     KemHandle *document) {
  DriverEntry *hinted = DriverEnvEntryAt(env, hint);
  int32_t status = hinted == nullptr ? ERR_WRONG_FORMAT : OpenAttempt(file, hinted, document);
  if (status == 0) {
    *chosen = hint;
    return 0;
  }
  if (status != ERR_WRONG_FORMAT) return status;

  // The hinted driver's refusal counts as an answer: only an open that asked
  // nobody at all reports that there was no driver to ask.
  int32_t result = hinted == nullptr ? ERR_NO_DRIVER : status;
  DriverEntry *driver = env->next;
  for (int32_t i = 0; i < env->count; ++i, driver = driver->next) {
    if (i == hint) continue;
    status = OpenAttempt(file, driver, document);
    if (status == 0) {
      *chosen = i;
      return 0;
    }
    if (status != ERR_WRONG_FORMAT && status != ERR_NO_MEMORY) return status;
    result = status;
  }
  return result;
}

} // namespace
} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocOpen(KemImageFile handle) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  // The driver's document would be lost, with its file and pages, if a second
  // one took its place.
  if (file->documentOpen) return ERR_OPEN;
  DriverEnv *env = DriverEnvFromHandle(file->environment);
  if (env == nullptr) return ERR_NO_DRIVER;

  int32_t *hint = ConsultedHint(file, env);
  int32_t chosen = -1;
  KemHandle document = 0;
  int32_t status = ChooseDriver(file, env, *hint, &chosen, &document);
  if (status != 0) return status;
  *hint = chosen;
  file->driverIndex = chosen;
  file->driver = DriverEnvEntryAt(env, chosen);
  file->document = document;
  file->documentOpen = true;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocClose(KemImageFile handle) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver == nullptr) return ERR_NO_DRIVER;
  int32_t status = CallSlot(driver->fns.DocClose, ERR_NOT_SUPPORTED, file->document);
  int32_t freed = CallSlot(driver->fns.Free, ERR_NOT_SUPPORTED, file->document);
  if (status >= 0) status = freed;
  file->document = 0;
  file->documentOpen = false;
  return status;
}
