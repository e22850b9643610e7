// A publication visit: the access check, the table of contents "TOMEHALL.TOC",
// the intro screen, the activity log and the article menu with AutoRead.
#include "app/toc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/article.h"
#include "app/download.h"
#include "app/logs.h"
#include "app/masked_input.h"
#include "app/publications.h"
#include "app/pubmenu.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/textfile.h"
#include "hw/cruntime.h"

VisitState visit;

constexpr int HEAD_LINE_LIMIT = 79;      // fgets-style limits: the stored text is one less
constexpr int ARTICLE_LINE_LIMIT = 255;
constexpr int TITLE_WIDTH = 59;

void clear_visit_state() {
  for (ArticleEntry* entry : visit.articles) std::free(entry);
  visit = VisitState{};
  menu_checks.downloads_offered = 0;
}

// A table of contents is read up to this many bytes: far more than its head,
// a hundred article lines and their comments take. The rest is not read, so
// a huge file opens as quickly as a tidy one.
constexpr long TOC_READ_LIMIT = 1L << 20;

// Reads one line of at most limit - 1 bytes into out, without its line end;
// the rest of a longer line is read and dropped, so the next read starts at
// the next line. A NUL inside the line ends the text there. Every byte taken
// counts against *budget, and an empty budget is the end of the file. False
// at the end of the file, when no byte was left.
static bool read_toc_line(DosFile* f, char* out, int limit, long* budget, int32_t line_number) {
  auto next = [&]() -> int {
    if (*budget <= 0) return DOS_EOF;
    --*budget;
    return dos_fgetc(f);
  };
  int c = next();
  if (c == DOS_EOF) {
    out[0] = '\0';
    return false;
  }
  int n = 0;
  bool cut = false;
  while (c != DOS_EOF && c != '\n') {
    if (n < limit - 1) {
      out[n++] = char(c);
    } else if (c != '\r') {
      cut = true;
    }
    c = next();
  }
  out[n] = '\0';
  size_t len = std::strlen(out);
  if (len > 0 && out[len - 1] == '\r') out[len - 1] = '\0';
  if (cut) {
    if (visit.cut_line_count < TOC_CUT_LINES_NOTED) visit.cut_lines[visit.cut_line_count] = line_number;
    ++visit.cut_line_count;
  }
  return true;
}

// One article line into a new entry; false when no entry could be made.
static bool add_article(const char* directory, const char* line, int32_t line_number) {
  ArticleEntry* entry = static_cast<ArticleEntry*>(std::calloc(1, sizeof(ArticleEntry)));
  if (entry == nullptr) return false;
  size_t name_length = std::strcspn(line, " \t");
  int written = std::snprintf(entry->path, sizeof entry->path, "%s\\%.*s", directory,
                              int(name_length), line);
  // A path cut short could name another file: an empty one names none, and
  // the display treats it as a missing file.
  if (written < 0 || size_t(written) >= sizeof entry->path) entry->path[0] = '\0';
  const char* title = line + name_length;
  while (*title == ' ') ++title;
  std::snprintf(entry->title, sizeof entry->title, "%.*s", TITLE_WIDTH, title);
  entry->line = line_number;
  entry->title_cut = std::strlen(title) > size_t(TITLE_WIDTH);
  visit.articles[visit.article_count++] = entry;
  return true;
}

