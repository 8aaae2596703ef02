// Catalogue queries over a fuzzed table and selector: the rows, image types
// and compressions a driver might hand to GetFormatCountProcEx and
// GetFormatNameProcEx (counts outside 0 to 8, null texts, name blocks
// without their terminators), then a few queries, each counted and every
// answer it counts asked for. The TIFF driver's own table answers the same
// selector through its catalogue slots.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "harness.h"
#include "kemtiffn.h"

namespace kemfuzz {
namespace {

constexpr int kMaxRows = 4;
constexpr int kQueries = 6;
constexpr int kMaxAnswers = 64;

// A table and everything its pointers name, alive for one run.
struct Table {
  std::vector<FormatRow> rows;
  std::deque<std::string> texts;
  std::vector<std::unique_ptr<char[]>> blocks; // name blocks of exactly nameLength bytes
  size_t longestText = 0;

  const char *TextOrNull(ByteReader &in) {
    if (in.Byte() % 8 == 0) return nullptr;
    texts.push_back(in.Text(24));
    longestText = std::max(longestText, texts.back().size());
    return texts.back().c_str();
  }
};

// An image type code with valid fields most of the time.
uint32_t TypeCode(ByteReader &in) {
  uint8_t choice = in.Byte();
  if (choice % 4 == 0) return in.U32();
  uint32_t bits = choice >> 5; // bits per sample - 1
  uint32_t colour = (choice >> 2) & 3;
  return bits << IMAGETYPE_BPS_SHIFT | colour << IMAGETYPE_CLASS_SHIFT |
         ((choice & 2) ? IMAGETYPE_WHITE_ZERO : 0);
}

void FillRow(ByteReader &in, Table &table, FormatRow &row) {
  row.nameLength = in.Byte() % 40;
  if (in.Byte() % 8 != 0) {
    auto block = std::make_unique<char[]>(row.nameLength == 0 ? 1 : row.nameLength);
    for (uint32_t i = 0; i < row.nameLength; ++i) block[i] = char(in.Byte() % 4 == 0 ? 0 : 'a' + i % 26);
    row.nameBlock = block.get();
    table.blocks.push_back(std::move(block));
  }
  uint8_t id = in.Byte();
  row.formatId = id % 3 == 0 ? FORMAT_TIFF : id % 3 == 1 ? FORMAT_PLEXUS_TIFF : in.U32();
  row.listed = in.U32();
  row.optionWord = in.U32();
  row.imageTypeCount = int8_t(in.Byte()) % 12;
  for (ImageTypeEntry &type : row.imageTypes) {
    type.bilevel = in.Byte();
    type.name = table.TextOrNull(in);
    type.code = TypeCode(in);
    type.compressionCount = int8_t(in.Byte()) % 12;
    for (int c = 0; c < int(in.Byte() % 9); ++c) {
      type.compressions[c].name = table.TextOrNull(in);
      type.compressions[c].code = in.U16();
    }
  }
}

int32_t KEMAPI RowCallback(const FormatSelector *, int32_t row, uint32_t *value) {
  *value = uint32_t(row) * 3 + 1;
  return 0;
}

uint32_t Query(ByteReader &in) {
  uint8_t choice = in.Byte();
  return choice < 240 ? QUERY_FORMATS + choice % 9 : in.U32();
}

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  Table table;
  int rowCount = in.Byte() % (kMaxRows + 1);
  table.rows.resize(size_t(rowCount));
  for (FormatRow &row : table.rows) FillRow(in, table, row);
  // A host may pass a count of no rows with a table, or a null table.
  int32_t passedCount = (in.Byte() & 0x80) ? -int32_t(in.Byte()) : rowCount;
  const FormatRow *rows = table.rows.empty() || in.Byte() % 16 == 0 ? nullptr : table.rows.data();

  FormatSelector selector{};
  selector.samplesPerPixel = in.Byte();
  selector.bitsPerSample = in.Byte();
  selector.flags = in.Byte();
  selector.driverIndex = int8_t(in.Byte());
  uint8_t pick = in.Byte();
  selector.formatId = !table.rows.empty() && pick % 4 != 0
                          ? table.rows[pick % table.rows.size()].formatId
                          : pick % 8 == 0 ? FORMAT_TIFF : in.U32();
  const FormatRow *typeRow = table.rows.empty() ? nullptr : &table.rows[in.Byte() % table.rows.size()];
  uint8_t typePick = in.Byte();
  selector.imageType = typeRow != nullptr && typePick % 4 != 0
                           ? typeRow->imageTypes[typePick % 8].code
                           : TypeCode(in);

  // Room for the longest name block or text, as the interface asks of a host.
  size_t room = table.longestText + 64;
  for (const FormatRow &row : table.rows) room = std::max<size_t>(room, row.nameLength + 16);
  std::vector<char> name(room);
  DriverFns tiff{};
  uint32_t driverId = 0;
  KemIFSetup(&driverId, &tiff);
  std::vector<char> tiffName(4096);

  for (int q = 0; q < kQueries && !in.Done(); ++q) {
    uint32_t query = Query(in);
    int16_t count = 0;
    uint32_t value = 0;
    if (GetFormatCountProcEx(&selector, query, &count, passedCount, rows) != 0) count = 0;
    int answers = std::min<int>(std::max<int>(count, 0), kMaxAnswers);
    FormatQueryFn callback = in.Byte() % 4 == 0 ? nullptr : RowCallback;
    for (int i = -1; i <= answers; ++i) {
      GetFormatNameProcEx(&selector, query, int16_t(i), (i & 1) ? nullptr : name.data(), &value,
                          passedCount, rows, callback);
    }
    GetFormatNameProcEx(&selector, query, int16_t(in.U16()), name.data(), &value, passedCount, rows,
                        callback);
    if (tiff.GetFormatCount(&selector, query, &count) != 0) count = 0;
    answers = std::min<int>(std::max<int>(count, 0), kMaxAnswers);
    for (int i = 0; i <= answers; ++i)
      tiff.GetFormat(&selector, query, i, tiffName.data(), &value);
  }
}

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // Tables of one to four rows with every query, bytes counting up or
  // repeating, so that counts, ids and codes take many values.
  for (uint8_t rows = 0; rows <= kMaxRows; ++rows) {
    for (uint8_t step : {1, 3, 7, 0}) {
      std::vector<uint8_t> seed{rows};
      for (int i = 0; i < 700; ++i) seed.push_back(uint8_t(step == 0 ? 0x11 : i * step));
      seeds.push_back(seed);
    }
  }
  return seeds;
}

} // namespace kemfuzz
