#pragma once
// Text written once and shared by whoever holds it: a table's snapshot
// writes its texts into blocks that never change a byte once written and
// never move, and a tree built from it refers to its labels there instead
// of keeping a copy of each (at a million labels of 200 bytes, the copy was
// 200 MB of fresh memory the system had to clear first).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Room for text, filled from its start. Only the arena that made a block
// writes to it, and only past what it wrote before: a view of the bytes
// written stays valid and unchanged for as long as the block lives, and a
// block lives while anyone holds a reference to it.
class TTextBlock : public std::enable_shared_from_this<TTextBlock> {
public:
  ~TTextBlock();
  TTextBlock(const TTextBlock&) = delete;
  TTextBlock& operator=(const TTextBlock&) = delete;

  const char* Data() const noexcept { return FData; }
  std::size_t Size() const noexcept { return FSize; }  // bytes written
  std::size_t Capacity() const noexcept { return FCapacity; }
  bool Holds(std::string_view Text) const noexcept {
    return Text.data() >= FData && Text.data() + Text.size() <= FData + FSize;
  }

private:
  friend class TTextArena;
  explicit TTextBlock(std::size_t Capacity);

  char* FData;
  std::size_t FSize = 0;
  std::size_t FCapacity;
};

// A text and, when it lies in a block of shared text, that block; a holder
// that keeps the text may keep a reference to the block instead of a copy.
struct TSharedText {
  std::string_view Text;
  const TTextBlock* Block = nullptr;
};

// Texts back to back in blocks that grow with what they hold, up to
// MaxBlock each. Appending never moves or changes what was appended before;
// a text is found again by its block and its offset there.
class TTextArena {
public:
  static constexpr std::size_t MaxBlock = std::size_t{16} << 20;
  static constexpr std::size_t MaxBlocks = std::size_t{1} << 16;

  TTextArena() = default;
  TTextArena(TTextArena&&) noexcept = default;
  TTextArena& operator=(TTextArena&&) noexcept = default;
  TTextArena(const TTextArena&) = delete;
  TTextArena& operator=(const TTextArena&) = delete;

  struct TPlace {
    uint32_t Block;
    uint32_t Offset;
  };
  // Text of at most MaxBlock bytes; false when the arena holds MaxBlocks
  // blocks and none has room for it.
  bool Append(std::string_view Text, TPlace& Place);
  std::string_view View(TPlace Place, std::size_t Length) const noexcept {
    return {FBlocks[Place.Block]->Data() + Place.Offset, Length};
  }
  const TTextBlock* Block(uint32_t Index) const noexcept { return FBlocks[Index].get(); }
  // The room the first block takes when it comes: a reader that knows how
  // much text is coming saves the blocks it would grow through.
  void Reserve(std::size_t Bytes) noexcept { FFirst = Bytes; }
  std::size_t Size() const noexcept { return FSize; }  // bytes appended
  std::size_t BlockCount() const noexcept { return FBlocks.size(); }
  // Takes Other's blocks after its own, Other left empty: a text at
  // {Block, Offset} there is at {Block + First, Offset} here, where First is
  // the count of blocks this arena had. False, nothing taken, when the two
  // together would hold more than MaxBlocks blocks.
  bool Adopt(TTextArena& Other, uint32_t& First);
  // Lets go of every block; those others hold stay theirs.
  void Clear() noexcept;

private:
  std::vector<std::shared_ptr<TTextBlock>> FBlocks;
  std::size_t FSize = 0;
  std::size_t FFirst = 0;
};