int read_table_of_contents(const char* directory) {
  char path[128];
  std::snprintf(path, sizeof path, "%s\\TOMEHALL.TOC", directory);
  DosFile* f = dos_fopen(path, "rt", SHARE_DENY_WRITE);
  if (f == nullptr) return 1;

  char line[ARTICLE_LINE_LIMIT];
  long budget = TOC_READ_LIMIT;
  read_toc_line(f, visit.download_file_name, HEAD_LINE_LIMIT, &budget, 1);
  // An empty name line names no intro screen (the directory alone is none).
  if (read_toc_line(f, line, HEAD_LINE_LIMIT, &budget, 2) && line[0] != '\0') {
    std::snprintf(visit.intro_screen_path, sizeof visit.intro_screen_path, "%s\\%.78s", directory, line);
  }
  read_toc_line(f, visit.toc_title, HEAD_LINE_LIMIT, &budget, 3);
  read_toc_line(f, visit.toc_subtitle, HEAD_LINE_LIMIT, &budget, 4);

  // The table holds 100 articles; reading stops at the hundredth, after
  // looking whether one more follows.
  int32_t number = 4;
  while (read_toc_line(f, line, ARTICLE_LINE_LIMIT, &budget, ++number)) {
    if (line[0] == '*') continue;
    if (visit.article_count == MAX_ARTICLES) {
      visit.line_beyond_table = number;
      break;
    }
    if (!add_article(directory, line, number)) break;
  }
  dos_fclose(f);
  return 0;
}

AccessLine read_access_line(const PublicationEntry& p) {
  AccessLine result;
  const char* access = p.access_line;
  if (access[0] == '\0' || access[0] == ' ' || std::strncmp(access, "RESERV", 6) == 0) return result;
  char words[2][79] = {};
  const char* s = access;
  for (int w = 0; w < 2; ++w) {
    s += std::strspn(s, " \t\r\n");
    size_t len = std::strcspn(s, " \t\r\n");
    std::snprintf(words[w], sizeof words[w], "%.*s", int(len), s);
    s += len;
  }
  result.open = false;
  if (words[0][0] != '\0' && std::strncmp(words[0], "NOLOG", 5) != 0) {
    std::snprintf(result.log_path, sizeof result.log_path, "%s", words[0]);
  }
  result.level = leading_number(words[1]);
  return result;
}

// Whether the caller may enter; also takes the activity log from the access line.
static bool access_granted(const PublicationEntry& p) {
  AccessLine access = read_access_line(p);
  if (access.open) return true;
  if (access.log_path[0] != '\0') {
    visit.activity_logging = 1;
    std::snprintf(visit.activity_log_path, sizeof visit.activity_log_path, "%s", access.log_path);
  }
  return caller.security_level >= access.level;
}

// A visit's state lives until open_publication returns, also when the door
// ends inside the visit and unwinds past it.
struct VisitEnd {
  VisitEnd() = default;
  VisitEnd(const VisitEnd&) = delete;
  VisitEnd& operator=(const VisitEnd&) = delete;
  ~VisitEnd() { clear_visit_state(); }
};

void open_publication(int16_t index) {
  if (index < 0 || index >= publication_count) return;
  const PublicationEntry& p = publications[index];
  clear_visit_state();
  VisitEnd visit_end;
  if (std::strstr(p.download_line, "YES") != nullptr) menu_checks.downloads_offered = 1;

  char text[200];
  if (!access_granted(p)) {
    clear_screen();
    std::snprintf(text, sizeof text, ACCESS_DENIED_FORMAT, COLOUR_BRIGHT_RED, COLOUR_BRIGHT_YELLOW);
    print_text(text, 1, 1);
    wait_any_key();
    return;
  }

  if (read_table_of_contents(p.directory) != 0) {
    std::snprintf(text, sizeof text, TOC_MISSING_FORMAT,
                  p.directory);
    print_text(text, 0, 1);
    wait_any_key();
    return;
  }

  if (visit.intro_screen_path[0] != '\0' && file_exists(visit.intro_screen_path)) {
    display_article(visit.intro_screen_path);
    wait_any_key();
  }
  set_menu_box_titles(visit.toc_title, visit.toc_subtitle);
  if (visit.activity_logging) log_activity(0, p.name, visit.activity_log_path);
  article_menu(index);
}

