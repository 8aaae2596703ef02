// The environment's queries: index checks, names and ids, and the format
// queries, which find a driver by format id and forward to its catalogue
// slots; drivers that answer with garbage are forwarded, never trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/driver_env.h"
#include "imagefile/driver_test_support.h"
#include "kemtiffn.h"
#include "support/leak_check.h"

namespace kem {
namespace {

using kemtest::Env;

int32_t KEMAPI GarbageName(char *buffer) {
  std::strcpy(buffer, "Garbage");
  return -99999;
}
// Claims success with a negative count, then fails every name query.
int32_t KEMAPI NegativeCount(const FormatSelector *, uint32_t, int16_t *count) {
  *count = -7;
  return 0;
}
int32_t KEMAPI FailingFormat(const FormatSelector *, uint32_t, int32_t, char *, uint32_t *value) {
  *value = FORMAT_PLEXUS_TIFF;  // written, but with a failure: not to be believed
  return 12345;
}
// Counts many formats and fails the count with a status outside the table.
int32_t KEMAPI StrangeCount(const FormatSelector *, uint32_t, int16_t *count) {
  *count = 30000;
  return 77777;
}

class DriverEnvQueries : public kemtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(KemIFEnvNew(&handle), 0);
    env = DriverEnvFromHandle(handle);
  }
  void TearDown() override {
    EXPECT_EQ(KemIFEnvFree(handle), 0);
    LeakCheckedTest::TearDown();
  }
  DriverEntry *Add(uint32_t id) {
    DriverEntry *entry = nullptr;
    EXPECT_EQ(DriverEnvAppend(env, &entry), 0);
    entry->driverId = id;
    return entry;
  }
  DriverEntry *AddTiff() {
    DriverEntry *entry = Add(0);
    EXPECT_EQ(KemIFSetup(&entry->driverId, &entry->fns), 0);
    return entry;
  }
  FormatSelector Selector(int32_t driverIndex, uint32_t formatId) const {
    FormatSelector selector{};
    selector.env = handle;
    selector.driverIndex = driverIndex;
    selector.formatId = formatId;
    return selector;
  }

  KemDriverEnv handle = 0;
  DriverEnv *env = nullptr;
};

TEST_F(DriverEnvQueries, IndexOutsideTheListIsOutOfRange) {
  AddTiff();
  char name[64];
  uint32_t id = 0;
  for (int32_t index : {-1, 1, INT32_MIN}) {
    EXPECT_EQ(KemIFEnvGetName(handle, index, name), ERR_OUT_OF_RANGE) << index;
    EXPECT_EQ(KemIFEnvGetID(handle, index, &id), ERR_OUT_OF_RANGE) << index;
  }
  EXPECT_EQ(KemIFEnvGetID(handle, 0, &id), 0);
  EXPECT_EQ(id, 55u);
  EXPECT_EQ(KemIFEnvGetName(handle, 0, name), 0);
  EXPECT_STREQ(name, "TIFF (*.TIF)");

  uint32_t untouched = 0xABCD;
  EXPECT_EQ(KemIFEnvGetTags(handle, &untouched), 0);
  EXPECT_EQ(untouched, 0xABCDu);
}

TEST_F(DriverEnvQueries, StaleOrNullEnvironmentsAndOutputs) {
  int32_t count = 5;
  uint32_t id = 0;
  char name[8];
  EXPECT_EQ(KemIFEnvGetCount(0, &count), ERR_BAD_HANDLE);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(KemIFEnvGetCount(handle, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemIFEnvGetID(0, 0, &id), ERR_BAD_HANDLE);
  EXPECT_EQ(KemIFEnvGetName(0, 0, name), ERR_BAD_HANDLE);
  EXPECT_EQ(KemIFEnvAdd(0, "TIFF"), ERR_BAD_HANDLE);
  EXPECT_EQ(KemIFEnvAdd(handle, nullptr), ERR_OUT_OF_RANGE);
  int16_t formats = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(nullptr, QUERY_FORMATS, &formats), ERR_OUT_OF_RANGE);
  FormatSelector stale = Selector(0, FORMAT_TIFF);
  stale.env = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&stale, QUERY_FORMATS, &formats), ERR_BAD_HANDLE);
  AddTiff();
  EXPECT_EQ(KemIFEnvGetID(handle, 0, nullptr), ERR_OUT_OF_RANGE);
  EXPECT_EQ(KemIFEnvGetName(handle, 0, nullptr), ERR_OUT_OF_RANGE);
}

TEST_F(DriverEnvQueries, FormatQueriesReachTheTiffCatalogue) {
  AddTiff();
  FormatSelector selector = Selector(-1, FORMAT_PLEXUS_TIFF);
  int16_t count = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_IMAGE_TYPES, &count), 0);
  EXPECT_EQ(count, 6);
  char name[64];
  uint32_t value = 0;
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_IMAGE_TYPES, 5, name, &value), 0);
  EXPECT_STREQ(name, "24 bit Color");
  EXPECT_EQ(value, 0x07300000u);
  // The catalogue's own -1 comes back as it is.
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_IMAGE_TYPES, 6, name, &value), -1);

  selector = Selector(-1, 0x999);
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), ERR_FORMAT_NOT_LISTED);
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_FORMATS, 0, name, &value), ERR_FORMAT_NOT_LISTED);
  selector = Selector(1, FORMAT_TIFF);
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), ERR_OUT_OF_RANGE);
  selector = Selector(-2, FORMAT_TIFF);
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), ERR_OUT_OF_RANGE);
}

