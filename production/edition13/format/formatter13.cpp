/*
 * Supplies the shared formatter with this edition's cluster size and disk geometry tables, tied
 * together in one rules object.
 */
#include "production/edition13/format/formatter13.h"

namespace {

// A row covers sizes in MB below its first number: 1000 takes the 1024 row, 1024 the next; the 0
// row takes the rest.
constexpr FORMAT_SIZE_CLASS_ROW kSizeClasses13[] = {
    {16, kClassNotAllowed, kClassNotAllowed}, {128, 4, kClassNotAllowed},  {256, 8, kClassNotAllowed},
    {512, 16, kClassNotAllowed},              {1024, 32, 8},               {2049, 64, 8},
    {4097, 128, 8},                           {8192, kClassNotAllowed, 8}, {16384, kClassNotAllowed, 16},
    {32768, kClassNotAllowed, 32},            {0, kClassNotAllowed, 64},
};

constexpr CHS_TABLE_ENTRY kChs13[] = {
    {2, 2, 16},    {16, 2, 32},    {32, 4, 32},     {128, 8, 32},     {256, 16, 32},
    {504, 16, 63}, {1008, 32, 63}, {2016, 64, 63}, {2048, 128, 63}, {32768, 128, 63}, {0, 0, 0},
};

}  // namespace

const FORMAT_RULES kFormatRules13{32, 32, kSizeClasses13, kChs13, true, true};
