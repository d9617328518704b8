#include "shared_heap.h"

#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace hosttool::sharedheap {
namespace {

// Each block begins with its whole size, so that it goes back to its list
// without being told; the header keeps the block 16-byte aligned.
constexpr size_t headerSize = 16;
// Small blocks come in sizes 32, 48, 64, 96, ... up to 1 MiB, each with a
// list of its free blocks; a larger one is rounded to 64 KiB and kept in one
// list of free large blocks, its pages handed back to the system when freed.
constexpr size_t smallestClass = 32;
constexpr size_t largestSmall = size_t{1} << 20U;
constexpr size_t classCount = 31;
constexpr size_t largeUnit = size_t{64} << 10U;

struct FreeBlock {
  FreeBlock *next;
};
struct FreeLarge {
  FreeLarge *next;
  size_t size;
};

// At the start of the mapping, so that both processes see the same lists.
struct Control {
  std::atomic<int> lock;
  bool overflowed;
  size_t used;  // bytes of the mapping handed out, this control included
  FreeBlock *free[classCount];
  FreeLarge *freeLarge;
};

// The mapping: in each process's own memory, the same in both after fork.
unsigned char *base = nullptr;
size_t capacity = 0;

// Set in a process a plug-in forked: the heap is not its own.
bool leftToWorker = false;

Control &control() { return *reinterpret_cast<Control *>(base); }

class Locked {
 public:
  Locked() {
    while (control().lock.exchange(1, std::memory_order_acquire) != 0) sched_yield();
  }
  ~Locked() { control().lock.store(0, std::memory_order_release); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// The class of a block of total bytes (header included), and its size.
size_t classOf(size_t total, size_t &rounded) {
  if (total <= smallestClass) {
    rounded = smallestClass;
    return 0;
  }
  const auto bits = static_cast<size_t>(std::bit_width(total - 1));  // 2^bits >= total
  const size_t threeQuarters = size_t{3} << (bits - 2);
  if (total <= threeQuarters) {
    rounded = threeQuarters;
    return 2 * (bits - 6) + 1;
  }
  rounded = size_t{1} << bits;
  return 2 * (bits - 5);
}

void *take(size_t total) {
  Control &heap = control();
  if (capacity - heap.used < total) return nullptr;
  void *block = base + heap.used;
  heap.used += total;
  return block;
}

void *allocateShared(size_t size) {
  if (size > capacity) return nullptr;
  const size_t total = size + headerSize;
  size_t rounded = 0;
  unsigned char *block = nullptr;
  const Locked locked;
  Control &heap = control();
  if (total <= largestSmall) {
    const size_t index = classOf(total, rounded);
    if (FreeBlock *free = heap.free[index]) {
      heap.free[index] = free->next;
      block = reinterpret_cast<unsigned char *>(free);
    } else {
      block = static_cast<unsigned char *>(take(rounded));
    }
  } else {
    rounded = (total + largeUnit - 1) / largeUnit * largeUnit;
    for (FreeLarge **link = &heap.freeLarge; *link != nullptr; link = &(*link)->next) {
      if ((*link)->size >= rounded) {
        rounded = (*link)->size;
        block = reinterpret_cast<unsigned char *>(*link);
        *link = (*link)->next;
        break;
      }
    }
    if (block == nullptr) block = static_cast<unsigned char *>(take(rounded));
  }
  if (block == nullptr) {
    heap.overflowed = true;
    return nullptr;
  }
  *reinterpret_cast<size_t *>(block) = rounded;
  return block + headerSize;
}

void releaseShared(void *pointer) {
  unsigned char *const block = static_cast<unsigned char *>(pointer) - headerSize;
  const size_t size = *reinterpret_cast<size_t *>(block);
  const Locked locked;
  Control &heap = control();
  if (size <= largestSmall) {
    size_t rounded = 0;
    auto *free = reinterpret_cast<FreeBlock *>(block);
    const size_t index = classOf(size, rounded);
    free->next = heap.free[index];
    heap.free[index] = free;
    return;
  }
  // The pages past the first go back to the system until the block is used again.
  (void)madvise(block + largeUnit, size - largeUnit, MADV_REMOVE);
  auto *free = reinterpret_cast<FreeLarge *>(block);
  free->size = size;
  free->next = heap.freeLarge;
  heap.freeLarge = free;
}

void *allocate(size_t size) {
  if (base != nullptr && !leftToWorker) {
    if (void *block = allocateShared(size)) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void release(void *pointer) {
  if (pointer == nullptr) return;
  if (holds(pointer)) {
    if (!leftToWorker) releaseShared(pointer);
  } else {
    std::free(pointer);
  }
}

void *allocateOrThrow(size_t size) {
  void *block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Blocks aligned past 16 bytes stay in libc's heap.
void *allocateAligned(size_t size, std::align_val_t alignment) {
  const auto align = static_cast<size_t>(alignment);
  if (align <= headerSize) return allocate(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

}  // namespace

bool share() {
  if (base != nullptr) return true;
  // Address space only, backed as it is used: as much as the word size
  // leaves room for beside a capture's mapped windows.
  size_t size = sizeof(void *) == 8 ? size_t{16} << 30U : size_t{512} << 20U;
  for (; size >= (size_t{64} << 20U); size /= 2) {
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) continue;
    capacity = size;
    base = static_cast<unsigned char *>(mapping);
    Control &heap = *new (base) Control{};
    heap.used = (sizeof(Control) + headerSize - 1) / headerSize * headerSize;
    return true;
  }
  return false;
}

bool shared() { return base != nullptr; }

bool holds(const void *pointer) {
  const auto *byte = static_cast<const unsigned char *>(pointer);
  return base != nullptr && byte >= base && byte < base + capacity;
}

bool overflowed() { return base != nullptr && control().overflowed; }

void leaveToWorker() { leftToWorker = true; }

void releaseAfterWorker() {
  if (base != nullptr) control().lock.store(0, std::memory_order_release);
}

}  // namespace hosttool::sharedheap

// Every allocation of the tool's C++ code goes through the shared heap once
// it is shared, and to libc's heap before.
void *operator new(size_t size) { return hosttool::sharedheap::allocateOrThrow(size); }
void *operator new[](size_t size) { return hosttool::sharedheap::allocateOrThrow(size); }
void *operator new(size_t size, const std::nothrow_t & /*tag*/) noexcept {
  return hosttool::sharedheap::allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t & /*tag*/) noexcept {
  return hosttool::sharedheap::allocate(size);
}
void *operator new(size_t size, std::align_val_t alignment) {
  void *block = hosttool::sharedheap::allocateAligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void *operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void *pointer) noexcept { hosttool::sharedheap::release(pointer); }
void operator delete[](void *pointer) noexcept { hosttool::sharedheap::release(pointer); }
void operator delete(void *pointer, size_t /*size*/) noexcept { hosttool::sharedheap::release(pointer); }
void operator delete[](void *pointer, size_t /*size*/) noexcept { hosttool::sharedheap::release(pointer); }
void operator delete(void *pointer, std::align_val_t /*alignment*/) noexcept { hosttool::sharedheap::release(pointer); }
void operator delete[](void *pointer, std::align_val_t /*alignment*/) noexcept {
  hosttool::sharedheap::release(pointer);
}
void operator delete(void *pointer, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  hosttool::sharedheap::release(pointer);
}
void operator delete[](void *pointer, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  hosttool::sharedheap::release(pointer);
}
