// The page-full (MORE) prompt; the page state it shares lives with the displays.
#pragma once

#include "door/paging.h"

constexpr const char* MORE_PROMPT = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay : ";
constexpr const char* MORE_PROMPT_AUTOREAD =
    "MORE - [Y]es, [N]ext article, [C]ontinous, [R]edisplay, [Q]uit AutoRead : ";