static void write_article_prompt() {
  char prompt[512];
  int used = std::snprintf(prompt, sizeof prompt, ARTICLE_PROMPT_FORMAT, COLOUR_BRIGHT_YELLOW,
                           COLOUR_BRIGHT_RED, visit.article_count, COLOUR_BRIGHT_YELLOW);
  auto append = [&](const char* piece) {
    if (used >= 0 && size_t(used) < sizeof prompt) {
      used += std::snprintf(prompt + used, sizeof prompt - size_t(used), "%s", piece);
    }
  };
  if (menu_checks.downloads_offered) {
    char part[160];
    std::snprintf(part, sizeof part, ARTICLE_PROMPT_DOWNLOAD_FORMAT,
                  COLOUR_RED, visit.download_file_name, COLOUR_BRIGHT_YELLOW);
    append(part);
    if (visit.article_count > 9) append(" ");
    append(ARTICLE_PROMPT_AUTOREAD);
    if (visit.article_count > MENU_PAGE) append(ARTICLE_PROMPT_PAGING);
  } else {
    append(ARTICLE_PROMPT_CHOICES);
    if (visit.article_count > MENU_PAGE) append(ARTICLE_PROMPT_PAGING_BELOW);
  }
  append(ARTICLE_PROMPT_END);
  print_text(prompt, 0, 0);
}

static void auto_read() {
  paging.autoread_active = 1;
  print_text(AUTOREAD_START_QUESTION, 0, 0);
  blank_field(menu_answer, 4);
  masked_input(menu_answer, "XXX", check_autoread_start);
  int32_t first = leading_number(menu_answer);
  if (first < 1) first = 1;
  char text[100];
  for (int32_t i = first - 1; i < visit.article_count && paging.autoread_active; ++i) {
    std::snprintf(text, sizeof text, AUTOREAD_TITLE_FORMAT, visit.articles[i]->title);
    print_text(text, 0, 1);
    display_article(visit.articles[i]->path);
    if (paging.autoread_active) wait_any_key();
  }
  paging.autoread_active = 0;
}

void article_menu(int16_t index) {
  const PublicationEntry& p = publications[index];
  int16_t page_first = 0;
  char line[200];
  for (;;) {
    clear_screen();
    show_menu_box();
    int shown = 0;
    for (int i = page_first; i < visit.article_count && shown < MENU_PAGE; ++i, ++shown) {
      std::snprintf(line, sizeof line, "%s     %2d)  %s%s", COLOUR_BRIGHT_WHITE, i + 1,
                    COLOUR_BRIGHT_YELLOW, visit.articles[i]->title);
      print_text(line, 0, 1);
    }
    if (shown == 14) {
      out_newlines(1);
    } else if (shown < 14) {
      out_newlines(uint8_t(14 - shown));
    }
    write_article_prompt();

    menu_checks.item_count = visit.article_count;
    blank_field(menu_answer, 4);
    masked_input(menu_answer, "XXX", check_menu_answer);

    if (answer_letter_at(menu_answer, 'Q', 0, 1)) return;
    if (answer_letter_at(menu_answer, 'A', 0, 2)) {
      auto_read();
      page_first = 0;
      continue;
    }
    if (menu_checks.downloads_offered && answer_letter_at(menu_answer, 'D', 0, 1)) {
      char path[200];
      std::snprintf(path, sizeof path, "%s\\%s", p.directory, visit.download_file_name);
      download_file(path);
      if (visit.activity_logging) log_activity(1, path, visit.activity_log_path);
      continue;
    }
    if (turn_menu_page(&page_first, visit.article_count)) continue;
    int32_t n = leading_number(menu_answer);
    if (n >= 1 && n <= visit.article_count) {
      display_article(visit.articles[n - 1]->path);
    } else {
      std::snprintf(line, sizeof line, NUMBER_NOT_AVAILABLE_FORMAT,
                    COLOUR_BRIGHT_RED, COLOUR_BRIGHT_YELLOW);
      print_text(line, 1, 1);
    }
    wait_any_key();
    if (visit.article_count <= MENU_PAGE) page_first = 0;
  }
}
