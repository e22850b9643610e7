// DOS memory: first-fit blocks in a chain of memory control blocks over
// 2000-9FFF of conventional memory.
#include <gtest/gtest.h>

#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "support/machine_calls.h"

namespace {

constexpr uint16_t ARENA = 0x2000;
constexpr uint16_t ARENA_PARAGRAPHS = 0x7FFF;  // 2001-9FFF

class DosMemory : public ::testing::Test {
 protected:
  DosMemory() {
    pc::reset();
    pc::install_dos();
  }
  // The segment, or 0 with the DOS error in error_ and the largest block in largest_.
  uint16_t allocate(uint16_t paragraphs) {
    pc::Regs r;
    r.set_ah(pc::DOS_ALLOCATE);
    r.bx = paragraphs;
    r = dos::call(r);
    if (r.carry()) {
      error_ = r.ax;
      largest_ = r.bx;
      return 0;
    }
    return r.ax;
  }
  int release(uint16_t segment) {
    pc::Regs r;
    r.set_ah(pc::DOS_RELEASE);
    r.es = segment;
    r = dos::call(r);
    return r.carry() ? r.ax : 0;
  }
  int resize(uint16_t segment, uint16_t paragraphs) {
    pc::Regs r;
    r.set_ah(pc::DOS_RESIZE);
    r.es = segment;
    r.bx = paragraphs;
    r = dos::call(r);
    if (r.carry()) largest_ = r.bx;
    return r.carry() ? r.ax : 0;
  }
  char type(uint16_t block) { return char(pc::peek_byte(uint16_t(block - 1), 0)); }
  uint16_t owner(uint16_t block) { return pc::peek_word(uint16_t(block - 1), 1); }
  uint16_t size(uint16_t block) { return pc::peek_word(uint16_t(block - 1), 3); }

  int error_ = 0;
  uint16_t largest_ = 0;
};

TEST_F(DosMemory, BlocksAreCarvedFromTheArenaInOrder) {
  EXPECT_EQ(type(ARENA + 1), 'Z');
  EXPECT_EQ(size(ARENA + 1), ARENA_PARAGRAPHS);
  uint16_t a = allocate(0x72);  // the download window's saved screen block
  uint16_t b = allocate(0x100);
  EXPECT_EQ(a, ARENA + 1);
  EXPECT_EQ(b, a + 0x72 + 1);
  EXPECT_EQ(type(a), 'M');
  EXPECT_NE(owner(a), 0);
  EXPECT_EQ(size(a), 0x72);
  uint16_t rest = uint16_t(b + 0x100 + 1);
  EXPECT_EQ(type(rest), 'Z');
  EXPECT_EQ(owner(rest), 0);
  EXPECT_EQ(size(rest), ARENA_PARAGRAPHS - 0x72 - 1 - 0x100 - 1);
  // The machine memory of a block is really there to use.
  pc::poke_byte(b, 0x0FFF, 0xAB);
  EXPECT_EQ(pc::peek_byte(b, 0x0FFF), 0xAB);
  EXPECT_EQ(size(rest), ARENA_PARAGRAPHS - 0x72 - 1 - 0x100 - 1);
}

TEST_F(DosMemory, FreedBlocksAreReusedFirstFitAndJoined) {
  uint16_t a = allocate(0x80);
  uint16_t b = allocate(0x80);
  uint16_t c = allocate(0x80);
  ASSERT_NE(c, 0);
  EXPECT_EQ(release(a), pc::DOS_OK);
  EXPECT_EQ(allocate(0x40), a);  // the first hole that fits
  EXPECT_EQ(release(a), pc::DOS_OK);
  EXPECT_EQ(release(b), pc::DOS_OK);
  EXPECT_EQ(allocate(0x100), a);  // the two holes joined: 0x80 + 1 + 0x80
  EXPECT_EQ(release(a), pc::DOS_OK);
  EXPECT_EQ(release(c), pc::DOS_OK);
  EXPECT_EQ(allocate(ARENA_PARAGRAPHS), ARENA + 1);  // all of it, joined again
}

TEST_F(DosMemory, RefusalsSayWhyAndHowMuchThereIs) {
  uint16_t a = allocate(0x1000);
  ASSERT_NE(a, 0);
  EXPECT_EQ(allocate(ARENA_PARAGRAPHS), 0);
  EXPECT_EQ(error_, pc::DOS_ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(largest_, ARENA_PARAGRAPHS - 0x1000 - 1);
  EXPECT_EQ(release(uint16_t(a + 1)), pc::DOS_ERR_INVALID_BLOCK);  // not a block
  EXPECT_EQ(release(0xB800), pc::DOS_ERR_INVALID_BLOCK);
  EXPECT_EQ(release(a), pc::DOS_OK);
}

TEST_F(DosMemory, ResizeGrowsIntoFreeRoomAndShrinks) {
  uint16_t a = allocate(0x100);
  uint16_t b = allocate(0x100);
  uint16_t c = allocate(0x100);
  ASSERT_NE(c, 0);
  EXPECT_EQ(release(b), pc::DOS_OK);
  EXPECT_EQ(resize(a, 0x180), pc::DOS_OK);
  EXPECT_EQ(size(a), 0x180);
  EXPECT_EQ(resize(a, 0x300), pc::DOS_ERR_INSUFFICIENT_MEMORY);  // c is in the way
  EXPECT_EQ(largest_, 0x100 + 1 + 0x100);
  EXPECT_EQ(size(a), 0x180);  // unchanged by the refusal
  EXPECT_EQ(resize(a, 0x10), pc::DOS_OK);
  EXPECT_EQ(size(a), 0x10);
  EXPECT_EQ(allocate(0x1F0), a + 0x10 + 1);  // the room given back
  EXPECT_EQ(resize(uint16_t(a + 3), 1), pc::DOS_ERR_INVALID_BLOCK);
}

TEST_F(DosMemory, ExhaustionFailsCleanly) {
  int blocks = 0;
  while (allocate(0x400) != 0) ++blocks;
  EXPECT_EQ(blocks, ARENA_PARAGRAPHS / 0x401);
  EXPECT_EQ(error_, pc::DOS_ERR_INSUFFICIENT_MEMORY);
}

}  // namespace
