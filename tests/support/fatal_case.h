// A table of code that must end the process through rt_fatal (exit 70) with a given message,
// each row run in a child process.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct FatalCase {
  const char *name;  // the test's name
  void (*run)();
  const char *message;  // a part of the output
};

// Runs the row in a child and checks the exit code and the message.
void expect_fatal(const FatalCase &c);
// Names the parameterised tests by their rows.
std::string fatal_case_name(const ::testing::TestParamInfo<FatalCase> &info);

class FatalCases : public ::testing::TestWithParam<FatalCase> {};
