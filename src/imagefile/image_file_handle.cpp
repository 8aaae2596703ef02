// Making and releasing image-file handles: the settings list with its
// thirteen settings tags and the list a host edits.
#include "core/tag.h"
#include "core/tag_list.h"
#include "imagefile/image_file.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

struct SettingDefault {
  uint32_t tag;
  uint32_t type;
  uint32_t value;
};

// The settings tags in the order they are made. EnvironmentTag's value is the
// environment itself, filled in at creation. Tags 2322, 2325, 5023 and 2327
// are for other drivers; nothing in this library reads them.
constexpr uint32_t kCreatorKemv = 0x4B454D56; // "KEMV", first character most significant
constexpr SettingDefault kSettingDefaults[] = {
    {FileNameTag, ASCII, 0},
    {FormatIdTag, LONG, FORMAT_TIFF},
    {CreatorCodeTag, LONG, kCreatorKemv},
    {BaseLocationTag, LONG, 0},
    {OpenModeTag, LONG, FILE_ACCESS_READWRITE},
    {EnvironmentTag, LONG, 0},
    {ByteOrderTag, SHORT, 0x4949},
    {VersionTag, SHORT, 42},
    {2322, LONG, 1024},
    {2325, LONG, 0},
    {5023, LONG, 0},
    {2327, LONG, 0},
    {DriverChoiceTag, LONG, 0},
};

// Releases the settings list unless a driver's document still holds it (one
// whose environment went away before it could be freed): a list left behind
// then is better than one freed under a live document.
void ReleaseSettings(ImageFileHandle *file) {
  if (file->settings == nullptr) return;
  --file->settings->holders;
  if (HostMayRelease(file->settings)) ListDestroy(file->settings);
  file->settings = nullptr;
}

void ReleaseImageFile(ImageFileHandle *file) {
  ReleaseSettings(file);
  HandleRelease(file->handle);
  DeleteRecord(file);
}

int32_t MakeSettings(ImageFileHandle *file, uint32_t environment) {
  int32_t status = ListCreate(&file->settings);
  if (status != 0) return status;
  // The handle holds its list: a host that reaches it through KemIFDocTags
  // cannot destroy it under the handle.
  file->settings->holders = 1;
  for (const SettingDefault &setting : kSettingDefaults) {
    Tag *tag = TagNew(setting.tag, setting.type, 0);
    status = ListInsert(file->settings, tag); // a null tag gives ERR_NO_MEMORY
    if (status != 0) {
      if (tag != nullptr) TagFree(tag);
      return status;
    }
  }
  for (const SettingDefault &setting : kSettingDefaults) {
    if (setting.type == ASCII) continue; // the file name starts without a value
    uint32_t value = setting.tag == EnvironmentTag ? environment : setting.value;
    TagSetOneLong(ListFind(file->settings, setting.tag), value);
  }
  return 0;
}

} // namespace

ImageFileHandle *ImageFileFromHandle(uint32_t handle) {
  return HandleGet<ImageFileHandle>(handle, HandleKind::ImageFile);
}

DriverEntry *LiveDriver(uint32_t environment, DriverEntry *entry) {
  return DriverEnvFromHandle(environment) == nullptr ? nullptr : entry;
}

DriverEntry *OpenDocumentDriver(const ImageFileHandle *file) {
  if (file == nullptr || !file->documentOpen) return nullptr;
  return LiveDriver(file->environment, file->driver);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFNew(KemImageFile *out, KemDriverEnv environment) {
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  ImageFileHandle *file = NewRecord<ImageFileHandle>();
  if (file == nullptr) return ERR_NO_MEMORY;
  file->handle = HandleAlloc(HandleKind::ImageFile, file);
  int32_t status = file->handle == 0 ? ERR_NO_MEMORY : MakeSettings(file, environment);
  if (status != 0) {
    ReleaseImageFile(file);
    return status;
  }
  file->environment = environment;
  file->driverIndex = -1;
  *out = file->handle;
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemIFFree(KemImageFile handle) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return 0;
  int32_t status = 0;
  if (file->documentOpen) {
    // The driver closes the document itself. Without its environment the
    // driver is gone and there is nobody left to ask.
    DriverEntry *driver = OpenDocumentDriver(file);
    status = driver == nullptr ? ERR_NO_DRIVER
                               : CallSlot(driver->fns.Free, ERR_NOT_SUPPORTED, file->document);
  }
  ReleaseImageFile(file);
  return status;
}

extern "C" KEMTIFFN_EXPORT KemtList KEMAPI KemIFDocTags(KemImageFile handle) {
  ImageFileHandle *file = ImageFileFromHandle(handle);
  if (file == nullptr) return 0;
  DriverEntry *driver = OpenDocumentDriver(file);
  if (driver != nullptr && driver->fns.DocTags != nullptr) return driver->fns.DocTags(file->document);
  return file->settings->handle;
}
