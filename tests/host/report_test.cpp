// The sysop's messages: one whole line each on standard error under the
// program's name, and the same line in the trace while one is on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/os/report.h"
#include "host/os/trace.h"
#include "support/temp_tree.h"

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Report, SaysOneLineOnStandardError) {
  std::string long_name(2000, 'x');  // longer than a trace line: not cut here
  testing::internal::CaptureStderr();
  host::report("COM%d: %s", 2, "refused");
  host::report("%s", long_name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tomehall: COM2: refused\ntomehall: " + long_name + "\n");
}

TEST(Report, AServerBesideTheDoorSaysItsOwnName) {
  testing::internal::CaptureStderr();
  host::set_report_name("tomehall serve");
  host::report("%s read again", "serve.conf");
  host::set_report_name("tomehall");
  host::report("back");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tomehall serve: serve.conf read again\ntomehall: back\n");
}

TEST(Report, GoesIntoTheTraceWhileOneIsOn) {
  testing_tree::TempTree tree;
  std::string path = tree.path("trace.txt");
  testing::internal::CaptureStderr();
  host::report("before the trace");
  std::string why;
  ASSERT_TRUE(host::open_trace({.path = path}, &why)) << why;
  host::report("the board's handle for COM%d: %s", 1, "closed");
  host::close_trace();
  host::report("after the trace");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tomehall: before the trace\ntomehall: the board's handle for COM1: closed\ntomehall: after the trace\n");
  std::string trace = file_text(path);
  EXPECT_NE(trace.find(" tomehall: the board's handle for COM1: closed\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("before"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("after"), std::string::npos) << trace;
}

// A DOS program's standard error: the bytes as they come, each line traced
// once it has ended, however it was cut into writes, its CR left out.
TEST(Report, ADosProgramsStandardErrorIsTracedALineAtATime) {
  testing_tree::TempTree tree;
  std::string path = tree.path("trace.txt");
  std::string why;
  testing::internal::CaptureStderr();
  host::report_bytes("untraced\n", 9);
  ASSERT_TRUE(host::open_trace({.path = path}, &why)) << why;
  for (const char* piece : {"tomehall: Could Not ", "Read DOOR.SYS\r\n", "tomehall: one\ntomehall: two\n", "\n",
                            "tomehall: cut off"})
    EXPECT_TRUE(host::report_bytes(piece, std::char_traits<char>::length(piece)));
  host::close_trace();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "untraced\ntomehall: Could Not Read DOOR.SYS\r\ntomehall: one\ntomehall: two\n\ntomehall: cut off");
  std::string trace = file_text(path);
  for (const char* line : {" tomehall: Could Not Read DOOR.SYS\n", " tomehall: one\n", " tomehall: two\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
  EXPECT_EQ(trace.find("untraced"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("cut off"), std::string::npos) << "a line not ended yet\n" << trace;
  EXPECT_EQ(trace.find('\r'), std::string::npos) << trace;
}

}  // namespace
