#include "app/toc.h"

ArticleEntry* articles[MAX_ARTICLES] = {};
int16_t article_count = 0;
uint8_t activity_logging = 0;
char activity_log_path[79] = "";
char download_file_name[79] = "";
char intro_screen_path[160] = "";
char toc_title[79] = "";
char toc_subtitle[79] = "";

void open_publication(int16_t) {}
void article_menu(int16_t) {}
