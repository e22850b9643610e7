// Article display with colour variants and the colour-art gate.
#pragma once

void display_article(const char* path);
