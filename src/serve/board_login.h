// What a board's connection says before its caller's session: rlogin's
// opening (RFC 1282) and the board's name for its caller, `[TAG]name`.
#pragma once

#include <string>

namespace serve {

// rlogin's opening: NUL, then client user, server user and "terminal/speed",
// each ended by NUL.
struct RloginStart {
  std::string client_user;  // the board's secret
  std::string server_user;  // [TAG]name
  std::string terminal;     // the terminal type, without the speed
};

enum class Opening { more, done, malformed };

// Each field is at most this long; an opening longer is malformed.
constexpr size_t RLOGIN_FIELD_MAX = 256;

// Reads the opening from the first bytes of a connection: done (with
// `*used` bytes taken), more when it has not all come, or malformed.
Opening read_rlogin_start(const std::string& bytes, RloginStart* start, size_t* used);

// How many of `n` bytes that follow `so_far` still belong to the opening:
// up to its last NUL, so that what a client sends after it in the same
// packet (its caller's first keys) can be left for the door.
size_t rlogin_start_part(const std::string& so_far, const char* next, size_t n);

// "[TAG]name" into its tag and name; false when the user names no board.
bool split_board_user(const std::string& user, std::string* tag, std::string* name);

// Compares a secret a caller offered with the board's in a time that does
// not depend on where they differ.
bool same_secret(const std::string& offered, const std::string& secret);

}  // namespace serve
