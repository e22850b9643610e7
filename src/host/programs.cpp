/*
 * Refuses an empty command, then hands the program to the console runner or, for every other stdio
 * choice, to the line runner.
 */
#include "host/programs.h"

#include "host/console/console_program.h"
#include "host/line/line_program.h"

namespace host {

int run_child(const ChildProgram& program, std::string* error) {
  if (program.argv.empty() || program.argv[0].empty()) {
    if (error) *error = "no program";
    return -1;
  }
  if (program.stdio == ChildProgram::Stdio::console) return run_on_console(program, error);
  return run_on_line(program, error);
}

}  // namespace host
