// Ports and commands of the master 8259A programmable interrupt controller
// of the PC (Intel 8259A datasheet).
#pragma once

#include <cstdint>

namespace pic {

constexpr uint16_t COMMAND_PORT = 0x20;  // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t MASK_PORT = 0x21;     // OCW1, the interrupt mask register; ICW2-4

constexpr uint8_t EOI = 0x20;            // OCW2: non-specific end of interrupt
constexpr uint8_t SPECIFIC_EOI = 0x60;   // OCW2: + level
constexpr uint8_t ICW1 = 0x10;           // bit 4 on the command port starts initialisation
constexpr uint8_t ICW1_ICW4 = 0x01;      // an ICW4 follows
constexpr uint8_t ICW1_SINGLE = 0x02;    // no ICW3
constexpr uint8_t OCW3 = 0x08;           // bit 3 (with bit 4 clear) marks OCW3
constexpr uint8_t OCW3_KIND_MASK = 0x18; // bits 4-3: which kind of command word
constexpr uint8_t OCW3_READ_IRR = 0x0A;
constexpr uint8_t OCW3_READ_ISR = 0x0B;
constexpr uint8_t OCW3_READ_MASK = 0x03; // bits 1-0: read register command
constexpr uint8_t OCW2_COMMAND_MASK = 0xE0;  // bits 7-5: the OCW2 command (EOI, SPECIFIC_EOI)
constexpr uint8_t OCW2_LEVEL_MASK = 0x07;    // bits 2-0: the level of a specific command
constexpr uint8_t ICW2_VECTOR_MASK = 0xF8;   // bits 7-3: the vector of IRQ 0
constexpr int IRQ_LINES = 8;

constexpr uint8_t VECTOR_BASE = 0x08;    // IRQ 0 is INT 8 on a PC

}  // namespace pic
