// The machine's COM ports: a UART for each port that has a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// Sets COM3 or COM4's card to the I/O base and IRQ the board's configuration
// gives (a card is jumpered where the board says its modem is). False when
// another port's UART already answers there; true and nothing moved when the
// port has no UART or is COM1 or COM2, whose places are fixed.
bool place_com_port(int number, uint16_t base, int irq);

// The board handed the caller's connection over as the inherited descriptor
// `fd` (telnet when `telnet`): it becomes the line of COM `number`, unless
// the sysop's setting names one. False when it cannot, with the message for
// the sysop in why (empty for a port that does not exist).
bool connect_com_descriptor(int number, int fd, bool telnet, std::string* why);
// Whether the board's descriptor can be COM `number`'s line: true when
// TOMEHALL_COM<number> names the line instead; else false with the reason
// when `fd` is negative, not open, or (for telnet, `socket`) no socket.
bool com_descriptor_usable(int number, int fd, bool socket, std::string* why);

// Why the line of COM `number` could not be connected when the door opened
// the port (its UART then does not answer); nullptr when it could, or has
// not been tried.
const char* com_line_failure(int number);

// Asks the caller's terminal on COM `number`'s line, where its setting says
// to and `ansi` (the drop file's word) allows. Returns the terminal's rows,
// 0 when not known.
int identify_com_terminal(int number, bool ansi);

// Gives the line of COM `number` time to take what the door sent last, until
// its UART's transmitter is empty (two seconds at most). Nothing without a UART.
void drain_com_transmitter(int number);

// Moves the bytes that reached COM `number`'s UART but not yet the door (its
// receive FIFO) to the end of `into`.
void take_com_receive_fifo(int number, std::vector<uint8_t>& into);

}  // namespace pc
