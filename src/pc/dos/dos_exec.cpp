// DOS program execution (INT 21h AH=4Bh) on the host: the program's name and
// words come out of the parameter block, DOS paths become host paths, and the
// host runs the program with the standard handles the block asks for.
#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/programs.h"
#include "host/line/line_child.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_internal.h"
#include "pc/devices/serial_devices.h"

namespace pc {
namespace {

constexpr size_t NAME_MAX_LENGTH = 260;
constexpr size_t WORD_MAX_LENGTH = 260;
constexpr uint16_t MAX_WORDS = 64;
constexpr uint16_t MAX_RECEIVED_BEFORE = 4096;

uint8_t last_exit_code = 0;

// An ASCIZ string at seg:off, at most max characters.
std::string read_asciz(uint16_t segment, uint16_t offset, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    uint8_t c = peek_byte(segment, uint16_t(offset + i));
    if (c == 0) break;
    s.push_back(char(c));
  }
  return s;
}

bool equal_ignoring_case(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool ends_with_bat(const std::string& name) {
  return name.size() >= 4 && equal_ignoring_case(name.substr(name.size() - 4), ".BAT");
}

// A word that is the DOS path of something that exists becomes its host path;
// anything else (a number, a switch) is passed as written.
std::string host_word(const std::string& word) {
  if (word.empty()) return word;
  std::string host;
  if (dos::map_path(word.c_str(), false, host) != DOS_OK) return word;
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? host : word;
}

// The program: a DOS path of a file that exists, else a name for the host's PATH.
std::string host_program(const std::string& name) {
  std::string host;
  struct stat st {};
  if (dos::map_path(name.c_str(), false, host) == DOS_OK && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return host;
  return name;
}

// The sysop's interactive shell for "/c COMMAND": the interpreter that
// COMSPEC names, else the user's own login shell (SHELL), as DOS found
// COMMAND along the path, else the interpreter the door asked for.
std::string interactive_shell(const std::string& interpreter) {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && comspec[0] != '\0') return host_program(interpreter);
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && shell[0] != '\0') return shell;
  return host_program(interpreter);
}

// The command tail split at blanks, as a program's C start-up would.
std::vector<std::string> split_tail(uint16_t segment, uint16_t offset) {
  uint8_t count = peek_byte(segment, offset);
  if (count > 126) count = 126;
  std::vector<std::string> words;
  std::string word;
  for (uint16_t i = 0; i < count; ++i) {
    char c = char(peek_byte(segment, uint16_t(offset + 1 + i)));
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Which words may be paths: those the extension marks, or without it all.
struct PathWords {
  bool all = true;
  uint16_t marked = 0;
  bool names_file(size_t i) const { return all || (i < 16 && ((marked >> i) & 1) != 0); }
};

// The host's argv for a program and its words (see dos.h).
std::vector<std::string> host_argv(const std::string& name, const std::vector<std::string>& words,
                                   PathWords paths) {
  std::vector<std::string> argv{host_program(name)};
  auto word_at = [&](size_t i) { return paths.names_file(i) ? host_word(words[i]) : words[i]; };
  if (!words.empty() && equal_ignoring_case(words[0], "/C")) {
    if (words.size() >= 2 && ends_with_bat(words[1])) {
      for (size_t i = 1; i < words.size(); ++i) argv.push_back(word_at(i));
    } else if (words.size() == 2 && (equal_ignoring_case(words[1], "COMMAND") ||
                                     equal_ignoring_case(words[1], "COMMAND.COM"))) {
      // The interpreter itself: an interactive shell for the sysop.
      argv[0] = interactive_shell(name);
    } else if (words.size() >= 2) {
      std::string command;
      for (size_t i = 1; i < words.size(); ++i) command += (i > 1 ? " " : "") + words[i];
      argv.push_back("-c");
      argv.push_back(command);
    }
    return argv;
  }
  for (size_t i = 0; i < words.size(); ++i) argv.push_back(word_at(i));
  return argv;
}

// Standard error of a transfer program goes through the BIOS teletype, one
// byte at a time as DOS console output would; a host program ends its lines
// with LF alone, which the screen takes as CR LF.
void teletype(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') {
      Regs cr;
      cr.set_ah(VIDEO_TELETYPE);
      cr.set_al('\r');
      interrupt(INT_VIDEO, cr);
    }
    Regs r;
    r.set_ah(VIDEO_TELETYPE);
    r.set_al(bytes[i]);
    interrupt(INT_VIDEO, r);
  }
}

void fail(Regs& regs, int error) {
  regs.ax = uint16_t(error);
  regs.set_carry(true);
}

}  // namespace

