// Protocol downloads through the sysop's transfer programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/cruntime.h"

void download_file(const char* path);

// The protocols of PROTO.DAT: each piece of at most 79 bytes read from it
// offers the protocol of its first character (a longer line gives pieces).
constexpr int MAX_PROTOCOLS = 36;
struct ProtocolEntry {
  char key;
  int16_t line;  // of PROTO.DAT
};
// Reads the file's protocols (MAX_PROTOCOLS at most): how many.
int load_protocols(DosFile* file);
const ProtocolEntry& protocol_entry(int index);
// The first protocol offered with the key; -1 when none is.
int find_protocol(char key);
// The batch file "TH-S?.BAT" of a protocol's key, made in out; false when the
// key cannot stand in a DOS file name.
bool protocol_batch_name(char key, char* out, size_t size);
void open_program_window();
void close_program_window();
// After a transfer program: drops what the line receives until it has been
// quiet a quarter second, two seconds at most.
void drop_transfer_leftovers();
// The protocol list back to its start, for a harness that runs many sessions.
void reset_download_state();
