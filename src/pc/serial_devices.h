// The machine's COM ports: a UART for each port that has a line.
#pragma once

#include <cstdint>

namespace pc {

// Sets COM3 or COM4's card to the I/O base and IRQ the board's configuration
// gives (a card is jumpered where the board says its modem is). False when
// another port's UART already answers there; true and nothing moved when the
// port has no UART or is COM1 or COM2, whose places are fixed.
bool place_com_port(int number, uint16_t base, int irq);

}  // namespace pc
