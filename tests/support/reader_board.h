// A fixture board laid out for a whole session, and what the reader tests
// look for in what the caller received.
//
//   harness::Board board;
//   harness::write_reader_board(board, toc);            // one publication, PUB1
//   harness::Session door(board, harness::patient());
//   ASSERT_TRUE(door.expect_text("[A]utoRead : "));     // in the article menu
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

namespace harness {

// Long displays under a loaded machine (sanitizers, parallel tests) get time.
SessionOptions patient(SessionOptions options = {});

// TOMEHALL.CFG (one publication in PUB1 unless `config` says otherwise) and
// DOOR.SYS of `drop`.
void write_board(Board& board, const DoorSys& drop = {}, const Config& config = {});
// The same, and PUB1's table of contents with its articles.
void write_reader_board(Board& board, const Toc& toc, const DoorSys& drop = {},
                        const Config& config = {});

// Options that run the session driver with these commands on a board laid
// out by write_board(board, drop), for a remote caller on COM1.
SessionOptions driver_board(Board& board, const std::vector<std::string>& commands,
                            const DoorSys& drop = {});

// The steps a scenario repeats. Waits for the press-any-key prompt after a
// display and answers it with a blank; false if it never came.
bool dismiss_any_key(Session& door);
// Q at the menu the door waits at, and the door's exit code 0.
void quit_door(Session& door);
// Leaves with `keys` (from the publication menu: Q), through the closing
// screen's "Returning to" the board, and the door's exit code 0.
void leave_through_closing_screen(Session& door, const std::string& keys = "Q\r");
// At a press-any-key prompt after an article: a key, the article menu
// ("[A]utoRead : ") again, Q, and the door's exit code 0.
void dismiss_and_quit(Session& door);

// What the caller received from `from` (a size of received()) on.
std::string received_since(const Session& door, size_t from);
// The text of the last menu page received: from its box's top corner on.
std::string last_page(const Session& door);
// How often `piece` stands in `text`, overlaps counted.
int count_of(const std::string& text, const std::string& piece);

}  // namespace harness
