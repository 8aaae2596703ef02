// KemtPrint: a tag or list, nested objects included, as indented text lines
// handed one at a time to the print sink (standard error unless a host
// installed its own with KemtSetPrintSink).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/tag_list.h"
#include "core/tag_value_block.h"
#include "platform/memory.h"

namespace kem {
namespace {

std::atomic<KemtPrintSink> g_sink{nullptr};
std::atomic<void *> g_sinkContext{nullptr};

void Emit(const char *line) {
  KemtPrintSink sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr) {
    sink(line, g_sinkContext.load(std::memory_order_acquire));
  } else {
    std::fputs(line, stderr);
  }
}

// Deepest level printed; deeper objects print nothing.
constexpr int32_t kMaxDepth = 10;

// One line of output, built in memory of the size it needs. The line starts
// in a buffer of its own and moves to the heap when it outgrows it; should
// no memory be had, the line is cut cleanly where it stands and still ends
// with its newline.
class Line {
public:
  Line() { text_[0] = 0; }
  ~Line() {
    if (text_ != inline_) RawFree(text_);
  }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  void Tabs(int32_t count) {
    for (int32_t i = 0; i < count; ++i) Append("\t", 1);
  }

  void Format(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char small[64];
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) return;
    if (size_t(needed) < sizeof small) {
      Append(small, size_t(needed));
      return;
    }
    if (!Reserve(size_t(needed))) return;
    va_start(args, format);
    std::vsnprintf(text_ + length_, size_t(needed) + 1, format, args);
    va_end(args);
    length_ += size_t(needed);
  }

  void Append(const char *text, size_t length) {
    if (!Reserve(length)) return;
    std::memcpy(text_ + length_, text, length);
    length_ += length;
    text_[length_] = 0;
  }

  void Send() {
    // Room for the newline is always kept, so even a cut line ends with one.
    text_[length_] = '\n';
    text_[length_ + 1] = 0;
    Emit(text_);
  }

private:
  // Makes room for `more` characters plus the newline and terminator.
  bool Reserve(size_t more) {
    if (cut_) return false;
    size_t needed = length_ + more + 2;
    if (needed <= room_) return true;
    size_t room = room_ * 2 > needed ? room_ * 2 : needed;
    char *grown = static_cast<char *>(text_ == inline_ ? RawAlloc(room, false)
                                                       : RawRealloc(text_, room));
    if (grown == nullptr) {
      cut_ = true;
      return false;
    }
    if (text_ == inline_) std::memcpy(grown, inline_, length_ + 1);
    text_ = grown;
    room_ = room;
    return true;
  }

  char inline_[300];
  char *text_ = inline_;
  size_t length_ = 0;
  size_t room_ = sizeof inline_;
  bool cut_ = false;
};

const char *TypeName(uint32_t type) {
  static const char *const kNames[7] = {"not used", "BYTE",     "ASCII",    "SHORT",
                                        "LONG",     "RATIONAL", "TAGORLIST"};
  static const char *const kEightByteNames[3] = {"LONG8", "SLONG8", "IFD8"};
  if (IsEightByteInteger(type)) return kEightByteNames[type - LONG8];
  return type < 7 ? kNames[type] : nullptr;
}

void PrintObject(uint32_t handle, int32_t depth);

void PrintString(const ValueRecord &value, int32_t depth) {
  Line line;
  line.Tabs(depth);
  uint32_t held = BlockBytes(value);
  if (held == 0) {
    line.Format("Val= No String!!");
  } else {
    line.Format("Val= ");
    // The block ends in a zero, but only the bytes it really holds are read.
    const char *text = reinterpret_cast<const char *>(value.block);
    const void *end = std::memchr(text, 0, held);
    line.Append(text, end == nullptr ? held : size_t(static_cast<const char *>(end) - text));
  }
  line.Send();
}

// One element's text: BYTE and SHORT as unsigned numbers, LONG as a signed
// 32-bit number, RATIONAL as numerator/denominator, the 8-byte integers as
// 64-bit numbers (SLONG8 signed); other types have none.
void AppendElement(Line &line, uint32_t type, const uint8_t *element) {
  switch (type) {
    case BYTE: line.Format("%u", unsigned(element[0])); break;
    case SHORT: {
      uint16_t value;
      std::memcpy(&value, element, 2);
      line.Format("%u", unsigned(value));
      break;
    }
    case LONG: {
      int32_t value;
      std::memcpy(&value, element, 4);
      line.Format("%d", value);
      break;
    }
    case LONG8:
    case IFD8:
    case SLONG8: {
      uint64_t value;
      std::memcpy(&value, element, 8);
      if (type == SLONG8) line.Format("%lld", static_cast<long long>(value));
      else line.Format("%llu", static_cast<unsigned long long>(value));
      break;
    }
    case RATIONAL: {
      int32_t pair[2];
      std::memcpy(pair, element, 8);
      line.Format("%d/%d", pair[0], pair[1]);
      break;
    }
    default: break;
  }
}

