// An SSH caller through libssh's server callbacks. The door's line is a
// socket pair that speaks telnet, so that the window size and terminal type
// of the caller's pty reach the door as they would from a telnet client,
// and a window change later too.
#include "serve/ssh_caller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <vector>

#include "host/line/telnet.h"
#include "serve/board_login.h"
#include "serve/nodes.h"
#include "serve/turn_away.h"

namespace serve {
namespace {

// A caller has this long from the connection to its shell.
constexpr unsigned LOGIN_SECONDS = 30;
// After the door has ended, its exit code is waited for this long.
constexpr int EXIT_WAIT_MS = 2000;

// Exit statuses of an SSH caller turned away, for the board's script.
struct RefusalStatus {
  Refusal refusal;
  int status;
};
constexpr RefusalStatus REFUSAL_STATUSES[] = {
    {Refusal::busy, 75}, {Refusal::quota, 76}, {Refusal::denied, 77}, {Refusal::disabled, 78}};

// Parses "type base64" as it stands in a board's key list. The caller frees the result; nullptr
// means no blank, an unknown type or a body that does not decode.
ssh_key board_key(const std::string& text) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return nullptr;
  enum ssh_keytypes_e type = ssh_key_type_from_name(text.substr(0, blank).c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return nullptr;
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(text.substr(blank + 1).c_str(), type, &key) != SSH_OK) return nullptr;
  return key;
}

// The state of one caller, passed as userdata to every callback. The callbacks mostly set flags
// here, and the loops in serve_ssh_connection act on them.
struct Connection {
  const ServeConfig* config = nullptr;
  const Listener* listener = nullptr;
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct channel_callbacks{};
  bool authenticated = false, denied = false, shell = false, client_gone = false, door_gone = false;
  // claimed_board is what the user name says before any proof; board is set only after a valid
  // signature and stays empty for a public caller.
  std::string board, name, terminal, claimed_board;
  int columns = 0, rows = 0;
  // While this is -1 there is no door: write_door drops its bytes and on_window only stores the
  // size.
  int door_fd = -1;
  host::TelnetCodec telnet;
  std::vector<uint8_t> to_door, from_door, answers;

