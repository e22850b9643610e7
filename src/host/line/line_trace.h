// The sysop's trace of a caller's line (TOMEHALL_TRACE): the bytes each way
// as they cross the connection, printable ones as text and the rest in hex,
// telnet commands and options and the terminal's answers by name, and the
// hang-up or the board's signal. Only put in place while a trace is written.
#pragma once

#include <memory>
#include <string>

#include "host/line/line_backends.h"
#include "host/line/line_setting.h"
#include "host/text/sequence_reader.h"

namespace host {

// The bytes of one direction as trace lines ("<" from the caller, ">" to
// it); terminal sequences, read as a terminal reads them, are named whole
// also when split across reads, and telnet commands between their bytes
// are named on their own.
class TrafficText {
 public:
  TrafficText(char direction, bool telnet) : direction_(direction), telnet_(telnet) {}
  void feed(const uint8_t* bytes, size_t n);
  // Lines finished so far, handed over and forgotten.
  std::string take_lines();

 private:
  enum class State { text, iac, iac_option, sb, sb_iac };
  void data_byte(uint8_t b);
  void add(const std::string& piece);
  void end_line();
  std::string subnegotiation() const;
  std::string sequence_name(bool finished) const;

  char direction_;
  bool telnet_;
  State state_ = State::text;
  uint8_t command_ = 0;
  std::string collected_;  // of a subnegotiation
  SequenceReader sequences_;
  std::string line_;
  std::string lines_;
};

class TraceLine : public FilterLine {
 public:
  TraceLine(std::unique_ptr<Line> inner, const LineSetting& setting);
  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t n) override;
  bool carrier() override;

 private:
  void put(TrafficText& text, const uint8_t* bytes, size_t n);
  TrafficText in_, out_;
  bool ended_ = false;
};

}  // namespace host
