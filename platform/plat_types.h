/*
 * Short fixed-width integer names shared by the platform headers and sources.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef uint64_t u64;
typedef uint32_t u32;
typedef uint16_t u16;
typedef uint8_t u8;
typedef int64_t i64;
typedef int32_t i32;
