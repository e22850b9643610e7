#include "app/page.h"

#include "door/output.h"

void page_full_check() {}
