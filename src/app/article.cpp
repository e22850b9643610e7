#include "app/article.h"

void display_article(const char*) {}
