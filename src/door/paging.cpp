/*
 * Holds the one shared page state and its reset.
 */
#include "door/paging.h"

PageState paging;

// New fields reset through their own default initialisers.
void reset_page_state() { paging = PageState{}; }
