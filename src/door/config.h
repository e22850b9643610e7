// The configuration head and the board's drop file DOOR.SYS.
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
};

extern DoorSettings door_settings;
extern CallerRecord caller;

// Opens the configuration file, reads its four head lines and returns it
// positioned at line 5. Ends the program with code 1 when it cannot be opened.
DosFile* read_config_head(const char* path);

// Reads DRIVE:\DIR\DOOR.SYS into `caller`: 0 when read, 1 when it could not
// be opened (nothing filled).
int read_drop_file();

// Puts both records back to their start values (tests).
void reset_door_records();
