#include "kadmo/core/memory.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <mutex>
#include <new>

namespace kadmo::core {

void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes < 2 * kHuge || data == nullptr) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

struct KeptBlocks {
  struct Block {
    void* p;
    std::size_t bytes;
  };
  static constexpr std::size_t kMaxBlocks = 8;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  std::mutex m;
  std::array<Block, kMaxBlocks> blocks{};  // oldest first
  std::size_t count = 0, total = 0;
};

// Never destroyed: buffers freed during static destruction still find it.
// A fork while another thread holds the lock would leave the child's copy
// locked for good: the lock is taken across the fork.
KeptBlocks& kept_blocks() {
  static KeptBlocks* k = [] {
    auto* made = new KeptBlocks;
    (void)pthread_atfork([] { kept_blocks().m.lock(); }, [] { kept_blocks().m.unlock(); },
                         [] { kept_blocks().m.unlock(); });
    return made;
  }();
  return *k;
}

// The sanitizer build frees every block, so that a use after free shows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

}  // namespace

void* take_large_block(std::size_t bytes) noexcept {
  if (!kKeepBlocks || bytes < kKeptBlockMin) return nullptr;
  KeptBlocks& k = kept_blocks();
  try {
    std::lock_guard lock(k.m);
    // A block of about the size asked: a small request does not pin a large
    // one. The newest fitting block is the likeliest to be in the cache.
    for (std::size_t i = k.count; i-- > 0;) {
      const std::size_t b = k.blocks[i].bytes;
      if (b < bytes || b - bytes > bytes / 4) continue;
      void* p = k.blocks[i].p;
      k.total -= b;
      for (std::size_t j = i + 1; j < k.count; ++j) k.blocks[j - 1] = k.blocks[j];
      --k.count;
      return p;
    }
  } catch (...) {
  }
  return nullptr;
}

std::size_t kept_block_bytes() noexcept {
  KeptBlocks& k = kept_blocks();
  try {
    std::lock_guard lock(k.m);
    return k.total;
  } catch (...) {
    return 0;
  }
}

bool keep_large_block(void* p, std::size_t bytes) noexcept {
  if (!kKeepBlocks || bytes < kKeptBlockMin || bytes > KeptBlocks::kMaxBytes) return false;
  KeptBlocks& k = kept_blocks();
  std::array<void*, KeptBlocks::kMaxBlocks> evicted{};
  std::size_t n_evicted = 0;
  try {
    std::lock_guard lock(k.m);
    while (k.count == KeptBlocks::kMaxBlocks || k.total + bytes > KeptBlocks::kMaxBytes) {
      evicted[n_evicted++] = k.blocks[0].p;
      k.total -= k.blocks[0].bytes;
      for (std::size_t i = 1; i < k.count; ++i) k.blocks[i - 1] = k.blocks[i];
      --k.count;
    }
    k.blocks[k.count++] = {p, bytes};
    k.total += bytes;
  } catch (...) {
    return false;
  }
  for (std::size_t i = 0; i < n_evicted; ++i) ::operator delete(evicted[i], std::align_val_t{kBlockAlign});
  return true;
}

}  // namespace kadmo::core
