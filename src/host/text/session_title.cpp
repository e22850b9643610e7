/*
 * Holds one title string for the whole program, empty until set.
 */
#include "host/text/session_title.h"

namespace host {
namespace {

std::string title;

}  // namespace

void set_session_title(const std::string& t) { title = t; }
const std::string& session_title() { return title; }

}  // namespace host
