// Drives a program's window on the test's X server through the XTest extension: finds the
// window by its title, sends keys, clicks and wheel steps, and grabs its contents.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_types.h"

struct XDrive;

// Opens $DISPLAY; null when there is none or it lacks XTest.
XDrive *xdrive_open(void);
void xdrive_close(XDrive *x);
// Waits up to timeout_ms for a mapped window whose title contains title; 1 when found.
int xdrive_find(XDrive *x, const std::string &title, int timeout_ms);
// Presses and releases a key by its X key name ("F1", "Escape", "Down", "Return", "q").
int xdrive_key(XDrive *x, const char *keysym_name);
// The same, held down for ms milliseconds: for readers that poll which keys are down.
int xdrive_hold(XDrive *x, const char *keysym_name, int ms);
// Moves the pointer to (px, py) in the window and clicks button 1.
void xdrive_click(XDrive *x, int px, int py);
// One wheel step up (steps > 0) or down, as often as |steps|.
void xdrive_wheel(XDrive *x, int steps);
// The window's pixels as RGBA; empty when it cannot be read.
std::vector<u8> xdrive_grab(XDrive *x, int *w, int *h);
// The grab written as a PNG file; 1 on success.
int xdrive_grab_png(XDrive *x, const std::string &path);
