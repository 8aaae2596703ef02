// Documents made and opened through the exports, with their settings set the
// way a host sets them in the list that KemTiffDocTags returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kemtiffn.h"

namespace kemtest {

struct DocSettings {
  // OpenModeTag; unset keeps the default (read-write, created when missing).
  std::optional<uint32_t> openMode;
  // ByteOrderTag 0x4D4D ("MM") for a file the document creates.
  bool bigEndian = false;
  // VersionTag 43: a file the document creates is BigTIFF.
  bool bigTiff = false;
  // FormatIdTag; unset keeps the default.
  std::optional<uint32_t> formatId;
  // The layout of written pages (directory before the data or after it),
  // set whatever the profile on this machine says; unset keeps the profile's.
  std::optional<bool> beforeData;
};

// A document made by KemTiffNew and named path, with the settings set; not
// opened. 0 when it cannot be made.
KemTiffDoc NewDocument(const std::string &path, const DocSettings &settings = {});

// NewDocument, then KemTiffDocOpen. 0 when it cannot be opened (the document
// is freed); *status, when asked for, holds the open's result.
KemTiffDoc OpenDocument(const std::string &path, const DocSettings &settings = {},
                        int32_t *status = nullptr);

} // namespace kemtest
