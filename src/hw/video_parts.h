// What the parts of the local video and keyboard primitives tell each other:
// each puts its own state back for reset_video_state() (tests).
#pragma once

void reset_video_hook();
void reset_break_keys();
void reset_multitasker();
