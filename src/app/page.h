// The page-full (MORE) prompt; the page state it shares lives with the displays.
#pragma once

#include "app/texts.h"
#include "door/paging.h"

// Counts a line and, at a full page of a display, shows the MORE prompt and
// takes its answer into the page state. The door runs it after every counted
// line once door_main has installed it (set_page_full_check).
void page_full_check();