ExecBlock read_exec_block(uint16_t segment, uint16_t offset) {
  uint16_t words[sizeof(ExecBlock) / 2];
  for (size_t i = 0; i < std::size(words); ++i) words[i] = peek_word(segment, uint16_t(offset + 2 * i));
  ExecBlock block;
  std::memcpy(&block, words, sizeof block);
  return block;
}

void write_exec_block(uint16_t segment, uint16_t offset, const ExecBlock& block) {
  uint16_t words[sizeof(ExecBlock) / 2];
  std::memcpy(words, &block, sizeof block);
  for (size_t i = 0; i < std::size(words); ++i) poke_word(segment, uint16_t(offset + 2 * i), words[i]);
}

void dos::exec(Regs& regs) {
  if (regs.al() != 0x00) return fail(regs, DOS_ERR_INVALID_FUNCTION);
  std::string name = read_asciz(regs.ds, regs.dx, NAME_MAX_LENGTH);
  if (name.empty()) return fail(regs, DOS_ERR_FILE_NOT_FOUND);

  ExecBlock block = read_exec_block(regs.es, regs.bx);
  std::vector<std::string> words;
  uint16_t stdio = EXEC_STDIO_CONSOLE;
  bool extended = block.signature == EXEC_EXT_SIGNATURE;
  if (extended) {
    stdio = block.stdio_mode;
    uint16_t at = block.words_offset;
    if (block.word_count > MAX_WORDS) return fail(regs, DOS_ERR_INVALID_FUNCTION);
    for (uint16_t i = 0; i < block.word_count; ++i) {
      std::string w = read_asciz(block.words_segment, at, WORD_MAX_LENGTH);
      at = uint16_t(at + w.size() + 1);
      words.push_back(w);
    }
  } else {
    words = split_tail(block.tail_segment, block.tail_offset);
  }

  host::ChildProgram program;
  program.argv = host_argv(name, words, extended ? PathWords{.all = false, .marked = block.path_words} : PathWords{});
  if (extended) {
    for (uint16_t i = 0; i < block.received_count && i < MAX_RECEIVED_BEFORE; ++i)
      program.received_before.push_back(peek_byte(block.received_segment, uint16_t(block.received_offset + i)));
  }
  if (stdio >= EXEC_STDIO_COM_BASE) {
    int com = stdio - EXEC_STDIO_COM_BASE + 1;
    if (com < 1 || com > 4) return fail(regs, DOS_ERR_INVALID_FUNCTION);
    program.stdio = host::ChildProgram::Stdio::line;
    program.com_number = com;
    program.on_stderr = teletype;
    // The sysop's screen shows the window as it fills. An idle of no time:
    // the bridges move without a wait, and a virtual clock stays where it is.
    program.on_tick = [] { idle(0); };
  }

  // The caller answers what the door sent last (the program's start, say)
  // only once it has gone out: from then on the line's input is the program's.
  host::SharedLine* shared = program.stdio == host::ChildProgram::Stdio::line
                                 ? host::shared_com_line(program.com_number)
                                 : nullptr;
  if (shared) {
    shared->hold_input(true);
    // Bytes that reached the UART but not yet the door (its handler runs
    // with interrupts on, and the caller of a program has them off).
    take_com_receive_fifo(program.com_number, program.received_before);
    drain_com_transmitter(program.com_number);
  } else {
    // What the door wrote last (the shell's message to the caller) goes out
    // before the program has the machine to itself.
    idle(0);
  }
  std::string why;
  int code = host::run_child(program, &why);
  if (shared) shared->hold_input(false);
  if (code < 0) return fail(regs, DOS_ERR_FILE_NOT_FOUND);
  last_exit_code = uint8_t(code);
  if (extended) poke_word(regs.es, uint16_t(regs.bx + offsetof(ExecBlock, exit_code)), uint16_t(code));
  regs.ax = 0;
  regs.set_carry(false);
}

void dos::get_return_code(Regs& regs) {
  regs.ax = last_exit_code;
  regs.set_carry(false);
}

}  // namespace pc
