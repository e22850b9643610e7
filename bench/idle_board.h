// The one-publication board that the idle benchmarks start the door on: a
// remote ANSI caller on COM1 with an hour left, waiting at the welcome prompt.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

inline bool write_bench_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return bool(out);
}

// Lays the board out in a new directory made from `pattern` (mkdtemp's
// XXXXXX form); "" when it cannot.
inline std::string lay_out_idle_board(std::string pattern) {
  if (mkdtemp(pattern.data()) == nullptr) return "";
  const std::string& dir = pattern;
  std::error_code ec;
  std::filesystem::create_directories(dir + "/PUB", ec);
  std::string door_sys;
  const char* lines[] = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "N", "Y", "Bench Caller",
                         "Loopback", "555-0100", "555-0101", "SECRET", "100", "7", "01/01/24",
                         "3600", "60", "GR", "24"};
  for (const char* l : lines) door_sys += std::string(l) + "\r\n";
  for (int i = 22; i <= 52; ++i) door_sys += (i == 35 ? "Sysop" : i == 41 ? "14" : "0") + std::string("\r\n");
  bool ok = !ec &&
            write_bench_file(dir + "/TOMEHALL.CFG",
                             ".\r\nBench Board\r\n4\r\n3F8\r\nline 5\r\nline 6\r\nline 7\r\nWELCOME\r\nNOCLOSING\r\n"
                             "Bench Publication\r\nPUB\r\nNO\r\n\r\n") &&
            write_bench_file(dir + "/WELCOME", "Welcome to the bench.\r\n") &&
            write_bench_file(dir + "/PUB/TOMEHALL.TOC", "BENCH.ZIP\r\nNOINTRO\r\nBench\r\nIdle\r\nA1 An article\r\n") &&
            write_bench_file(dir + "/PUB/A1", "Text.\r\n") && write_bench_file(dir + "/DOOR.SYS", door_sys);
  return ok ? dir : "";
}
