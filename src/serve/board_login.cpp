// Reading a board's opening and its caller's name.
#include "serve/board_login.h"

namespace serve {

Opening read_rlogin_start(const std::string& bytes, RloginStart* start, size_t* used) {
  if (bytes.empty()) return Opening::more;
  if (bytes[0] != '\0') return Opening::malformed;
  std::string fields[3];
  size_t at = 1;
  for (std::string& field : fields) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return bytes.size() - at > RLOGIN_FIELD_MAX ? Opening::malformed : Opening::more;
    if (end - at > RLOGIN_FIELD_MAX) return Opening::malformed;
    field = bytes.substr(at, end - at);
    at = end + 1;
  }
  start->client_user = fields[0];
  start->server_user = fields[1];
  start->terminal = fields[2].substr(0, fields[2].find('/'));
  *used = at;
  return Opening::done;
}

size_t rlogin_start_part(const std::string& so_far, const char* next, size_t n) {
  // NUL, then three fields each ended by NUL.
  size_t nuls = 0;
  for (char c : so_far) nuls += c == '\0';
  if (nuls >= 4) return 0;
  for (size_t i = 0; i < n; ++i)
    if (next[i] == '\0' && ++nuls == 4) return i + 1;
  return n;
}

bool split_board_user(const std::string& user, std::string* tag, std::string* name) {
  if (user.size() < 3 || user[0] != '[') return false;
  size_t close = user.find(']');
  if (close == std::string::npos || close == 1) return false;
  *tag = user.substr(1, close - 1);
  *name = user.substr(close + 1);
  return true;
}

bool same_secret(const std::string& offered, const std::string& secret) {
  // Every byte of the offer is compared, against the secret cycled, so
  // neither the place of a difference nor the secret's length shows.
  if (secret.empty()) return false;
  unsigned difference = offered.size() != secret.size();
  for (size_t i = 0; i < offered.size(); ++i)
    difference |= static_cast<unsigned char>(offered[i]) ^ static_cast<unsigned char>(secret[i % secret.size()]);
  return difference == 0;
}

}  // namespace serve
