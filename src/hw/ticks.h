// Waits in timer ticks, the multitasker (its presence, the time slice given
// up, the session title) and the speaker's tones.
#pragma once

#include <cstdint>

extern uint8_t multitasker_present;

void delay_ticks(uint16_t count);
uint16_t detect_multitasker();
void give_time_slice();
// The BIOS event wait (INT 15h AH=83h): the time slices given up from now on
// end, at the latest, once `microseconds` have passed; a new one replaces it.
void start_event_wait(uint32_t microseconds);
// Labels the session for a multitasking host (INT 2Fh AX=168Eh): who is on
// this node, at most 79 characters.
void set_session_title(const char* title);
void speaker_tone(uint16_t frequency, uint16_t ticks);