TEST_F(DriverEnvQueries, DriverWithoutCatalogueSlotsIsNotSupported) {
  DriverEntry *plain = Add(7);
  plain->fns.GetName = GarbageName;
  AddTiff();
  FormatSelector selector = Selector(0, FORMAT_TIFF);
  int16_t count = 0;
  char name[64];
  uint32_t value = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), ERR_NOT_SUPPORTED);
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_FORMATS, 0, name, &value), ERR_NOT_SUPPORTED);
  // Searched by format id, it lists nothing and the TIFF driver answers.
  selector.driverIndex = -1;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), 0);
  EXPECT_EQ(count, 2);
}

// Garbage from a driver is forwarded: its statuses unchanged, its counts
// and values never read after a failure or taken as a list to walk.
TEST_F(DriverEnvQueries, GarbageAnswersAreForwardedNeverTrusted) {
  DriverEntry *negative = Add(1);
  negative->fns.GetName = GarbageName;
  negative->fns.GetFormatCount = NegativeCount;
  negative->fns.GetFormat = FailingFormat;
  DriverEntry *strange = Add(2);
  strange->fns.GetFormatCount = StrangeCount;
  strange->fns.GetFormat = FailingFormat;
  DriverEntry *failing = Add(3);
  failing->fns.GetFormatCount = [](const FormatSelector *, uint32_t, int16_t *count) KEMAPI -> int32_t {
    *count = 3;  // a count with success, and every name query fails
    return 0;
  };
  failing->fns.GetFormat = FailingFormat;
  AddTiff();

  char name[64];
  EXPECT_EQ(KemIFEnvGetName(handle, 0, name), -99999);
  FormatSelector selector = Selector(-1, FORMAT_PLEXUS_TIFF);
  int16_t count = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), 0);
  EXPECT_EQ(count, 2);  // the TIFF driver's answer: the others list nothing
  selector.driverIndex = 1;
  EXPECT_EQ(KemIFEnvGetFormatCount(&selector, QUERY_FORMATS, &count), 77777);
  uint32_t value = 0;
  EXPECT_EQ(KemIFEnvGetFormat(&selector, QUERY_FORMATS, 0, name, &value), 12345);
}

// A careless driver: counts of 32,767 for every query, and texts without an
// end (8 KiB of letters). The host gets counts held to what a catalogue
// holds and texts ended within 4,096 bytes; nothing is written past them.
int32_t KEMAPI EndlessName(char *buffer) {
  std::memset(buffer, 'G', 8192);
  return 0;
}
int32_t KEMAPI HugeCount(const FormatSelector *, uint32_t, int16_t *count) {
  *count = 32767;
  return 0;
}
int32_t KEMAPI EndlessFormat(const FormatSelector *, uint32_t, int32_t index, char *name,
                             uint32_t *value) {
  if (name != nullptr) std::memset(name, 'N', 8192);
  *value = static_cast<uint32_t>(index);
  return 0;
}

TEST_F(DriverEnvQueries, CarelessAnswersAreBoundedAndEnded) {
  DriverEntry *careless = Add(9);
  careless->fns.GetName = EndlessName;
  careless->fns.GetFormatCount = HugeCount;
  careless->fns.GetFormat = EndlessFormat;
  std::vector<char> out(8192, 'x');
  ASSERT_EQ(KemIFEnvGetName(handle, 0, out.data()), 0);
  EXPECT_EQ(std::string(out.data()), std::string(4094, 'G'));
  EXPECT_EQ(out[4095], '\0');
  EXPECT_EQ(out[4096], 'x') << "written past the 4,096 bytes handed on";
  struct Case {
    uint32_t query;
    int16_t count;
    bool list; // a name block (description, NUL, pattern, NUL, NUL)
  } cases[] = {{QUERY_FORMATS, 256, true},      {QUERY_ALL_FORMATS, 256, true},
               {QUERY_IMAGE_TYPES, 8, false},   {QUERY_COMPRESSIONS, 8, false},
               {QUERY_BITS_PER_SAMPLE, 8, false}, {QUERY_CALLBACK, 1, false}};
  FormatSelector selector = Selector(0, FORMAT_TIFF);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    int16_t count = 0;
    EXPECT_EQ(KemIFEnvGetFormatCount(&selector, c.query, &count), 0);
    EXPECT_EQ(count, c.count);
    std::fill(out.begin(), out.end(), 'x');
    uint32_t value = 0;
    EXPECT_EQ(KemIFEnvGetFormat(&selector, c.query, 3, out.data(), &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(std::strlen(out.data()), c.list ? 4094u : 4095u);
    EXPECT_EQ(out[4096], 'x');
  }
  // A search by format id asks at most 256 of the 32,767 rows claimed.
  FormatSelector search = Selector(-1, 300);
  int16_t count = 0;
  EXPECT_EQ(KemIFEnvGetFormatCount(&search, QUERY_IMAGE_TYPES, &count), ERR_FORMAT_NOT_LISTED);
  search.formatId = 200;
  EXPECT_EQ(KemIFEnvGetFormatCount(&search, QUERY_IMAGE_TYPES, &count), 0);
}

}  // namespace
}  // namespace kem
