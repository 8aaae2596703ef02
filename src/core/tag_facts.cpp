// The tag facts table: for each tag the library names, the field types TIFF
// 6.0 (or the standard that defines the tag) allows, how many values it
// takes, whether a page needs it, whether its values locate other bytes of
// the file, and the values an enumerated tag may take. Tools use it to refuse
// edits that would leave a page unreadable and to check pages; KemtTagName
// takes its names from here, so the two can never disagree.
#include "core/tag_facts.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kem {
namespace {

// Each constant stands for one TIFF field type code as a mask, so that the types an entry allows
// can be or-ed together: kLong | kIfd accepts codes 4 and 13.
constexpr uint32_t kByte = KEMT_FACT_TYPE(1), kAscii = KEMT_FACT_TYPE(2),
                   kShort = KEMT_FACT_TYPE(3), kLong = KEMT_FACT_TYPE(4),
                   kRational = KEMT_FACT_TYPE(5), kSByte = KEMT_FACT_TYPE(6),
                   kUndefined = KEMT_FACT_TYPE(7), kSShort = KEMT_FACT_TYPE(8),
                   kSLong = KEMT_FACT_TYPE(9), kSRational = KEMT_FACT_TYPE(10),
                   kFloat = KEMT_FACT_TYPE(11), kDouble = KEMT_FACT_TYPE(12),
                   kIfd = KEMT_FACT_TYPE(13);
constexpr uint32_t kShortOrLong = kShort | kLong;
// ASCII, UNDEFINED and IFD are left out on purpose, since their elements are not sample
// quantities. The minimum and maximum sample value tags 340 and 341 use this set because their
// type depends on the format of the samples.
constexpr uint32_t kAnyNumber =
    kByte | kShort | kLong | kRational | kSByte | kSShort | kSLong | kSRational | kFloat | kDouble;

// kSubdirectory carries two flags, because the offset of a directory also locates bytes of the
// file: a tool that tests only KEMT_FACT_LOCATES_DATA still finds these tags. kPerStrip serves the
// tile arrays as well, which are told apart by kTiles.
constexpr uint32_t kBaseline = KEMT_FACT_BASELINE, kExtension = KEMT_FACT_EXTENSION,
                   kRequired = KEMT_FACT_REQUIRED, kStrips = KEMT_FACT_STRIPS,
                   kTiles = KEMT_FACT_TILES, kLocates = KEMT_FACT_LOCATES_DATA,
                   kSubdirectory = KEMT_FACT_SUBDIRECTORY | KEMT_FACT_LOCATES_DATA,
                   kPerSample = KEMT_FACT_PER_SAMPLE, kPerStrip = KEMT_FACT_PER_STRIP,
                   kPerLevel = KEMT_FACT_PER_LEVEL;

// The domains of the enumerated tags. Compression and Photometric list the
// TIFF 6.0 values and those registered since that real files carry (TIFF
// technical notes, TIFF-FX, DNG, LogLuv, Deflate, JPEG 2000, LZMA, Zstd,
// WebP); NewSubfileType and the fax options are bit sets.
constexpr uint32_t kNewSubfileTypeBits[] = {1, 2, 4};
constexpr uint32_t kSubfileTypes[] = {1, 2, 3};
// The length is taken from the array by OneOf, so a value can be added here without changing a
// count elsewhere.
constexpr uint32_t kCompressions[] = {1,     2,     3,     4,     5,     6,     7,     8,
                                      9,     10,    32771, 32773, 32809, 32946, 34676, 34677,
                                      34712, 34887, 34892, 34925, 50000, 50001};
// The list has gaps, 7 for one, so a value has to be looked up in it; comparing with the smallest
// and largest entry would let wrong values through.
constexpr uint32_t kPhotometrics[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 32803, 32844, 32845, 34892};
constexpr uint32_t kThreshholdings[] = {1, 2, 3};
// FillOrder, PlanarConfiguration, InkSet and YCbCrPositioning share this array, so a value added
// for one of them would be allowed for all four. A tag whose domain grows needs an array of its
// own.
constexpr uint32_t kOneOrTwo[] = {1, 2};
constexpr uint32_t kZeroOrOne[] = {0, 1};
constexpr uint32_t kOrientations[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint32_t kGrayResponseUnits[] = {1, 2, 3, 4, 5};
// These are single bits, not the complete list of legal values: 5 is allowed as 1 | 4, and 0 as no
// bit set, which is also the tag's default.
constexpr uint32_t kT4OptionBits[] = {1, 2, 4};
// With bit 2 alone, the values that fit are 0 and 2; 1 and 3 contain a bit that is not listed.
constexpr uint32_t kT6OptionBits[] = {2};
constexpr uint32_t kResolutionUnits[] = {1, 2, 3};
constexpr uint32_t kPredictors[] = {1, 2, 3};
constexpr uint32_t kCleanFaxData[] = {0, 1, 2};
constexpr uint32_t kExtraSamples[] = {0, 1, 2};
constexpr uint32_t kSampleFormats[] = {1, 2, 3, 4, 5, 6};
constexpr uint32_t kJpegProcs[] = {1, 14};
// The list applies to each element of the tag, not to the tag as a whole: YCbCrSubSampling takes
// two elements, such as 2 and 1, and both must be found here.
constexpr uint32_t kYCbCrSubSamplings[] = {1, 2, 4};

// A Domain only points at its values and does not own them. The arrays above have static storage,
// so the pointer stays valid in the table and in the copies handed to callers. The default state,
// with count 0 and kind 0, means no restriction and adds no flag to an entry.
struct Domain {
  uint32_t count = 0;
  const uint32_t *values = nullptr;
  uint32_t kind = 0;  // KEMT_FACT_ENUMERATED or KEMT_FACT_BITS
};
// N is deduced from the array argument, so the count cannot drift from the values. The argument
// must be an array with static storage, or its address could not become part of the constexpr
// table.
template <size_t N>
constexpr Domain OneOf(const uint32_t (&values)[N]) {
  return {N, values, KEMT_FACT_ENUMERATED};
}
template <size_t N>
constexpr Domain BitsOf(const uint32_t (&values)[N]) {
  return {N, values, KEMT_FACT_BITS};
}

// The default is passed as a 64-bit signed number so that -1 lies outside the uint32_t range.
// RowsPerStrip really has the default 0xFFFFFFFF, which a 32-bit -1 could not be told from, and 0
// is a real default too.
constexpr int64_t kNoDefault = -1;

// Builds one table entry and derives the flags that follow from its arguments, so that they are
// not written by hand. FillOrder, given kBaseline, OneOf(kOneOrTwo) and 1, gets the baseline,
// enumerated and default flags, a value count of 2 and the default 1.
constexpr KemtTagFacts Fact(uint32_t tag, const char *name, uint32_t types, uint32_t minCount,
                            uint32_t maxCount, uint32_t flags, Domain domain = {},
                            int64_t defaultValue = kNoDefault) {
  // The initializers are matched by position, so their order must follow the fields of
  // KemtTagFacts; a field added to or moved in that struct has to be followed here. An entry
  // without a default holds 0 in the last field, and only KEMT_FACT_DEFAULT tells that from a
  // default of 0, as NewSubfileType has.
  return {tag,
          name,
          types,
          minCount,
          maxCount,
          flags | domain.kind | (defaultValue >= 0 ? KEMT_FACT_DEFAULT : 0u),
          domain.count,
          domain.values,
          defaultValue >= 0 ? uint32_t(defaultValue) : 0u};
}

// Fills the domain argument of an entry that has a default but no list of values, because the
// default comes after the domain: SamplesPerPixel passes kNone, 1.
constexpr Domain kNone{};

// Sorted by number, one entry per number (checked below). Counts: 1, 1 for a
// single value; 0 as maximum for "as many as the page needs", which the
// PER_... flags then say.
constexpr KemtTagFacts kTagFacts[] = {
    Fact(254, "NewSubfileType", kLong, 1, 1, kBaseline, BitsOf(kNewSubfileTypeBits), 0),
    Fact(255, "SubfileType", kShort, 1, 1, kBaseline, OneOf(kSubfileTypes)),
    Fact(256, "ImageWidth", kShortOrLong, 1, 1, kBaseline | kRequired),
    Fact(257, "ImageLength", kShortOrLong, 1, 1, kBaseline | kRequired),
    Fact(258, "BitsPerSample", kShort, 1, 0, kBaseline | kPerSample, kNone, 1),
    Fact(259, "Compression", kShort, 1, 1, kBaseline, OneOf(kCompressions), 1),
    Fact(262, "PhotometricInterpretation", kShort, 1, 1, kBaseline | kRequired,
         OneOf(kPhotometrics)),
    Fact(263, "Threshholding", kShort, 1, 1, kBaseline, OneOf(kThreshholdings), 1),
    Fact(264, "CellWidth", kShort, 1, 1, kBaseline),
    Fact(265, "CellLength", kShort, 1, 1, kBaseline),
    Fact(266, "FillOrder", kShort, 1, 1, kBaseline, OneOf(kOneOrTwo), 1),
    Fact(269, "DocumentName", kAscii, 0, 0, kExtension),
    Fact(270, "ImageDescription", kAscii, 0, 0, kBaseline),
    Fact(271, "Make", kAscii, 0, 0, kBaseline),
    Fact(272, "Model", kAscii, 0, 0, kBaseline),
    Fact(273, "StripOffsets", kShortOrLong, 1, 0, kBaseline | kStrips | kLocates | kPerStrip),
    Fact(274, "Orientation", kShort, 1, 1, kBaseline, OneOf(kOrientations), 1),
    Fact(277, "SamplesPerPixel", kShort, 1, 1, kBaseline, kNone, 1),
    Fact(278, "RowsPerStrip", kShortOrLong, 1, 1, kBaseline, kNone, 0xFFFFFFFFu),
    Fact(279, "StripByteCounts", kShortOrLong, 1, 0, kBaseline | kStrips | kLocates | kPerStrip),
    Fact(280, "MinSampleValue", kShort, 1, 0, kBaseline | kPerSample, kNone, 0),
    Fact(281, "MaxSampleValue", kShort, 1, 0, kBaseline | kPerSample),
    Fact(282, "XResolution", kRational, 1, 1, kBaseline),
    Fact(283, "YResolution", kRational, 1, 1, kBaseline),
    Fact(284, "PlanarConfiguration", kShort, 1, 1, kBaseline, OneOf(kOneOrTwo), 1),
    Fact(285, "PageName", kAscii, 0, 0, kExtension),
    Fact(286, "XPosition", kRational, 1, 1, kExtension),
    Fact(287, "YPosition", kRational, 1, 1, kExtension),
    Fact(288, "FreeOffsets", kLong, 1, 0, kBaseline | kLocates),
    Fact(289, "FreeByteCounts", kLong, 1, 0, kBaseline | kLocates),
    Fact(290, "GrayResponseUnit", kShort, 1, 1, kBaseline, OneOf(kGrayResponseUnits), 2),
    Fact(291, "GrayResponseCurve", kShort, 1, 0, kBaseline | kPerLevel),
    Fact(292, "T4Options", kLong, 1, 1, kExtension, BitsOf(kT4OptionBits), 0),
    Fact(293, "T6Options", kLong, 1, 1, kExtension, BitsOf(kT6OptionBits), 0),
    Fact(296, "ResolutionUnit", kShort, 1, 1, kBaseline, OneOf(kResolutionUnits), 2),
    Fact(297, "PageNumber", kShort, 2, 2, kExtension),
    Fact(301, "TransferFunction", kShort, 1, 0, kExtension | kPerLevel),
    Fact(305, "Software", kAscii, 0, 0, kBaseline),
    Fact(306, "DateTime", kAscii, 20, 20, kBaseline),
    Fact(315, "Artist", kAscii, 0, 0, kBaseline),
    Fact(316, "HostComputer", kAscii, 0, 0, kBaseline),
    Fact(317, "Predictor", kShort, 1, 1, kExtension, OneOf(kPredictors), 1),
    Fact(318, "WhitePoint", kRational, 2, 2, kExtension),
    Fact(319, "PrimaryChromaticities", kRational, 6, 6, kExtension),
    Fact(320, "ColorMap", kShort, 3, 0, kBaseline | kPerLevel),
    Fact(321, "HalftoneHints", kShort, 2, 2, kExtension),
    Fact(322, "TileWidth", kShortOrLong, 1, 1, kExtension | kTiles),
    Fact(323, "TileLength", kShortOrLong, 1, 1, kExtension | kTiles),
    Fact(324, "TileOffsets", kLong, 1, 0, kExtension | kTiles | kLocates | kPerStrip),
    Fact(325, "TileByteCounts", kShortOrLong, 1, 0, kExtension | kTiles | kLocates | kPerStrip),
    Fact(326, "BadFaxLines", kShortOrLong, 1, 1, 0),
    Fact(327, "CleanFaxData", kShort, 1, 1, 0, OneOf(kCleanFaxData)),
    Fact(328, "ConsecutiveBadFaxLines", kShortOrLong, 1, 1, 0),
    Fact(330, "SubIFDs", kLong | kIfd, 1, 0, kSubdirectory),
    Fact(332, "InkSet", kShort, 1, 1, kExtension, OneOf(kOneOrTwo), 1),
    Fact(333, "InkNames", kAscii, 0, 0, kExtension),
    Fact(334, "NumberOfInks", kShort, 1, 1, kExtension),
    Fact(336, "DotRange", kByte | kShort, 2, 0, kExtension),
    Fact(337, "TargetPrinter", kAscii, 0, 0, kExtension),
    Fact(338, "ExtraSamples", kShort, 1, 0, kBaseline, OneOf(kExtraSamples)),
    Fact(339, "SampleFormat", kShort, 1, 0, kExtension | kPerSample, OneOf(kSampleFormats), 1),
    Fact(340, "SMinSampleValue", kAnyNumber, 1, 0, kExtension | kPerSample),
    Fact(341, "SMaxSampleValue", kAnyNumber, 1, 0, kExtension | kPerSample),
    Fact(342, "TransferRange", kShort, 6, 6, kExtension),
    Fact(343, "ClipPath", kByte, 1, 0, 0),
    Fact(344, "XClipPathUnits", kLong, 1, 1, 0),
    Fact(345, "YClipPathUnits", kLong, 1, 1, 0),
    Fact(346, "Indexed", kShort, 1, 1, 0, OneOf(kZeroOrOne), 0),
    Fact(347, "JPEGTables", kUndefined, 1, 0, 0),
    Fact(351, "OPIProxy", kShort, 1, 1, 0, OneOf(kZeroOrOne), 0),
    Fact(512, "JPEGProc", kShort, 1, 1, kExtension, OneOf(kJpegProcs)),
    Fact(513, "JPEGInterchangeFormat", kLong, 1, 1, kExtension | kLocates),
    Fact(514, "JPEGInterchangeFormatLength", kLong, 1, 1, kExtension | kLocates),
    Fact(515, "JPEGRestartInterval", kShort, 1, 1, kExtension),
    Fact(517, "JPEGLosslessPredictors", kShort, 1, 0, kExtension | kPerSample),
    Fact(518, "JPEGPointTransforms", kShort, 1, 0, kExtension | kPerSample),
    Fact(519, "JPEGQTables", kLong, 1, 0, kExtension | kLocates | kPerSample),
    Fact(520, "JPEGDCTables", kLong, 1, 0, kExtension | kLocates | kPerSample),
    Fact(521, "JPEGACTables", kLong, 1, 0, kExtension | kLocates | kPerSample),
    Fact(529, "YCbCrCoefficients", kRational, 3, 3, kExtension),
    Fact(530, "YCbCrSubSampling", kShort, 2, 2, kExtension, OneOf(kYCbCrSubSamplings)),
    Fact(531, "YCbCrPositioning", kShort, 1, 1, kExtension, OneOf(kOneOrTwo), 1),
    Fact(532, "ReferenceBlackWhite", kRational, 6, 6, kExtension),
    Fact(700, "XMLPacket", kByte | kUndefined, 1, 0, 0),
    Fact(32781, "ImageID", kAscii, 0, 0, 0),
    Fact(32997, "ImageDepth", kShortOrLong, 1, 1, 0, kNone, 1),
    Fact(32998, "TileDepth", kShortOrLong, 1, 1, 0, kNone, 1),
    Fact(33432, "Copyright", kAscii, 0, 0, kBaseline),
    Fact(33434, "ExposureTime", kRational, 1, 1, 0),
    Fact(33437, "FNumber", kRational, 1, 1, 0),
    Fact(33550, "ModelPixelScale", kDouble, 3, 3, 0),
    Fact(33723, "IPTCNAA", kByte | kLong | kUndefined, 1, 0, 0),
    Fact(33922, "ModelTiepoint", kDouble, 6, 0, 0),
    Fact(34264, "ModelTransformation", kDouble, 16, 16, 0),
    Fact(34377, "Photoshop", kByte | kUndefined, 1, 0, 0),
    Fact(34665, "ExifIFD", kLong | kIfd, 1, 1, kSubdirectory),
    Fact(34675, "ICCProfile", kUndefined, 1, 0, 0),
    Fact(34735, "GeoKeyDirectory", kShort, 4, 0, 0),
    Fact(34736, "GeoDoubleParams", kDouble, 1, 0, 0),
    Fact(34737, "GeoAsciiParams", kAscii, 0, 0, 0),
    Fact(34850, "ExposureProgram", kShort, 1, 1, 0),
    Fact(34853, "GPSIFD", kLong | kIfd, 1, 1, kSubdirectory),
    Fact(34855, "ISOSpeedRatings", kShort, 1, 0, 0),
    Fact(36864, "ExifVersion", kUndefined, 4, 4, 0),
    Fact(36867, "DateTimeOriginal", kAscii, 0, 0, 0),
    Fact(36868, "DateTimeDigitized", kAscii, 0, 0, 0),
    Fact(37121, "ComponentsConfiguration", kUndefined, 4, 4, 0),
    Fact(37377, "ShutterSpeedValue", kSRational, 1, 1, 0),
    Fact(37378, "ApertureValue", kRational, 1, 1, 0),
    Fact(37380, "ExposureBiasValue", kSRational, 1, 1, 0),
    Fact(37383, "MeteringMode", kShort, 1, 1, 0),
    Fact(37385, "Flash", kShort, 1, 1, 0),
    Fact(37386, "FocalLength", kRational, 1, 1, 0),
    Fact(37500, "MakerNote", kUndefined, 0, 0, 0),
    Fact(37510, "UserComment", kUndefined, 0, 0, 0),
    Fact(37724, "ImageSourceData", kUndefined, 1, 0, 0),
    Fact(40960, "FlashpixVersion", kUndefined, 4, 4, 0),
    Fact(40961, "ColorSpace", kShort, 1, 1, 0),
    Fact(40962, "PixelXDimension", kShortOrLong, 1, 1, 0),
    Fact(40963, "PixelYDimension", kShortOrLong, 1, 1, 0),
    Fact(40965, "InteroperabilityIFD", kLong | kIfd, 1, 1, kSubdirectory),
    Fact(41986, "ExposureMode", kShort, 1, 1, 0),
    Fact(41987, "WhiteBalance", kShort, 1, 1, 0),
    Fact(42016, "ImageUniqueID", kAscii, 0, 0, 0),
    Fact(42035, "LensMake", kAscii, 0, 0, 0),
    Fact(42036, "LensModel", kAscii, 0, 0, 0),
    Fact(42112, "GDALMetadata", kAscii, 0, 0, 0),
    Fact(42113, "GDALNoData", kAscii, 0, 0, 0),
    Fact(50706, "DNGVersion", kByte, 4, 4, 0),
};
// Also the bound of KemtTagInfoAt, so a new entry is reached by index without further changes.
constexpr size_t kTagFactCount = std::size(kTagFacts);

// Compares each entry with the one before it, hence the start at 1. Using >= rejects a repeated
// number as well as a wrong order: 256 after 256 fails just as 255 after 256 does.
constexpr bool Ascending() {
  for (size_t i = 1; i < kTagFactCount; ++i)
    if (kTagFacts[i - 1].tag >= kTagFacts[i].tag) return false;
  return true;
}
// FindTagFacts searches by halves and could miss tags in a table out of order, so a misplaced
// entry stops the build instead.
static_assert(Ascending(), "the facts are sorted by tag number, one entry per number");

// Every entry allows at least one type, keeps its counts in order, and has
// values exactly when it is enumerated or a bit set.
constexpr bool Consistent() {
  for (const auto &facts : kTagFacts) {
    // An entry without a type would rule out every way of storing the tag, and a null name would
    // reach the callers that take names from this table.
    if (facts.types == 0 || facts.name == nullptr) return false;
    // A maximum of 0 means open-ended and is exempt from the comparison; otherwise ColorMap, with
    // at least 3 values and no upper limit, would be rejected.
    if (facts.maxCount != 0 && facts.minCount > facts.maxCount) return false;
    bool domain = (facts.flags & (KEMT_FACT_ENUMERATED | KEMT_FACT_BITS)) != 0;
    // Comparing the two conditions catches both mistakes: a domain flag with no values behind it,
    // and values that no flag explains.
    if (domain != (facts.valueCount != 0)) return false;
  }
  return true;
}
static_assert(Consistent(), "each entry's types, counts and domain agree with its flags");

}  // namespace

// Returns a pointer into the static table, which stays valid for the life of the program and must
// not be freed, or null for a number the table does not hold.
const KemtTagFacts *FindTagFacts(uint32_t tag) {
  const auto *end = std::end(kTagFacts);
  // lower_bound gives the first entry whose number is not below tag, which need not be the tag
  // itself: 260 lands on 262.
  const auto *found = std::lower_bound(
      std::begin(kTagFacts), end, tag,
      [](const KemtTagFacts &facts, uint32_t number) { return facts.tag < number; });
  // The test against end must come first, because a number above the last entry, such as 60000,
  // yields end, which may not be read. The second test turns a neighbour, such as 262 found for
  // 260, into null.
  return found != end && found->tag == tag ? found : nullptr;
}

}  // namespace kem

// facts may be null when the caller only wants to know whether the tag is in the table.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagInfo(uint32_t tag, KemtTagFacts *facts) {
  const KemtTagFacts *found = kem::FindTagFacts(tag);
  // For an unknown tag the caller's struct is cleared, so nothing from an earlier call remains in
  // it. The copy is shallow: its name and values point into the library's static data, and the
  // caller must neither free nor change them.
  if (facts != nullptr) *facts = found != nullptr ? *found : KemtTagFacts{};
  return found != nullptr ? 0 : ERR_NO_TAG;
}

// Lets a caller list the whole table: start at 0 and go on until ERR_OUT_OF_RANGE. Entries come in
// ascending tag order, and index is a position in the table, not a tag number: index 0 is tag 254.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagInfoAt(uint32_t index, KemtTagFacts *facts) {
  // The index is unsigned, so this one comparison covers bad input; a negative number passed by a
  // caller arrives as a very large one and is refused here.
  if (index >= kem::kTagFactCount) {
    if (facts != nullptr) *facts = KemtTagFacts{};
    return ERR_OUT_OF_RANGE;
  }
  if (facts != nullptr) *facts = kem::kTagFacts[index];
  return 0;
}
