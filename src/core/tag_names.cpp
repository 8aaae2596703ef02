// KemtTagName: the names of the TIFF tag numbers the public header lists
// (TIFF 6.0 baseline and extensions, and well-known tags of other
// standards), for hosts that show tags to people. The table is sorted by
// number, so a name is found by binary search.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "kemtiffn.h"

namespace kem {
namespace {

struct TagName {
  uint32_t number;
  const char *name;
};

// Kept in step with the tag enum of kemtiffn.h (a test compares the two).
constexpr TagName kTagNames[] = {
    {254, "NewSubfileType"},
    {255, "SubfileType"},
    {256, "ImageWidth"},
    {257, "ImageLength"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation"},
    {263, "Threshholding"},
    {264, "CellWidth"},
    {265, "CellLength"},
    {266, "FillOrder"},
    {269, "DocumentName"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {273, "StripOffsets"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},
    {279, "StripByteCounts"},
    {280, "MinSampleValue"},
    {281, "MaxSampleValue"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {285, "PageName"},
    {286, "XPosition"},
    {287, "YPosition"},
    {288, "FreeOffsets"},
    {289, "FreeByteCounts"},
    {290, "GrayResponseUnit"},
    {291, "GrayResponseCurve"},
    {292, "T4Options"},
    {293, "T6Options"},
    {296, "ResolutionUnit"},
    {297, "PageNumber"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {316, "HostComputer"},
    {317, "Predictor"},
    {318, "WhitePoint"},
    {319, "PrimaryChromaticities"},
    {320, "ColorMap"},
    {321, "HalftoneHints"},
    {322, "TileWidth"},
    {323, "TileLength"},
    {324, "TileOffsets"},
    {325, "TileByteCounts"},
    {330, "SubIFDs"},
    {332, "InkSet"},
    {333, "InkNames"},
    {334, "NumberOfInks"},
    {336, "DotRange"},
    {337, "TargetPrinter"},
    {338, "ExtraSamples"},
    {339, "SampleFormat"},
    {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"},
    {342, "TransferRange"},
    {347, "JPEGTables"},
    {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength"},
    {515, "JPEGRestartInterval"},
    {517, "JPEGLosslessPredictors"},
    {518, "JPEGPointTransforms"},
    {519, "JPEGQTables"},
    {520, "JPEGDCTables"},
    {521, "JPEGACTables"},
    {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {700, "XMLPacket"},
    {32781, "ImageID"},
    {33432, "Copyright"},
    {33550, "ModelPixelScale"},
    {33723, "IPTCNAA"},
    {33922, "ModelTiepoint"},
    {34264, "ModelTransformation"},
    {34377, "Photoshop"},
    {34665, "ExifIFD"},
    {34675, "ICCProfile"},
    {34735, "GeoKeyDirectory"},
    {34736, "GeoDoubleParams"},
    {34737, "GeoAsciiParams"},
    {34853, "GPSIFD"},
    {37724, "ImageSourceData"},
    {42112, "GDALMetadata"},
    {42113, "GDALNoData"},
    {50706, "DNGVersion"},
};

constexpr bool Ascending() {
  for (size_t i = 1; i < sizeof kTagNames / sizeof kTagNames[0]; ++i)
    if (kTagNames[i - 1].number >= kTagNames[i].number) return false;
  return true;
}
static_assert(Ascending(), "the names are sorted by tag number, one per number");

}  // namespace
}  // namespace kem

extern "C" KEMTIFFN_EXPORT const char *KEMAPI KemtTagName(uint32_t tag) {
  using kem::kTagNames;
  const auto *end = std::end(kTagNames);
  const auto *found =
      std::lower_bound(std::begin(kTagNames), end, tag,
                       [](const kem::TagName &t, uint32_t n) { return t.number < n; });
  return found != end && found->number == tag ? found->name : nullptr;
}
