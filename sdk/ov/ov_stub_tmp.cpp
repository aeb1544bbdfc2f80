// TEMPORARY: stands in for the account and system services until they are merged.
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_oe.h"
void account_uid(u64 out[2]) { out[0] = 0x1111222233334444ull; out[1] = 0x5555666677778888ull; }
int ov_handheld(void) { return 0; }
const char *ov_text_language(void) { return nullptr; }
