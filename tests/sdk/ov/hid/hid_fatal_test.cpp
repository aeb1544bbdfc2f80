// Arguments the SDK never passes end the program with a message naming the function.
#include "tests/sdk/ov/hid/hid_world.h"
#include "tests/support/fatal_case.h"

namespace {

// Valid arguments for the cases below. They live at namespace scope because the case lambdas
// capture nothing and can still name them. ids really has eleven entries, so in the ElevenIds case
// the pointer is good and only the count is at fault.
u32 id0 = 0, handle = 0x3, ids[11];
// Stands in for whatever output or value array a call expects when a different argument is the one
// being tested. It is larger than any count passed with it needs, so a check that failed to stop
// the call would not be hidden behind a null pointer.
u8 buf[256];

// Adds nothing to the shared fixture; a type of its own gives these cases their own suite name.
class HidFatal : public FatalCases {};
// Runs once for each case below: the call has to end the program, and with the message given in
// that case.
TEST_P(HidFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

// Each case spoils one argument and keeps the others valid, so the expected message does not
// depend on the order in which a function checks them. Counts and hold types are read as signed
// 32-bit numbers, so 0xffffffff is reported as -1. The style argument is a bit mask that must have
// exactly one bit set: both 0x3 and 0 are refused. A null id has its own message, while a bad
// count, output or style shares the "invalid arguments" one, which prints the values to tell them
// apart.
INSTANTIATE_TEST_SUITE_P(
    Hid, HidFatal,
    ::testing::Values(
        FatalCase{"StyleSetOfNoId", [] { hid_call(ov_sym::hid_GetDextraStyleSet, {0}); },
                  "vz::hid::GetDextraStyleSet: null controller id"},
        FatalCase{"StatesOfNoId", [] { hid_call(ov_sym::hid_GetDextraStates_TandrelLeft, {ptr(buf), 1, 0}); },
                  "vz::hid::GetDextraStates: null controller id"},
        FatalCase{"StatesIntoNothing",
                  [] { hid_call(ov_sym::hid_GetDextraStates_FullKey, {0, 1, ptr(&id0)}); },
                  "vz::hid::GetDextraStates: null output"},
        FatalCase{"DisconnectNoId", [] { hid_call(ov_sym::hid_DisconnectDextra, {0}); },
                  "vz::hid::DisconnectDextra: null controller id"},
        FatalCase{"SwapWithNoId", [] { hid_call(ov_sym::hid_SwapDextraAssignment, {ptr(&id0), 0}); },
                  "vz::hid::SwapDextraAssignment: null controller id"},
        FatalCase{"ElevenIds", [] { hid_call(ov_sym::hid_SetSupportedDextraIdType, {ptr(ids), 11}); },
                  "vz::hid::SetSupportedDextraIdType: invalid id list (11 ids)"},
        FatalCase{"IdsFromNowhere", [] { hid_call(ov_sym::hid_SetSupportedDextraIdType, {0, 2}); },
                  "vz::hid::SetSupportedDextraIdType: invalid id list (2 ids)"},
        FatalCase{"HoldType2", [] { hid_call(ov_sym::hid_SetDextraTandrelHoldType, {2}); },
                  "vz::hid::SetDextraTandrelHoldType: invalid hold type 2"},
        FatalCase{"HoldTypeMinus1", [] { hid_call(ov_sym::hid_SetDextraTandrelHoldType, {0xffffffff}); },
                  "vz::hid::SetDextraTandrelHoldType: invalid hold type -1"},
        FatalCase{"AppletWithoutArgument", [] { hid_call(ov_sym::hid_ShowControllerSupport, {ptr(buf), 0}); },
                  "vz::hid::ShowControllerSupport: null argument"},
        FatalCase{"SixAxisHandlesOfId8",
                  [] {
                    // Player ids count from 0, so with eight players 8 is the first number past
                    // them. A local variable is enough, because the call finishes before the
                    // lambda returns. The message prints the id in hexadecimal, which for 8 looks
                    // the same apart from the prefix.
                    u32 id = 8;
                    // The output, the count of 1 and the single style bit are all acceptable,
                    // which leaves the id as the only reason to stop.
                    hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(buf), 1, ptr(&id), 1});
                  },
                  "vz::hid::GetSixAxisSensorHandles: invalid controller id 0x8"},
        FatalCase{"SixAxisHandlesOfNoId", [] { hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(buf), 1, 0, 1}); },
                  "vz::hid::GetSixAxisSensorHandles: null controller id"},
        FatalCase{"NoSixAxisHandles",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorHandles, {ptr(buf), 0, ptr(&id0), 1}); },
                  "vz::hid::GetSixAxisSensorHandles: invalid arguments (count 0)"},
        FatalCase{"SixAxisHandlesIntoNothing",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorHandles, {0, 1, ptr(&id0), 1}); },
                  "vz::hid::GetSixAxisSensorHandles: invalid arguments (count 1)"},
        FatalCase{"SixAxisStatesWithoutCount",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorStates, {0, ptr(buf), 1, ptr(&handle)}); },
                  "vz::hid::detail::GetSixAxisSensorStates: null count"},
        FatalCase{"SixAxisStatesIntoNothing",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorStates, {ptr(buf), 0, 1, ptr(&handle)}); },
                  "vz::hid::detail::GetSixAxisSensorStates: null output"},
        FatalCase{"SixAxisStatesOfNoHandle",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorStates, {ptr(buf), ptr(buf), 1, 0}); },
                  "vz::hid::detail::GetSixAxisSensorStates: null handle"},
        FatalCase{"SixAxisStateIntoNothing",
                  [] { hid_call(ov_sym::hid_GetSixAxisSensorState, {0, ptr(&handle)}); },
                  "vz::hid::detail::GetSixAxisSensorState: null output"},
        FatalCase{"StartNoSensor", [] { hid_call(ov_sym::hid_StartSixAxisSensor, {0}); },
                  "vz::hid::detail::StartSixAxisSensor: null handle"},
        FatalCase{"VibrationHandlesOfId33",
                  [] {
                    // 32 is the id of the handheld mode, so 33 checks that the number just after
                    // it is not let through along with it. The message shows it in hexadecimal: 33
                    // = 2 * 16 + 1, hence 0x21.
                    u32 id = 33;
                    // Asks for two handles of one style, which is a valid request. The cases that
                    // follow keep the count of 2 or the style of 1 and change one of the other
                    // values instead.
                    hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(buf), 2, ptr(&id), 1});
                  },
                  "vz::hid::GetVibrationDeviceHandles: invalid controller id 0x21"},
        FatalCase{"VibrationHandlesOfTwoStyles",
                  [] { hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(buf), 2, ptr(&id0), 3}); },
                  "vz::hid::GetVibrationDeviceHandles: invalid arguments (count 2, styles 0x3)"},
        FatalCase{"VibrationHandlesOfNoStyle",
                  [] { hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(buf), 2, ptr(&id0), 0}); },
                  "vz::hid::GetVibrationDeviceHandles: invalid arguments (count 2, styles 0)"},
        FatalCase{"VibrationHandlesCountMinus1",
                  [] { hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(buf), 0xffffffff, ptr(&id0), 1}); },
                  "vz::hid::GetVibrationDeviceHandles: invalid arguments (count -1, styles 0x1)"},
        FatalCase{"VibrationHandlesOfNoId",
                  [] { hid_call(ov_sym::hid_GetVibrationDeviceHandles, {ptr(buf), 2, 0, 1}); },
                  "vz::hid::GetVibrationDeviceHandles: null controller id"},
        FatalCase{"SendNoValue", [] { hid_call(ov_sym::hid_SendVibrationValue, {ptr(&handle), 0}); },
                  "vz::hid::detail::SendVibrationValue: null value"},
        FatalCase{"SendToNoHandle", [] { hid_call(ov_sym::hid_SendVibrationValue, {0, ptr(buf)}); },
                  "vz::hid::detail::SendVibrationValue: null handle"},
        FatalCase{"BatchOfMinus1", [] { hid_call(ov_sym::hid_SendVibrationValues, {ptr(buf), ptr(buf), 0xffffffff}); },
                  "vz::hid::detail::SendVibrationValues: invalid batch (-1 values)"},
        FatalCase{"BatchFromNowhere", [] { hid_call(ov_sym::hid_SendVibrationValues, {ptr(buf), 0, 2}); },
                  "vz::hid::detail::SendVibrationValues: invalid batch (2 values)"},
        FatalCase{"ActualValueIntoNothing",
                  [] { hid_call(ov_sym::hid_GetActualVibrationValue, {0, ptr(&handle)}); },
                  "vz::hid::detail::GetActualVibrationValue: null output"},
        FatalCase{"DeviceInfoIntoNothing", [] { hid_call(ov_sym::hid_GetVibrationDeviceInfo, {0, ptr(&handle)}); },
                  "vz::hid::detail::GetVibrationDeviceInfo: null output"},
        FatalCase{"MountedIntoNothing", [] { hid_call(ov_sym::hid_IsVibrationDeviceMounted, {0, ptr(&handle)}); },
                  "vz::hid::detail::IsVibrationDeviceMounted: null output"},
        FatalCase{"MountedOfNoHandle", [] { hid_call(ov_sym::hid_IsVibrationDeviceMounted, {ptr(buf), 0}); },
                  "vz::hid::detail::IsVibrationDeviceMounted: null handle"},
        FatalCase{"PermittedIntoNothing", [] { hid_call(ov_sym::hid_IsVibrationPermitted, {0}); },
                  "vz::hid::detail::IsVibrationPermitted: null output"}),
    fatal_case_name);

}  // namespace
