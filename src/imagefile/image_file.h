// The image-file handle and page: a format-neutral document that forwards
// every operation to the driver of its environment that accepted the
// document. Which file holds what: image_file_handle.cpp (making, releasing,
// settings list), image_file_io_fns.cpp (the host's file functions),
// image_file_open.cpp (driver choice, open and close), image_file_forward.cpp
// (the document operations that call one slot, the last status),
// image_file_page.cpp (pages).
#pragma once

#include <cstdint>

#include "core/tag_list.h"
#include "imagefile/driver_env.h"
#include "kemtiffn.h"

namespace kem {

struct ImageFileHandle {
  // The environment given at creation, kept as its handle and resolved at
  // every use: an environment the host released resolves to nothing, so its
  // freed entries are never called. Not owned.
  uint32_t environment = 0;
  int32_t driverIndex = -1;      // position of the current driver in the environment
  DriverEntry *driver = nullptr; // driver of the last successful open; kept after close
  // The driver's handle for the open document. A driver may hand out any
  // value, 0 included, so whether a document is open is kept apart.
  KemHandle document = 0;
  bool documentOpen = false;
  TagList *settings = nullptr; // owned; lent to the driver at every open
  IOFns ioFns = {};            // the host's file functions, zero until given
  KemFileSeek64Fn seek64 = nullptr; // their Seek64 when given as a 64-bit table
  int32_t ioFnsGiven = 0;
  uint32_t handle = 0; // this handle's own
};

struct ImageFilePage {
  uint32_t owner = 0;            // handle of the image-file handle that opened it
  uint32_t environment = 0;      // the owner's environment, checked before every call
  DriverEntry *driver = nullptr; // the driver that opened the page
  KemHandle page = 0;            // the driver's page handle
  uint32_t handle = 0;           // this page's own
};

ImageFileHandle *ImageFileFromHandle(uint32_t handle);
ImageFilePage *ImageFilePageFromHandle(uint32_t handle);

// The entry when the environment it came from is still alive, else null.
DriverEntry *LiveDriver(uint32_t environment, DriverEntry *entry);

// The driver of the document open on file, or null when none is open (or its
// environment is gone): document operations then have nobody to forward to.
DriverEntry *OpenDocumentDriver(const ImageFileHandle *file);

// Hands the host's file functions to a document of driver: this library's
// TIFF driver takes a 64-bit table whole, any other driver the 32-bit part
// (ERR_NOT_SUPPORTED when that has no Seek). The driver's answer.
int32_t GiveIOFns(const ImageFileHandle *file, const DriverFns &fns, KemHandle document);

// Calls slot with args when the slot is filled, else answers empty.
template <typename Slot, typename Result, typename... Args>
Result CallSlot(Slot slot, Result empty, Args... args) {
  return slot == nullptr ? empty : slot(args...);
}

} // namespace kem
