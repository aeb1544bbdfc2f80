// The bindings part of the Controls page: 24 actions with two key cells and one pad cell each.
#pragma once

// Draws the binding rows (between opt_begin and opt_end of the Controls page).
void binds_rows(float scale);
// After the page: a requested reset, and the capture popup.
void binds_after_page(void);
// A capture is running.
bool binds_modal(void);