  void send_to_door(const uint8_t* data, size_t n) {
    to_door.clear();
    telnet.encode(data, n, to_door);
    write_door(to_door);
  }
  void write_door(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (door_fd >= 0 && at < bytes.size()) {
      // A send may take only part of the bytes, so the loop goes on from `at`. MSG_NOSIGNAL turns
      // a door that has gone into an error instead of a SIGPIPE; the rest is then dropped, and
      // on_door notices the end.
      ssize_t n = ::send(door_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  // IAC SB NAWS with the size, each 0xFF doubled, IAC SE.
  void tell_window() {
    // 80 by 24 becomes 255 250 31 0 80 0 24 255 240; a width of 255 is sent as 0 255 255. Only
    // later changes come this way, as the first size travels in the node request.
    std::vector<uint8_t> b = {255, 250, 31};
    for (int v : {columns, rows})
      for (uint8_t byte : {uint8_t(v >> 8), uint8_t(v & 0xFF)}) {
        b.push_back(byte);
        if (byte == 255) b.push_back(255);
      }
    b.insert(b.end(), {255, 240});
    write_door(b);
  }
};

// Lets a caller in without a key, only on a public listener and only under a name that does not
// split into board and user. Board names have to go through auth_pubkey.
int auth_none(ssh_session, const char* user, void* self) {
  auto* c = static_cast<Connection*>(self);
  std::string tag, name;
  if (!c->listener->is_public || split_board_user(user, &tag, &name)) return SSH_AUTH_DENIED;
  c->name = plain_name(user);
  c->authenticated = true;
  return SSH_AUTH_SUCCESS;
}

// Called for a key offered without a signature and again with the signed one. Both times the key
// must be in the claimed board's list; only the signed call logs the caller in.
int auth_pubkey(ssh_session, const char* user, struct ssh_key_struct* offered, char state, void* self) {
  auto* c = static_cast<Connection*>(self);
  std::string tag, name;
  if (!split_board_user(user, &tag, &name)) return SSH_AUTH_DENIED;
  c->claimed_board = tag;
  const Board* board = c->config->board(tag);
  bool known = false;
  // An unknown board gives no rounds, so it is denied just like an unknown key. An entry that does
  // not parse counts as no match.
  for (size_t i = 0; board && !known && i < board->ssh_keys.size(); ++i) {
    ssh_key key = board_key(board->ssh_keys[i]);
    known = key && ssh_key_cmp(key, offered, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(key);
  }
  if (!known) {
    // A client may offer several keys, so this can be set before one that matches. It is read only
    // if the login comes to nothing.
    c->denied = true;
    return SSH_AUTH_DENIED;
  }
  // A key offered without a signature is only asked about.
  if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;
  if (state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
  c->board = tag;
  c->name = plain_name(name);
  c->authenticated = true;
  return SSH_AUTH_SUCCESS;
}

int on_pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* self) {
  auto* c = static_cast<Connection*>(self);
  // Only what a terminal type is made of travels on, to the door's setting.
  c->terminal.clear();
  // Leaving out tabs and line ends also keeps the fields of request_text apart. "xterm-256color"
  // passes unchanged; anything past 40 kept characters is cut.
  for (const char* t = term; t && *t && c->terminal.size() < 40; ++t)
    if (std::isalnum(static_cast<unsigned char>(*t)) || std::strchr("-_.+/", *t)) c->terminal += *t;
  c->columns = width;
  c->rows = height;
  return SSH_OK;
}

int on_shell(ssh_session, ssh_channel, void* self) {
  static_cast<Connection*>(self)->shell = true;
  return SSH_OK;
}

int on_window(ssh_session, ssh_channel, int width, int height, int, int, void* self) {
  auto* c = static_cast<Connection*>(self);
  c->columns = width;
  c->rows = height;
  if (c->door_fd >= 0) c->tell_window();
  return SSH_OK;
}

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
  auto* c = static_cast<Connection*>(self);
  // Input that arrives before the door is open, or on the stderr stream, is dropped; returning the
  // full length tells libssh it was consumed all the same.
  if (!is_stderr && c->door_fd >= 0) c->send_to_door(static_cast<const uint8_t*>(data), len);
  return int(len);
}

// Serves both end of file and close, so a client that only ends its input is taken as hung up.
void on_gone(ssh_session, ssh_channel, void* self) { static_cast<Connection*>(self)->client_gone = true; }

ssh_channel on_session_channel(ssh_session session, void* self) {
  auto* c = static_cast<Connection*>(self);
  if (c->channel) return nullptr;  // one session channel a caller
  c->channel = ssh_channel_new(session);
  // Sets the size field by which libssh tells which callbacks exist, so it comes before the struct
  // is registered. libssh keeps the pointer, which is why the struct lives in Connection.
  ssh_callbacks_init(&c->channel_callbacks);
  c->channel_callbacks.userdata = c;
  c->channel_callbacks.channel_pty_request_function = on_pty;
  c->channel_callbacks.channel_shell_request_function = on_shell;
  c->channel_callbacks.channel_pty_window_change_function = on_window;
  c->channel_callbacks.channel_data_function = on_data;
  c->channel_callbacks.channel_eof_function = on_gone;
  c->channel_callbacks.channel_close_function = on_gone;
  ssh_set_channel_callbacks(c->channel, &c->channel_callbacks);
  return c->channel;
}

// What the door wrote, to the caller; false once the door has ended.
int on_door(socket_t fd, int revents, void* self) {
  auto* c = static_cast<Connection*>(self);
  // A hang-up is read like data: what the door wrote before ending is still delivered, and only
  // the read of zero bytes marks the end. The end is told through door_gone; the return value is 0
  // on every path.
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return 0;
  uint8_t buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) {
    c->door_gone = true;
    return 0;
  }
  c->from_door.clear();
  c->answers.clear();
  c->telnet.decode(buf, size_t(n), c->from_door, c->answers);
  // Replies to the door's telnet negotiation go back to the door, not to the caller.
  if (!c->answers.empty()) c->write_door(c->answers);
  if (!c->from_door.empty() && ssh_channel_write(c->channel, c->from_door.data(), uint32_t(c->from_door.size())) < 0)
    c->client_gone = true;
  return 0;
}

// Sends one message on the control socket, with a descriptor attached when fd is not -1. The
// receiver gets its own duplicate, so the sender still has to close its copy. A short send counts
// as failure.
bool send_with_fd(int control, const std::string& text, int fd) {
  msghdr msg{};
  iovec iov{const_cast<char*>(text.data()), text.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
  }
  return ::sendmsg(control, &msg, MSG_NOSIGNAL) == ssize_t(text.size());
}

// One line from the server, within `timeout_ms`; "" when none came.
std::string server_line(int control, int timeout_ms) {
  pollfd p{control, POLLIN, 0};
  // A timeout and a poll error both end as the empty line, which callers treat as no answer.
  if (::poll(&p, 1, timeout_ms) != 1) return "";
  char buf[128];
  ssize_t n = ::recv(control, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string line(buf, size_t(n));
  return line.substr(0, line.find('\n'));
}

// Ends the channel with an exit status and waits, a short while, for the
// client to close it too, so that the status has reached it.
void end_channel(Connection& c, ssh_event event, int status) {
  // The status goes out before end of file and close, since nothing can follow on a closed
  // channel.
  ssh_channel_request_send_exit_status(c.channel, status);
  ssh_channel_send_eof(c.channel);
  ssh_channel_close(c.channel);
  // Cleared so that the loop waits for the client's own close, which on_gone reports. Polling in
  // steps of 100 ms keeps the deadline checked when the client stays silent.
  c.client_gone = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_WAIT_MS);
  while (!c.client_gone && std::chrono::steady_clock::now() < until)
    if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
  ssh_disconnect(c.session);
}

// Shows the refusal text first, then ends the channel with the status from the table, such as 75
// for busy.
void turn_away(Connection& c, ssh_event event, Refusal refusal) {
  std::string lines = refusal_lines(refusal);
  ssh_channel_write(c.channel, lines.data(), uint32_t(lines.size()));
  for (const RefusalStatus& r : REFUSAL_STATUSES)
    if (r.refusal == refusal) end_channel(c, event, r.status);
}

}  // namespace

bool ssh_key_usable(const std::string& key) {
  ssh_key k = board_key(key);
  ssh_key_free(k);
  return k != nullptr;
}

std::string request_text(const NodeRequest& r) {
  return "NODE\t" + r.board + "\t" + r.name + "\t" + r.terminal + "\t" + std::to_string(r.columns) + "\t" +
         std::to_string(r.rows) + "\n";
}

// The reverse of request_text. Empty fields are kept, so a public caller's empty board does not
// shift the name into its place. On false *r is untouched; a size that is no number becomes 0.
bool read_request(const std::string& text, NodeRequest* r) {
  std::vector<std::string> fields;
  std::stringstream in(text.substr(0, text.find('\n')));
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  if (fields.size() < 6 || fields[0] != "NODE") return false;
  r->board = fields[1];
  r->name = fields[2];
  r->terminal = fields[3];
  r->columns = std::atoi(fields[4].c_str());
  r->rows = std::atoi(fields[5].c_str());
  return true;
}

void ssh_host_unbind(ssh_bind_struct* bind) {
  if (bind) ssh_bind_free(bind);
}

// Makes the host key on first start or loads the existing one, and returns a bind for
// ssh_host_unbind to release. On failure it returns nullptr with the reason in *error.
ssh_bind_struct* ssh_host_bind(const std::string& path, std::string* error) {
  struct stat st;
  ssh_key key = nullptr;
  if (::stat(path.c_str(), &st) != 0) {
    // First start: the server's own key, readable by the server alone.
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
      *error = "cannot make a host key";
      return nullptr;
    }
    // The mask makes the file private from the moment it is created; a chmod alone would leave it
    // open to others for a short while.
    mode_t old = ::umask(077);
    int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str());
    ::umask(old);
    if (rc != SSH_OK || ::chmod(path.c_str(), 0600) != 0) {
      *error = "cannot write the host key " + path;
      ssh_key_free(key);
      return nullptr;
    }
  } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *error = "the host key " + path + " may be read by others: make it 0600";
    return nullptr;
  } else if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    *error = "cannot read the host key " + path;
    return nullptr;
  }
  ssh_bind bind = ssh_bind_new();
  // Once set, the key belongs to the bind and is freed with it, so it is not freed here.
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    *error = "cannot use the host key " + path;
    ssh_bind_free(bind);
    return nullptr;
  }
  return bind;
}

