// I/O port access to the 8250 UARTs of the four PC serial ports. Each port is
// a register model over a line backend chosen by the platform settings.
#pragma once

unsigned char inportb(int port);
void outportb(int port, unsigned char value);
