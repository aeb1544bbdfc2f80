// Test hooks of the account service.
#pragma once

// Closes every open user handle (tokens keep counting up) and lets the nickname line be written
// again.
void account_test_close_all(void);
