// The OPL3 chip as the window's conversion run sees it: five entry points
// that create, reset, write, render and release chip instances (kept in a
// registry of the process), and the hook that takes a player's register
// writes to one of them. The library itself holds its chips by value
// (ymf262/chip.h) and has no such registry.
#pragma once

#include <cstdint>

#include "ymf262/opl_write.h"

namespace opl3 {
class Ymf262;
}

// Handle of one chip instance created by YMF262Init.
using YMF262Handle = opl3::Ymf262*;

// Creates a chip: `chips` must be 1; `clock` is the master clock in Hz
// (14,400,000 gives the chip's own 50,000 samples per second); `rate` is the
// output rate of YMF262UpdateOne in frames per second. Returns nullptr when
// the arguments cannot be served.
YMF262Handle YMF262Init(int chips, uint32_t clock, uint32_t rate);

// Puts the chip into its power-on state.
void YMF262ResetChip(YMF262Handle chip);

// One access to the chip's I/O ports: port 0 selects a low-bank register,
// 1 writes its data, 2 selects a high-bank register, 3 writes its data.
// A value above 0xFF uses its low byte. Takes effect before the next frame.
void YMF262Write(YMF262Handle chip, uint32_t port, uint32_t value);

// Renders `count` output frames into `buffer`: per frame the left sample,
// then the right, as signed 16-bit.
void YMF262UpdateOne(YMF262Handle chip, int16_t* buffer, int count);

// Releases every chip created by YMF262Init.
void YMF262Shutdown();

// A hook that passes every write on to `chip` as the two port accesses
// YMF262Write takes: the register's select on port 0 or 2, its data on 1 or 3.
TOplWrite ChipWrite(YMF262Handle chip);
