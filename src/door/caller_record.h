// The door's settings and the caller's record: the session's own data, filled
// from the configuration and the drop file. The drivers never read them: the
// session hands them what they need (the port, the rate, the output mode).
#pragma once

#include <cstdint>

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

extern DoorSettings door_settings;
extern CallerRecord caller;
