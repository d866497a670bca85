// The byte code that drives the plugin from fuzz input: what a host may do,
// in any order. Shared by the fuzz target and the seed writer.
//
//   'r' len:u16 count:u8 { kind:u8 size:u8 stamp:i32 body[size] }*count
//                        run a block with count % 32 events, of len % 512 frames,
//                        or with the top bit of len set, (len & 0x7fff) % 8193
//                        (short blocks are the common case, and fuzz faster);
//                        kind bit 0 set: a non-MIDI event; bits 1-2 pick the
//                        stamp: 0 as given % len, 1 negative, 2 at or past len,
//                        3 the raw 32 bits widened to 64 and shifted left 8
//   'b' bits:u32         set bandwidth_in to these float bits
//   'd' bits:u32         set division_in to these float bits
//   'f' bits:u32         set follow_in to these float bits
//   'g' bits:u32         set grid_in to these float bits
//   'a' / 'x'            activate / deactivate
//   'c' port:u8          reconnect port % (ports + 3) to its other buffer (the last three
//                        are not ports)
//   'u' port:u8          leave port % ports unconnected (null) from now on, or connect it again
#ifndef TAVRIN_FUZZ_HOST_SCRIPT_H
#define TAVRIN_FUZZ_HOST_SCRIPT_H

#include <cstdint>

constexpr uint32_t max_block = 8192;
constexpr uint32_t long_block_flag = 0x8000;

constexpr uint32_t block_length(uint32_t len)
{
    return (len & long_block_flag) ? (len & ~long_block_flag) % (max_block + 1) : len % 512;
}
constexpr uint8_t op_run = 'r', op_bandwidth = 'b', op_division = 'd', op_follow = 'f', op_grid = 'g',
                  op_position = 'p', op_offset = 'o', op_activate = 'a', op_deactivate = 'x', op_connect = 'c', op_unconnect = 'u';

#endif
