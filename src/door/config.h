// The configuration head and the board's drop file, DOOR.SYS or DOOR32.SYS.
#pragma once

#include <cstdint>

#include "hw/crt.h"

struct DoorSettings {
  char drop_file_dir[80];       // directory of DOOR.SYS, no trailing backslash
  char bbs_name[79];            // the board's name
  int16_t port_irq;             // IRQ of COM3/COM4
  uint16_t port_base_address;   // I/O base of COM3/COM4
};

// Every text starts empty, every number 0 and every flag clear, but the
// local colour, which is yellow on black until the drop file says otherwise.
struct CallerRecord {
  uint8_t local_mode;           // COM0: the sysop is the caller
  int16_t port_number;          // 0 = COM1
  uint16_t baud_rate;           // the caller's connection rate
  int16_t node_number;
  uint16_t dte_rate;            // the rate the port is programmed to
  uint8_t page_bell;            // refused answers also sound the speaker
  char user_name[33];
  char city[31];
  char home_phone[20];
  char data_phone[20];
  char password[21];
  int16_t security_level;
  int32_t times_on;
  char last_call_date[12];
  int16_t minutes_at_start;
  uint8_t caller_ansi;          // the caller's terminal understands ANSI
  int16_t screen_length;        // lines per screen
  char expiration_date[12];
  int32_t uploads;
  int32_t downloads;
  char sysop_name[50];
  int16_t default_colour = 14;  // text attribute of the local screen
  uint8_t door32;               // the drop file was DOOR32.SYS
  int16_t comm_type;            // DOOR32.SYS: 1 serial, 2 telnet (0 local)
  int32_t comm_handle;          // DOOR32.SYS: the inherited descriptor of the caller
};

constexpr int16_t COMM_TYPE_SERIAL = 1;
constexpr int16_t COMM_TYPE_TELNET = 2;

// The drop file the board named on the command line, or the one found in
// the drop-file directory: set by read_drop_file, kept for messages.
constexpr int DROP_FILE_PATH_SIZE = 256;
extern char drop_file_path[DROP_FILE_PATH_SIZE];

extern DoorSettings door_settings;
extern CallerRecord caller;

// Opens the configuration file, reads its four head lines and returns it
// positioned at line 5. Ends the program with code 1 when it cannot be opened.
DosFile* read_config_head(const char* path);

// The board names the drop file itself (the second argument): the
// configuration's drop-file directory is then not used.
void name_drop_file(const char* path);

// Reads the drop file into `caller`: the one the board named, else
// DRIVE:\DIR\DOOR.SYS, else DRIVE:\DIR\DOOR32.SYS when only that one is
// there. A file named DOOR32.SYS is read in that layout (`door32` tells
// which, also when it fails). 0 when read, 1 when it could not be opened
// (nothing else filled).
int read_drop_file();
// The DOS error of the last read_drop_file that failed (drop_file_path
// names the file it tried).
extern int drop_file_error;

// Puts both records back to their start values (tests).
void reset_door_records();
