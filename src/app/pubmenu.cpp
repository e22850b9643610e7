#include "app/pubmenu.h"

char menu_box_top[128] = "";
char menu_box_title[128] = "";
char menu_box_subtitle[128] = "";
char menu_box_bottom[128] = "";
char menu_answer[4] = "";

void build_menu_box() {}
void publication_menu() {}
void centre_text(char*, int16_t) {}
