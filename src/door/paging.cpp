/*
 * Defines the program's one paging record, which reset_session_state sets back to zeros.
 */
#include "door/paging.h"

PageState paging;
