// Inside the launcher: what launcher_run answers while the launcher window does not exist
// (tests change it).
#pragma once

extern int launcher_standin_result;
