// DOS memory allocation over a chain of memory control blocks (MCBs).
//
// Conventional memory of the machine:
//   0000-003F  interrupt vectors          0040-004F  BIOS data area
//   0FF0-0FFF  the door's PSP             1000-1FFF  the door's own data (the C
//                                                    runtime's transfer area)
//   2000-9FFF  the arena: the first MCB at 2000, blocks handed out from 2001
//   A000-FFFF  video memory and ROM
// Each MCB is the paragraph before its block: byte 0 'M' (more follow) or 'Z'
// (the last), word 1 the owner's PSP (0 free), word 3 the size in paragraphs,
// bytes 8-15 the owner's name. Allocation is first fit, as DOS does by
// default; adjacent free blocks are joined while the chain is walked.
#include <cstring>

#include "pc/dos/dos_internal.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr uint16_t ARENA_FIRST_MCB = 0x2000;
constexpr uint16_t ARENA_LAST_PARAGRAPH = 0x9FFF;
constexpr uint16_t DOOR_PSP = 0x0FF0;
constexpr char DOOR_NAME[8] = {'T', 'O', 'M', 'E', 'H', 'A', 'L', 'L'};

constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t MCB_TYPE = 0;
constexpr uint16_t MCB_OWNER = 1;
constexpr uint16_t MCB_SIZE = 3;
constexpr uint16_t MCB_NAME = 8;

// The chain is never longer than the arena has paragraphs.
constexpr int MAX_CHAIN = ARENA_LAST_PARAGRAPH - ARENA_FIRST_MCB + 1;

uint8_t mcb_type(uint16_t mcb) { return peek_byte(mcb, MCB_TYPE); }
uint16_t mcb_owner(uint16_t mcb) { return peek_word(mcb, MCB_OWNER); }
uint16_t mcb_size(uint16_t mcb) { return peek_word(mcb, MCB_SIZE); }

void write_mcb(uint16_t mcb, uint8_t type, uint16_t owner, uint16_t size) {
  poke_byte(mcb, MCB_TYPE, type);
  poke_word(mcb, MCB_OWNER, owner);
  poke_word(mcb, MCB_SIZE, size);
  if (owner != 0) {
    copy_to(mcb, MCB_NAME, DOOR_NAME, sizeof DOOR_NAME);
  } else {
    uint8_t blank[8] = {};
    copy_to(mcb, MCB_NAME, blank, sizeof blank);
  }
}

bool valid_type(uint16_t mcb) { return mcb_type(mcb) == MCB_MORE || mcb_type(mcb) == MCB_LAST; }

uint32_t next_mcb(uint16_t mcb) { return uint32_t(mcb) + 1 + mcb_size(mcb); }

// Joins the free blocks that follow a free block into it.
void join_free_after(uint16_t mcb) {
  while (mcb_type(mcb) == MCB_MORE) {
    uint32_t next = next_mcb(mcb);
    if (next > ARENA_LAST_PARAGRAPH || !valid_type(uint16_t(next)) || mcb_owner(uint16_t(next)) != 0) return;
    uint8_t type = mcb_type(uint16_t(next));
    uint16_t size = uint16_t(mcb_size(mcb) + 1 + mcb_size(uint16_t(next)));
    write_mcb(mcb, type, 0, size);
  }
}

// Cuts a block to `paragraphs`, the rest becoming a free block after it.
void split(uint16_t mcb, uint16_t paragraphs) {
  uint16_t size = mcb_size(mcb);
  if (paragraphs >= size) return;
  uint16_t rest = uint16_t(mcb + 1 + paragraphs);
  write_mcb(rest, mcb_type(mcb), 0, uint16_t(size - paragraphs - 1));
  write_mcb(mcb, MCB_MORE, mcb_owner(mcb), paragraphs);
}

// Finds the MCB of a block by walking the chain; 0 when it is not a block.
int find_block(uint16_t segment, uint16_t* mcb_out) {
  uint32_t mcb = ARENA_FIRST_MCB;
  for (int guard = 0; guard < MAX_CHAIN; ++guard) {
    if (mcb > ARENA_LAST_PARAGRAPH || !valid_type(uint16_t(mcb))) return DOS_ERR_ARENA_TRASHED;
    if (mcb + 1 == segment) {
      *mcb_out = uint16_t(mcb);
      return DOS_OK;
    }
    if (mcb_type(uint16_t(mcb)) == MCB_LAST) return DOS_ERR_INVALID_BLOCK;
    mcb = next_mcb(uint16_t(mcb));
  }
  return DOS_ERR_ARENA_TRASHED;
}

}  // namespace

void dos::reset_memory() {
  write_mcb(ARENA_FIRST_MCB, MCB_LAST, 0, uint16_t(ARENA_LAST_PARAGRAPH - ARENA_FIRST_MCB));
}

int dos::allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  *largest = 0;
  uint32_t mcb = ARENA_FIRST_MCB;
  for (int guard = 0; guard < MAX_CHAIN; ++guard) {
    if (mcb > ARENA_LAST_PARAGRAPH || !valid_type(uint16_t(mcb))) return DOS_ERR_ARENA_TRASHED;
    uint16_t m = uint16_t(mcb);
    if (mcb_owner(m) == 0) {
      join_free_after(m);
      if (mcb_size(m) >= paragraphs) {
        split(m, paragraphs);
        write_mcb(m, mcb_type(m), DOOR_PSP, mcb_size(m));
        *segment = uint16_t(m + 1);
        return DOS_OK;
      }
      if (mcb_size(m) > *largest) *largest = mcb_size(m);
    }
    if (mcb_type(m) == MCB_LAST) return DOS_ERR_INSUFFICIENT_MEMORY;
    mcb = next_mcb(m);
  }
  return DOS_ERR_ARENA_TRASHED;
}

int dos::release(uint16_t segment) {
  uint16_t mcb = 0;
  int err = find_block(segment, &mcb);
  if (err != DOS_OK) return err == DOS_ERR_ARENA_TRASHED ? DOS_ERR_INVALID_BLOCK : err;
  write_mcb(mcb, mcb_type(mcb), 0, mcb_size(mcb));
  return DOS_OK;
}

int dos::resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  uint16_t mcb = 0;
  int err = find_block(segment, &mcb);
  if (err != DOS_OK) return err == DOS_ERR_ARENA_TRASHED ? DOS_ERR_INVALID_BLOCK : err;
  // Take in the free blocks that follow, then give back what is not wanted.
  uint16_t owner = mcb_owner(mcb);
  uint16_t was = mcb_size(mcb);
  write_mcb(mcb, mcb_type(mcb), 0, was);
  join_free_after(mcb);
  write_mcb(mcb, mcb_type(mcb), owner, mcb_size(mcb));
  if (mcb_size(mcb) < paragraphs) {
    *largest = mcb_size(mcb);
    split(mcb, was);  // the block keeps its size
    return DOS_ERR_INSUFFICIENT_MEMORY;
  }
  split(mcb, paragraphs);
  return DOS_OK;
}

}  // namespace pc
