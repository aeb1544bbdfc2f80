// The console's other input devices (the Tdms sensor and the Dmouse pointer): the PC has
// neither, so every call succeeds and finds nothing. The game does not import them by the rows
// of the service table, so their symbols are written out here.
#include <cstring>

#include "cpu/hostfn.h"
#include "sdk/ov/ov_hid_int.h"

namespace {

// A Tdms handle: the controller id in bits 8..15, the sensor type in the low byte.
void get_tdms_handle(Cpu *c) {
  const u8 *id = arg_p<const u8>(c, 0);
  const u8 *type = arg_p<const u8>(c, 1);
  u32 idv = 0;
  if (id) memcpy(&idv, id, sizeof idv);
  u32 h = idv << 8 | (type ? type[0] : 0u);
  ret_x(c, h);
}

void get_dmouse_states(Cpu *c) {
  if (i32 *n = arg_p<i32>(c, 0)) {
    const i32 none = 0;
    memcpy(n, &none, sizeof none);
  }
  ret_x(c, 0);
}

void get_dmouse_type_set(Cpu *c) {
  if (u8 *out = arg_p<u8>(c, 0)) memset(out, 0, sizeof(u32));
  ret_x(c, 0);
}

void nothing(Cpu *c) { ret_x(c, 0); }

}  // namespace

HOST_OVERRIDE("_ZN2vz3hid13GetTdmsHandleERKNS0_12DextraIdTypeERKNS0_8TdmsTypeE", get_tdms_handle);
HOST_OVERRIDE("_ZN2vz3hid15GetDmouseStatesEPiPNS0_11DmouseStateEiRKNS0_12DmouseHandleE", get_dmouse_states);
HOST_OVERRIDE("_ZN2vz3hid16GetDmouseTypeSetEPNS0_13DmouseTypeSetERKNS0_12DmouseHandleE", get_dmouse_type_set);
HOST_OVERRIDE("_ZN2vz3hid14InitializeTdmsEv", nothing);
HOST_OVERRIDE("_ZN2vz3hid12FinalizeTdmsEv", nothing);
HOST_OVERRIDE("_ZN2vz3hid9StartTdmsERKNS0_10TdmsHandleE", nothing);
HOST_OVERRIDE("_ZN2vz3hid8StopTdmsERKNS0_10TdmsHandleE", nothing);
HOST_OVERRIDE("_ZN2vz3hid13GetTdmsStatesEPiPNS0_9TdmsStateEiRKNS0_10TdmsHandleE", nothing);
HOST_OVERRIDE("_ZN2vz3hid16InitializeDmouseEv", nothing);
HOST_OVERRIDE("_ZN2vz3hid14FinalizeDmouseEv", nothing);
HOST_OVERRIDE("_ZN2vz3hid16GetDmouseHandlesEPNS0_12DmouseHandleEi", nothing);
HOST_OVERRIDE("_ZN2vz3hid19EnableDmousePointerERKNS0_12DmouseHandleEb", nothing);
HOST_OVERRIDE("_ZN2vz3hid22SetDmousePointerRangesERKNS0_12DmouseHandleEPKNS0_18DmousePointerRangeEi", nothing);
HOST_OVERRIDE("_ZN2vz3hid24SetDmousePointerPositionERKNS0_12DmouseHandleEii", nothing);
