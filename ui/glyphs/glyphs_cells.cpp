// The sheet's cells: what each of the 40 stands for.
#include "ui/glyphs/glyphs_int.h"

const char *const names[4] = {"_veltrix", "_xbox", "_playstation", "_keyboard"};

const Meaning k_cells[GLYPHS_CELLS] = {
    {1, 0},  {1, 1},   {1, 2}, {1, 3}, {1, 6}, {1, 7}, {1, 8}, {1, 9},  // A B X Y, L R ZL ZR
    {0, 0},  {0, 0},                                                      //
    {2, 255}, {2, 0},  {2, 1}, {2, 2}, {2, 3},                            // face diamonds
    {0, 0},  {0, 0},   {0, 0}, {0, 0},                                    //
    {1, 10}, {1, 11},                                                     // PLUS, MINUS
    {0, 0},  {0, 0},   {0, 0}, {0, 0}, {0, 0},                            //
    {3, 0},  {3, 0},   {3, 1},                                            // stick, stick, mouse
    {4, 0},  {4, 0},   {4, 1},                                            // stick clicks
    {5, 15}, {5, 1},   {5, 2}, {5, 4}, {5, 8}, {5, 3}, {5, 12},           // direction pads
    {0, 0},
};
