/* The sub-directories of an open page as the library reaches them: which
 * tags point to them, and a walk over every one, nested ones too, for tags,
 * info and check. */
#include "kemtiff.h"

/* Walk goes through a page's tags, opens each directory that a pointer tag leads to, shows it to
   the visitor and descends into it if the visitor returns nonzero. Directories directly below the
   page have depth 1, and those at kDeepest are visited but not entered, which also ends the walk
   when directories point back to each other. CountSubDirectories is the same walk with a visitor
   that always descends. The two name functions label what a visitor is given. */
enum { kTypeIfd = 13, kDeepest = 8 };

int IsSubDirectoryTag(KemtTag tag) {
  uint32_t number = 0, type = 0;
  KemtTagGetTag(tag, &number);
  KemtTagGetType(tag, &type);
  /* The type test also catches pointer tags with other numbers, as long as they are stored as IFD
     or IFD8. */
  return number == SubIFDsTag || number == ExifIFDTag || number == GPSIFDTag ||
         number == InteroperabilityIFDTag || type == kTypeIfd || type == KEMT_IFD8;
}

static int32_t Walk(KemTiffPage page, int depth, SubDirectoryVisit visit, void *context) {
  KemtList tags = KemTiffPageTags(page);
  int32_t size = KemtListSize(tags), visited = 0;
  for (int32_t i = 0; i < size; ++i) {
    KemtTag tag = KemtListIndex(tags, i);
    if (!IsSubDirectoryTag(tag)) continue;
    uint32_t number = 0;
    KemtTagGetTag(tag, &number);
    int32_t count = 0;
    int32_t status = KemTiffSubPageCount(page, number, &count);
    if (status != 0) {
      /* With the count unreadable, the visitor is called once with page 0 and index -1 to learn
         the status; this call is not added to the result. */
      visit(0, number, -1, depth, status, context);
      continue;
    }
    for (int32_t k = 0; k < count; ++k) {
      KemTiffPage sub = 0;
      status = KemTiffSubPageOpen(page, &sub, number, k, MODE_READ | MODE_RAW);
      /* Counted before the status is looked at, so a directory that fails to open is included. A
         page with two directories, the first holding one more, gives 3 when the visitor descends. */
      ++visited;
      /* The visitor comes first in the condition so that it also runs for failed opens, with page
         0, and at the deepest level. */
      if (visit(status == 0 ? sub : 0, number, k, depth, status, context) && status == 0 &&
          depth < kDeepest)
        visited += Walk(sub, depth + 1, visit, context);
      /* Closed only after the nested walk, which reads its tags. The visitor must not keep the
         page beyond its call. */
      if (status == 0) KemTiffPageClose(sub);
    }
  }
  return visited;
}

int32_t WalkSubDirectories(KemTiffPage page, SubDirectoryVisit visit, void *context) {
  return Walk(page, 1, visit, context);
}

static int CountOne(KemTiffPage sub, uint32_t tag, int32_t index, int depth, int32_t status,
                    void *context) {
  (void)sub, (void)tag, (void)index, (void)depth, (void)status, (void)context;
  return 1;
}

int32_t CountSubDirectories(KemTiffPage page) {
  return WalkSubDirectories(page, CountOne, NULL);
}

const char *SubDirectoryName(uint32_t tag) {
  switch (tag) {
    case SubIFDsTag:
      return "SubIFD";
    case ExifIFDTag:
      return "Exif";
    case GPSIFDTag:
      return "GPS";
    case InteroperabilityIFDTag:
      return "Interoperability";
    /* Reached by pointers that IsSubDirectoryTag recognised by type alone. */
    default:
      return "IFD";
  }
}

/* GPS and Interoperability directories number their tags from 0 and 1: the
 * same numbers mean other things elsewhere, so they are named by directory. */
static const char *const kGpsNames[] = {"GPSVersionID",       "GPSLatitudeRef",
                                        "GPSLatitude",        "GPSLongitudeRef",
                                        "GPSLongitude",       "GPSAltitudeRef",
                                        "GPSAltitude",        "GPSTimeStamp",
                                        "GPSSatellites",      "GPSStatus",
                                        "GPSMeasureMode",     "GPSDOP",
                                        "GPSSpeedRef",        "GPSSpeed",
                                        "GPSTrackRef",        "GPSTrack",
                                        "GPSImgDirectionRef", "GPSImgDirection",
                                        "GPSMapDatum",        "GPSDestLatitudeRef",
                                        "GPSDestLatitude",    "GPSDestLongitudeRef",
                                        "GPSDestLongitude",   "GPSDestBearingRef",
                                        "GPSDestBearing",     "GPSDestDistanceRef",
                                        "GPSDestDistance",    "GPSProcessingMethod",
                                        "GPSAreaInformation", "GPSDateStamp",
                                        "GPSDifferential",    "GPSHPositioningError"};

/* pointerTag is the tag that led to the directory, not one inside it: tag 2 is GPSLatitude under
   the GPS pointer and InteropVersion under the Interoperability one. The result may be NULL, as
   for GPS tag 32, one past the end of the table. */
const char *SubDirectoryTagName(uint32_t pointerTag, uint32_t tag) {
  if (pointerTag == GPSIFDTag)
    return tag < sizeof kGpsNames / sizeof kGpsNames[0] ? kGpsNames[tag] : NULL;
  if (pointerTag == InteroperabilityIFDTag)
    return tag == 1 ? "InteropIndex" : tag == 2 ? "InteropVersion" : NULL;
  return TagNameOf(tag);
}
