// What a call writes to the log: the log goes to stderr, so a test captures that around the call.
#pragma once

#include <functional>
#include <string>

// Everything written to stderr while fn ran.
std::string test_logged(const std::function<void()> &fn);
// The same without the "[host] " that starts each line of the host's log.
std::string test_logged_lines(const std::function<void()> &fn);
// How often part occurs in s (overlapping occurrences count).
int test_count(const std::string &s, const std::string &part);