// Runs one caller from key exchange to exit status: login and shell request, a node asked for over
// `control`, then bytes relayed until either side ends. The alarm covers everything up to the
// shell and is then cleared. Returns 1 when the setup fails and 0 otherwise, also for a caller who
// was refused or hung up.
int serve_ssh_connection(ssh_bind_struct* bind, int fd, int control, const ServeConfig& config,
                         const Listener& listener) {
  ::alarm(LOGIN_SECONDS);
  Connection c;
  c.config = &config;
  c.listener = &listener;
  c.session = ssh_new();
  if (ssh_bind_accept_fd(bind, c.session, fd) != SSH_OK) return 1;
  ssh_server_callbacks_struct callbacks{};
  ssh_callbacks_init(&callbacks);
  callbacks.userdata = &c;
  callbacks.auth_none_function = auth_none;
  callbacks.auth_pubkey_function = auth_pubkey;
  callbacks.channel_open_request_session_function = on_session_channel;
  ssh_set_server_callbacks(c.session, &callbacks);
  ssh_set_auth_methods(c.session, SSH_AUTH_METHOD_PUBLICKEY | (listener.is_public ? SSH_AUTH_METHOD_NONE : 0));
  if (ssh_handle_key_exchange(c.session) != SSH_OK) return 1;
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, c.session);
  // Login and shell request arrive as separate events, and both are needed before a node is asked
  // for.
  while (!(c.authenticated && c.shell) && !c.client_gone) {
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR || !ssh_is_connected(c.session)) c.client_gone = true;
  }
  if (!c.authenticated || c.client_gone) {
    // Reported only now, when the connection ends without a login, so a wrong key followed by a
    // right one is not reported.
    if (c.denied) send_with_fd(control, "DENIED\t" + c.claimed_board + "\n", -1);
    ssh_disconnect(c.session);
    return 0;
  }
  ::alarm(0);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  NodeRequest request{.board = c.board, .name = c.name, .terminal = c.terminal, .columns = c.columns, .rows = c.rows};
  // The server gets pair[1] and this side keeps pair[0]. The local copy of pair[1] is closed next,
  // as the end of the door would otherwise not show on pair[0].
  bool sent = send_with_fd(control, request_text(request), pair[1]);
  ::close(pair[1]);
  std::string answer = sent ? server_line(control, 10000) : "";
  if (answer.rfind("OK", 0) != 0) {
    // Busy also stands for no answer within 10 seconds, an unsent request and an unknown reply.
    Refusal refusal = Refusal::busy;
    for (Refusal r : {Refusal::busy, Refusal::quota, Refusal::denied, Refusal::disabled})
      if (answer == std::string("REFUSED ") + refusal_text(r).status) refusal = r;
    turn_away(c, event, refusal);
    return 0;
  }
  // From here on_data and on_window reach the door.
  c.door_fd = pair[0];
  ssh_event_add_fd(event, c.door_fd, POLLIN, on_door, &c);
  while (!c.door_gone && !c.client_gone) {
    if (ssh_event_dopoll(event, -1) == SSH_ERROR || !ssh_is_connected(c.session)) c.client_gone = true;
  }
  // Taken out before the descriptor is closed, so that the event does not go on polling a closed
  // number.
  ssh_event_remove_fd(event, c.door_fd);
  if (c.client_gone) {
    // A hang-up: the door finds its line closed and ends as on a lost carrier.
    ::close(c.door_fd);
    return 0;
  }
  std::string exit = server_line(control, EXIT_WAIT_MS);
  // "EXIT 3" gives 3, read from the sixth character on; a missing or different line gives 1.
  int code = exit.rfind("EXIT ", 0) == 0 ? std::atoi(exit.c_str() + 5) : 1;
  ::close(c.door_fd);
  // end_channel still runs callbacks, and input arriving late must not be written to the closed
  // descriptor.
  c.door_fd = -1;
  end_channel(c, event, code);
  return 0;
}

}  // namespace serve
