// Pieces of the system queries shared between their sources, with the host locations they read
// given as arguments so that other locations (test trees) can stand in.
#pragma once

#include "platform/plat_types.h"

// The next code point of UTF-8 text and the text after it; NULL for an invalid sequence
// (overlong, surrogate, beyond U+10FFFF, cut short).
const char *plat_utf8_next(const char *s, u32 *cp);
// The number of UTF-16 units that the text needs, without a terminator; -1 when it is not UTF-8.
i64 plat_utf16_units(const char *s);

// plat_font_path with the fonts searched under root instead of the system font folder.
int plat_font_path_in(const char *root, const char *lang, char *out, size_t cap);

// The hottest thermal zone below 150 degrees C under dir (laid out as /sys/class/thermal); -1
// when there is none.
float plat_thermal_max_c(const char *dir);

// plat_time_zone from the value of TZ (NULL when unset), the zone-data folder, the /etc/localtime
// link and the /etc/timezone file.
int plat_time_zone_in(const char *tz, const char *zoneinfo, const char *localtime_link,
                      const char *timezone_file, char *out, size_t cap);

// A POSIX locale name ("pt_BR.UTF-8", "sr_RS@latin") as a tag ("pt-BR", "sr-Latn-RS"); 0 for the
// C and POSIX locales, an empty or unusable name, or one that does not fit.
int plat_locale_tag(const char *posix, char *out, size_t cap);
