// What the reader application says to the caller, in one table. Where the
// door erases a text again, the width it erases by is computed from the text.
// A format's comment names what fills it, in order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "door/texts.h"

// The page-full prompt, in its two forms; one erase serves for both.
// "Continous" is kept as the door has always spelled it.
inline constexpr char MORE_PROMPT[] = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay : ";
inline constexpr char MORE_PROMPT_AUTOREAD[] =
    "MORE - [Y]es, [N]ext article, [C]ontinous, [R]edisplay, [Q]uit AutoRead : ";
inline constexpr int16_t MORE_PROMPT_WIDTH = std::max(visible_width(MORE_PROMPT), visible_width(MORE_PROMPT_AUTOREAD));

// The menus.
inline constexpr char PUBLICATION_MENU_SUBTITLE[] = "Please select a publication to view";
// Colours yellow, red, the count, yellow; then the paging choices or nothing.
inline constexpr char PUBLICATION_PROMPT_FORMAT[] = "\r\n%s[%s%d publications%s] [Q]uit, [#] of choice%s : ";
inline constexpr char PUBLICATION_PAGING_CHOICES[] = ", [T]op menu, [M]ore selections";
inline constexpr char SELECTION_NOT_AVAILABLE_FORMAT[] = "%s*** That selection is not available ***%s";  // red, yellow
inline constexpr char NO_MORE_SELECTIONS[] = "No more selections available.";
inline constexpr char VIEW_FROM_TOP_QUESTION[] = "Do you wish to view from the top? <Y/n> ";
// Colours yellow, red, the count, yellow.
inline constexpr char ARTICLE_PROMPT_FORMAT[] = "\r\n%s[%s%d articles%s] ";
// Colour red, the file's name, yellow.
inline constexpr char ARTICLE_PROMPT_DOWNLOAD_FORMAT[] = "[D]ownload %s%s%s, [Q]uit, [#] of article,\r\n             ";
inline constexpr char ARTICLE_PROMPT_AUTOREAD[] = "[A]utoRead";
inline constexpr char ARTICLE_PROMPT_PAGING[] = ", [T]op of menu, [M]ore selections";
inline constexpr char ARTICLE_PROMPT_CHOICES[] = "[Q]uit, [#] of article, [A]utoRead";
inline constexpr char ARTICLE_PROMPT_PAGING_BELOW[] = ",\r\n              [T]op of menu, [M]ore selections";
inline constexpr char ARTICLE_PROMPT_END[] = " : ";
inline constexpr char NUMBER_NOT_AVAILABLE_FORMAT[] = "%s*** That number is not available ***%s";  // red, yellow
inline constexpr char AUTOREAD_START_QUESTION[] = " Enter article number to begin AutoRead at <Enter=1>: ";
inline constexpr char AUTOREAD_TITLE_FORMAT[] = "*** Article: %s ***";  // the article's title

// A publication's visit. "you security level" is kept as the door has always
// written it.
inline constexpr char ACCESS_DENIED_FORMAT[] =  // red, yellow
    "%sSorry, you security level is not high enough to access this publication.%s";
inline constexpr char TOC_MISSING_FORMAT[] = "Unable to open %s\\TOMEHALL.TOC.  Please notify Sysop!";  // the directory

// Colour art shown to a caller without ANSI.
inline constexpr char COLOUR_ART_NOTICE[] = "This file requires the use of COLOR ANSI GRAPHICS";
inline constexpr char COLOUR_ART_QUESTION[] = "Do you wish to: [S]witch to color, [C]ontinue or [Q]uit this article? ";

// Downloads.
// Colours yellow, green, the minutes left, yellow; the protocol keys follow.
inline constexpr char PROTOCOL_PROMPT_FORMAT[] = "\r\n%s [%s%d mins %s] ";
inline constexpr char PROTOCOL_PROMPT_KEY_FORMAT[] = "%c, ";  // a protocol's key
inline constexpr char PROTOCOL_PROMPT_END[] = "or [Enter] to abort: ";
inline constexpr char PROTOCOL_FILE_MISSING[] = "Unable to find PROTO.DAT.  Please notify sysop.";
inline constexpr char FILE_MISSING_FORMAT[] = "Unable to find %s.  Please notify Sysop.";  // the file
inline constexpr char NO_LOCAL_DOWNLOAD[] = "Sorry, download not available in local mode";
inline constexpr char DOWNLOAD_BEGIN[] = "Please begin your file download now";
inline constexpr char DOWNLOAD_COMPLETED[] = "Download completed successfully.";
inline constexpr char DOWNLOAD_NOT_COMPLETED[] = "Download not completed.";

// The error messages, shown and logged.
inline constexpr char MENU_FILE_ERROR[] = "\nUnable to open menu file.  Check your configuration file please. ";
inline constexpr char EXTERNAL_PROGRAM_ERROR[] = "\nUnable to run external EXE file";
// "confiuration" is kept as the door has always spelled it.
inline constexpr char NO_PUBLICATIONS_ERROR[] = "\nNo publications defined in confiuration file.";
inline constexpr char UNKNOWN_ERROR_FORMAT[] =  // the error code
    "\nAn unknown error has occurred.  Error code is %d.\nPlease contact programmer.";

// The door's last words before the farewell.
inline constexpr char BANNER_FORMAT[] = "%sThe Tome Hall file display door v%s";  // yellow, the version