void PrintNumbers(const ValueRecord &value, int32_t depth) {
  Line line;
  line.Tabs(depth);
  line.Format("Val= ");
  // Element 0 is the first value word as a whole, read as signed.
  if (value.type == RATIONAL) {
    line.Format("%d/%d", int32_t(value.value0), int32_t(value.value1));
  } else if (value.type == BYTE || value.type == SHORT || value.type == LONG) {
    line.Format("%d", int32_t(value.value0));
  } else if (IsEightByteInteger(value.type)) {
    uint8_t element[8];
    uint64_t whole = value.value0 | uint64_t{value.value1} << 32;
    std::memcpy(element, &whole, 8);
    AppendElement(line, value.type, element);
  }
  // Only elements the block really holds are printed.
  uint32_t width = ValueElementSize(value.type);
  uint32_t elements = value.count > 1 ? value.count - 1 : 0;
  uint32_t held = width == 0 ? 0 : BlockBytes(value) / width;
  if (elements > held) elements = held;
  for (uint32_t i = 0; i < elements; ++i) {
    line.Append(",", 1);
    AppendElement(line, value.type, value.block + size_t(i) * width);
  }
  line.Send();
}

void PrintNested(const ValueRecord &value, int32_t depth) {
  PrintObject(value.value0, depth + 1);
  if (value.count <= 1) return;
  uint32_t entries = BlockBytes(value) / 4;
  if (entries > value.count - 1) entries = value.count - 1;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t handle;
    std::memcpy(&handle, value.block + size_t(i) * 4, 4);
    PrintObject(handle, depth + 1);
  }
}

void PrintTag(const Tag *tag, int32_t depth) {
  if (depth > kMaxDepth) return;
  const ValueRecord &value = tag->current;
  {
    Line line;
    line.Tabs(depth > 0 ? depth - 1 : 0);
    line.Format("TAG\tTag= 0x%x", value.tagNumber);
    line.Send();
  }
  {
    Line line;
    line.Tabs(depth);
    if (const char *name = TypeName(value.type)) {
      line.Format("Type= %s", name);
    } else {
      line.Format("Type= %u", value.type);
    }
    line.Send();
  }
  {
    Line line;
    line.Tabs(depth);
    line.Format("Flags= 0x%x", value.flags);
    line.Send();
  }
  {
    Line line;
    line.Tabs(depth);
    line.Format("Count= %d", int32_t(value.count));
    line.Send();
  }
  if ((value.flags & TAG_DEFERRED) != 0) {
    // The elements are still in the file; the first value word says where.
    Line line;
    line.Tabs(depth);
    line.Format("Val= (in file at offset %llu)",
                (unsigned long long)(value.value0 | uint64_t{value.value1} << 32));
    line.Send();
  } else if (value.type == ASCII) {
    PrintString(value, depth);
  } else if (value.type == TAGORLIST) {
    PrintNested(value, depth);
  } else {
    PrintNumbers(value, depth);
  }
}

void PrintList(const TagList *list, int32_t depth) {
  if (depth > kMaxDepth) return;
  {
    Line line;
    line.Tabs(depth);
    line.Format("LIST\tCount= %d tags", list->count);
    line.Send();
  }
  for (int32_t i = 0; i < list->count; ++i) PrintTag(list->entries[i], depth + 1);
}

void PrintObject(uint32_t handle, int32_t depth) {
  if (const Tag *tag = TagFromHandle(handle)) {
    PrintTag(tag, depth);
  } else if (const TagList *list = ListFromHandle(handle)) {
    PrintList(list, depth);
  }
}

} // namespace
} // namespace kem

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtPrint(KemtObject object, int32_t depth) {
  kem::PrintObject(object, depth < 0 ? 0 : depth);
  return 0;
}

extern "C" KEMTIFFN_EXPORT void KEMAPI KemtSetPrintSink(KemtPrintSink sink, void *context) {
  kem::g_sinkContext.store(context, std::memory_order_release);
  kem::g_sink.store(sink, std::memory_order_release);
}
