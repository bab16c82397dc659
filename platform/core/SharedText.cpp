#include "platform/SharedText.h"

#include "platform/SysUtils.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t FirstBlock = std::size_t{4} << 10;
// From here on a block comes straight from the system and goes straight
// back: the allocator would keep tens of megabytes of a closed table.
constexpr std::size_t MappedFrom = std::size_t{1} << 20;

}  // namespace

TTextBlock::TTextBlock(std::size_t Capacity) : FCapacity(Capacity) {
  if (Capacity >= MappedFrom) {
    void* P = mmap(nullptr, Capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (P == MAP_FAILED) throw std::bad_alloc();
    FData = static_cast<char*>(P);
  } else {
    FData = static_cast<char*>(std::malloc(std::max<std::size_t>(Capacity, 1)));
    if (!FData) throw std::bad_alloc();
  }
}

TTextBlock::~TTextBlock() {
  if (FCapacity >= MappedFrom)
    munmap(FData, FCapacity);
  else
    std::free(FData);
}

bool TTextArena::Append(std::string_view Text, TPlace& Place) {
  if (FBlocks.empty() || FBlocks.back()->Capacity() - FBlocks.back()->Size() < Text.size()) {
    if (FBlocks.size() >= MaxBlocks || Text.size() > MaxBlock) return false;
    // Each block as large as all before it together, so that a column of
    // any size takes a few dozen blocks at most.
    std::size_t Capacity = FBlocks.empty() ? std::max(FFirst, FirstBlock) : FSize;
    Capacity = std::clamp(Capacity, FirstBlock, MaxBlock);
    Capacity = std::max(Capacity, Text.size());
    FBlocks.push_back(std::shared_ptr<TTextBlock>(new TTextBlock(Capacity)));
  }
  TTextBlock& B = *FBlocks.back();
  Place = {static_cast<uint32_t>(FBlocks.size() - 1), static_cast<uint32_t>(B.FSize)};
  if (!Text.empty()) std::memcpy(B.FData + B.FSize, Text.data(), Text.size());
  B.FSize += Text.size();
  FSize += Text.size();
  return true;
}

bool TTextArena::Adopt(TTextArena& Other, uint32_t& First) {
  if (FBlocks.size() + Other.FBlocks.size() > MaxBlocks) return false;
  First = static_cast<uint32_t>(FBlocks.size());
  FBlocks.insert(FBlocks.end(), std::make_move_iterator(Other.FBlocks.begin()),
                 std::make_move_iterator(Other.FBlocks.end()));
  FSize += Other.FSize;
  Other.Clear();
  return true;
}

void TTextArena::Clear() noexcept {
  FBlocks.clear();
  FSize = 0;
}
