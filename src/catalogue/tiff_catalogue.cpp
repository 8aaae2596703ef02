// The TIFF driver's catalogue table (tiff_catalogue.h). The two rows spell
// their gray, palette and colour names differently ("4-Bit Gray" against
// "4 bit Gray"); hosts show these texts as they are, so both forms stay.
#include "catalogue/tiff_catalogue.h"

namespace kem {
namespace {

// TIFF Compression values (TIFF 6.0 section 3, and the registered private
// values for JBIG and Enhanced JBIG).
constexpr uint32_t kNone = 1;
constexpr uint32_t kModifiedG3 = 2;
constexpr uint32_t kGroup3 = 3;
constexpr uint32_t kGroup4 = 4;
constexpr uint32_t kLzw = 5;
constexpr uint32_t kJpeg = 6;
constexpr uint32_t kPackbits = 32773;
constexpr uint32_t kJbig = 34661;
constexpr uint32_t kEnhancedJbig = 50011;

// Image type codes: bits per sample - 1 in bits 24-26, white-is-zero in bit
// 23, the colour class in bits 20-22.
constexpr uint32_t kBinary = 0x00800000;
constexpr uint32_t kGray2 = 0x01000000;
constexpr uint32_t kGray3 = 0x02000000;
constexpr uint32_t kGray4 = 0x03000000;
constexpr uint32_t kGray8 = 0x07000000;
constexpr uint32_t kPalette4 = 0x03200000;
constexpr uint32_t kPalette8 = 0x07200000;
constexpr uint32_t kColor24 = 0x07300000;

constexpr char kTiffNames[] = "TIFF (*.TIF)\0*.tif\0";
constexpr char kPlexusNames[] = "Plexus TIFF (*.TIF)\0*.tif\0";

}  // namespace

const FormatRow kTiffCatalogue[kTiffCatalogueRows] = {
    {sizeof kTiffNames,
     kTiffNames,
     FORMAT_TIFF,
     1,
     0x71,
     8,
     {
         {1,
          "Binary",
          kBinary,
          7,
          {{"CCITT Group 4", kGroup4},
           {"CCITT Group 3", kGroup3},
           {"Modified G3", kModifiedG3},
           {"JBIG", kJbig},
           {"LZW", kLzw},
           {"Packbits", kPackbits},
           {"None", kNone}}},
         {0, "2-Bit Gray", kGray2, 2, {{"JBIG", kJbig}, {"Enhanced JBIG", kEnhancedJbig}}},
         {0, "3-Bit Gray", kGray3, 2, {{"JBIG", kJbig}, {"Enhanced JBIG", kEnhancedJbig}}},
         {0,
          "4-Bit Gray",
          kGray4,
          5,
          {{"JBIG", kJbig},
           {"Enhanced JBIG", kEnhancedJbig},
           {"None", kNone},
           {"LZW", kLzw},
           {"Packbits", kPackbits}}},
         {0,
          "8-Bit Gray",
          kGray8,
          4,
          {{"None", kNone}, {"JPEG", kJpeg}, {"LZW", kLzw}, {"Packbits", kPackbits}}},
         {0,
          "4-Bit Palette",
          kPalette4,
          3,
          {{"None", kNone}, {"LZW", kLzw}, {"Packbits", kPackbits}}},
         {0,
          "8-Bit Palette",
          kPalette8,
          3,
          {{"None", kNone}, {"LZW", kLzw}, {"Packbits", kPackbits}}},
         {0,
          "24-Bit Color",
          kColor24,
          3,
          {{"None", kNone}, {"JPEG", kJpeg}, {"Packbits", kPackbits}}},
     }},
    {sizeof kPlexusNames,
     kPlexusNames,
     FORMAT_PLEXUS_TIFF,
     1,
     0,
     6,
     {
         {1,
          "Binary",
          kBinary,
          5,
          {{"CCITT Group 4", kGroup4},
           {"CCITT Group 3", kGroup3},
           {"Modified G3", kModifiedG3},
           {"Packbits", kPackbits},
           {"None", kNone}}},
         {0, "4 bit Gray", kGray4, 2, {{"None", kNone}, {"Packbits", kPackbits}}},
         {0, "8 bit Gray", kGray8, 2, {{"None", kNone}, {"Packbits", kPackbits}}},
         {0, "4 bit Palette", kPalette4, 2, {{"None", kNone}, {"Packbits", kPackbits}}},
         {0, "8 bit Palette", kPalette8, 2, {{"None", kNone}, {"Packbits", kPackbits}}},
         {0, "24 bit Color", kColor24, 2, {{"None", kNone}, {"Packbits", kPackbits}}},
     }},
};

}  // namespace kem
