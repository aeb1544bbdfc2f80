/*
 * Captures stderr around a callback and provides text helpers for checking what was captured.
 */
#include "tests/support/logged.h"

#include <gtest/gtest.h>

std::string test_logged(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

std::string test_logged_lines(const std::function<void()> &fn) {
  std::string got = test_logged(fn);
  // Erasing 7 characters, the length of the mark, moves the following text to at, where the search
  // resumes.
  for (size_t at = got.find("[host] "); at != std::string::npos; at = got.find("[host] ", at)) got.erase(at, 7);
  return got;
}

int test_count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}
