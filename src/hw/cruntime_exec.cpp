// The C runtime's program execution: spawn with a wait and system(), over
// DOS load-and-execute (INT 21h 4Bh). A batch file runs through the command
// interpreter that COMSPEC names, as "/c NAME ARGS", the way the DOS C
// libraries ran one. The words travel in the machine's argument-vector
// extension of the parameter block (pc/dos.h), so none is ever re-split.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hw/cruntime.h"
#include "hw/serial.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"

static_assert(CHILD_STDIO_CONSOLE == pc::EXEC_STDIO_CONSOLE);
static_assert(CHILD_STDIO_COM_BASE == pc::EXEC_STDIO_COM_BASE);
static_assert(sizeof(pc::ExecBlock) <= 0x030, "the block runs into its FCBs");

namespace {

// DOS's command tail holds 126 characters and its CR; the interpreter
// takes a command line of at most 125.
constexpr size_t COMMAND_LINE_MAX = 125;
constexpr size_t PROGRAM_NAME_MAX = 255;
constexpr int MAX_WORDS = 64;

// Layout of the scratch block taken from DOS for one call.
constexpr uint16_t BLOCK_OFFSET = 0x000;   // parameter block with the extension
constexpr uint16_t FCB_OFFSET = 0x030;     // two empty FCBs
constexpr uint16_t TAIL_OFFSET = 0x050;    // count, 126 characters, CR
constexpr uint16_t NAME_OFFSET = 0x0D0;    // program name, ASCIZ
constexpr uint16_t WORDS_OFFSET = 0x1D0;   // the words, ASCIZ one after another
constexpr uint16_t RECEIVED_OFFSET = 0x300; // the caller's bytes the door holds
constexpr uint16_t RECEIVED_MAX = RX_BUFFER_SIZE;
constexpr uint16_t SCRATCH_PARAGRAPHS = (RECEIVED_OFFSET + RECEIVED_MAX + 15) / 16;

// The interpreter for batch files and command lines.
const char* command_interpreter() {
  const char* comspec = std::getenv("COMSPEC");
  return (comspec != nullptr && comspec[0] != '\0') ? comspec : "/bin/sh";
}

int is_batch_name(const char* name) {
  size_t n = std::strlen(name);
  if (n < 4) return 0;
  const char* ext = name + n - 4;
  return ext[0] == '.' && std::toupper((unsigned char)ext[1]) == 'B' && std::toupper((unsigned char)ext[2]) == 'A' &&
         std::toupper((unsigned char)ext[3]) == 'T';
}

// Loads and runs `program` with `words`; its exit code or -1. Bit i of
// path_words marks word i as naming a file.
int exec_words(const char* program, const char* const* words, int count, int stdio_mode, uint16_t path_words) {
  if (count > MAX_WORDS || std::strlen(program) > PROGRAM_NAME_MAX) return -1;
  // The command line as DOS counts it: the words joined by single blanks.
  size_t line_length = 0;
  for (int i = 0; i < count; ++i) {
    if (std::strchr(words[i], '\r') != nullptr) return -1;
    line_length += std::strlen(words[i]) + (i > 0 ? 1 : 0);
  }
  if (line_length > COMMAND_LINE_MAX) return -1;

  uint16_t seg = dos_alloc_paragraphs(SCRATCH_PARAGRAPHS);
  if (seg == 0) return -1;
  for (uint16_t i = 0; i < SCRATCH_PARAGRAPHS * 16; ++i) pc::poke_byte(seg, i, 0);

  // The standard command tail: " word word ...", then CR.
  uint16_t at = TAIL_OFFSET + 1;
  for (int i = 0; i < count; ++i) {
    pc::poke_byte(seg, at++, ' ');
    for (const char* p = words[i]; *p; ++p) pc::poke_byte(seg, at++, uint8_t(*p));
  }
  pc::poke_byte(seg, TAIL_OFFSET, uint8_t(at - TAIL_OFFSET - 1));
  pc::poke_byte(seg, at, '\r');

  // The words for the extension.
  at = WORDS_OFFSET;
  for (int i = 0; i < count; ++i) {
    size_t n = std::strlen(words[i]) + 1;
    pc::copy_to(seg, at, words[i], n);
    at = uint16_t(at + n);
  }
  pc::copy_to(seg, NAME_OFFSET, program, std::strlen(program) + 1);

  // Parameter block: environment, tail, FCBs, then the extension.
  pc::ExecBlock block;
  block.environment = 0;
  block.tail_offset = TAIL_OFFSET;
  block.tail_segment = seg;
  block.fcb1_offset = FCB_OFFSET;
  block.fcb1_segment = seg;
  block.fcb2_offset = FCB_OFFSET + 0x10;
  block.fcb2_segment = seg;
  block.signature = pc::EXEC_EXT_SIGNATURE;
  block.stdio_mode = uint16_t(stdio_mode);
  block.word_count = uint16_t(count);
  block.words_offset = WORDS_OFFSET;
  block.words_segment = seg;
  block.path_words = path_words;

  // A program that takes the caller's line takes what the caller sent and
  // the door has not read yet (a transfer protocol's first bytes, once the
  // caller has seen the door's last words). Interrupts stay off from here to
  // the call, so nothing more lands in the receive ring meanwhile.
  bool was_enabled = pc::interrupts_enabled();
  uint16_t received = 0;
  if (stdio_mode >= CHILD_STDIO_COM_BASE) {
    pc::disable_interrupts();
    uint8_t pending[RECEIVED_MAX];
    received = serial_take_received(pending, RECEIVED_MAX);
    pc::copy_to(seg, RECEIVED_OFFSET, pending, received);
  }
  block.received_count = received;
  block.received_offset = RECEIVED_OFFSET;
  block.received_segment = seg;
  pc::write_exec_block(seg, BLOCK_OFFSET, block);

  pc::Regs r;
  r.set_ah(pc::DOS_EXEC);  // AL=00h: load and execute
  r.ds = seg;
  r.dx = NAME_OFFSET;
  r.es = seg;
  r.bx = BLOCK_OFFSET;
  pc::interrupt(pc::INT_DOS, r);
  if (was_enabled) pc::enable_interrupts();
  int result = -1;
  if (!r.carry()) result = pc::read_exec_block(seg, BLOCK_OFFSET).exit_code & 0xFF;
  else dos_errno = r.ax;
  dos_free_paragraphs(seg);
  return result;
}

}  // namespace

int dos_spawn_wait(const char* program, const char* const* argv, int stdio_mode, unsigned file_args) {
  if (program == nullptr || program[0] == '\0') return -1;
  const char* words[MAX_WORDS + 2];
  int count = 0;
  uint16_t path_words = 0;
  const char* run = program;
  if (is_batch_name(program)) {
    run = command_interpreter();
    words[count++] = "/c";
    path_words = uint16_t(1u << count);  // the batch file
    words[count++] = program;
  }
  // argv[0] is the program's own name; the arguments follow it.
  for (int i = 1; argv != nullptr && argv[0] != nullptr && argv[i] != nullptr; ++i) {
    if (count >= MAX_WORDS) return -1;
    if (i < 16 && count < 16 && ((file_args >> i) & 1u) != 0) path_words = uint16_t(path_words | (1u << count));
    words[count++] = argv[i];
  }
  return exec_words(run, words, count, stdio_mode, path_words);
}

int dos_system(const char* command, int stdio_mode) {
  if (command == nullptr) return -1;
  const char* words[2] = {"/c", command};
  return exec_words(command_interpreter(), words, 2, stdio_mode, 0);
}
