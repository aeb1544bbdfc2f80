// Video chat: the console's chat service is idle on a PC. Every request succeeds and nothing is
// ever shared; the camera storage keeps only the video type the game set up, from which image
// handles are made the way the game expects.
#include <atomic>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "cpu/hostfn.h"

namespace {

void chat_zero(Cpu *c) { ret_x(c, 0); }

// The game's own system-event creation, looked up once.
std::atomic<u64> create_event{0};

void chat_AttachToRoomInfoChangedEvent(Cpu *c) {
  u64 create = create_event.load(std::memory_order_acquire);
  if (!create) {
    create = ldr_symbol("_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb");
    if (!create) rt_fatal("chat: vz::os::CreateSystemEvent not found");
    create_event.store(create, std::memory_order_release);
  }
  ret_x(c, rt_call(c, create, 3, arg_x(c, 0), 0, 0));
}

// Nothing is written: the game keeps the room it had (none).
void chat_GetRoomInfo(Cpu *c) { ret_x(c, 0); }

// The video-type record: two 32-bit fields set by the storage initialisation.
void chat_GetCameraImageHandle(Cpu *c) {
  const i32 *type = arg_p<const i32>(c, 0);
  u32 handle = type ? (u32)type[0] << 16 | ((u32)type[1] & 0xFFFF) : 0;
  ret_x(c, handle);
}

void chat_InitializeCameraVideoStorage(Cpu *c) {
  i32 *type = arg_p<i32>(c, 0);
  if (type) {
    type[0] = (i32)arg_x(c, 1);
    type[1] = (i32)arg_x(c, 2);
  }
  ret_x(c, 0);
}

void chat_CalculateCameraVideoBufferSize(Cpu *c) { ret_x(c, 4096); }

}  // namespace

HOST_OVERRIDE("_ZN2vz4chat10InitializeEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat10IsChattingEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat13SetSharingKeyEPKc", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat15ClearSharingKeyEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat13ShowChatStartEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat20SetScreenSharingModeENS0_17ScreenSharingModeE", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat22ShowCameraSharingGuideEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat36ShowLocalCameraConfigurationVersion0Ev", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat46BeginFullScreenWithLocalCameraAvailableSectionEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat44EndFullScreenWithLocalCameraAvailableSectionEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat25StartLocalCameraStreamingEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat24StopLocalCameraStreamingEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat26StartRemoteCameraStreamingEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat25StopRemoteCameraStreamingEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat27RequestNextLocalCameraImageEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat28RequestNextRemoteCameraImageEv", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat31FinalizeLocalCameraVideoStorageEPNS0_9VideoTypeE", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat32FinalizeRemoteCameraVideoStorageEPNS0_9VideoTypeE", chat_zero);
HOST_OVERRIDE("_ZN2vz4chat28AttachToRoomInfoChangedEventEPNS_2os15SystemEventTypeE", chat_AttachToRoomInfoChangedEvent);
HOST_OVERRIDE("_ZN2vz4chat11GetRoomInfoEPNS0_8RoomInfoE", chat_GetRoomInfo);
HOST_OVERRIDE("_ZN2vz4chat25GetLocalCameraImageHandleERKNS0_9VideoTypeE", chat_GetCameraImageHandle);
HOST_OVERRIDE("_ZN2vz4chat26GetRemoteCameraImageHandleERKNS0_9VideoTypeE", chat_GetCameraImageHandle);
HOST_OVERRIDE("_ZN2vz4chat33InitializeLocalCameraVideoStorageEPNS0_9VideoTypeEiiPvm", chat_InitializeCameraVideoStorage);
HOST_OVERRIDE("_ZN2vz4chat34InitializeRemoteCameraVideoStorageEPNS0_9VideoTypeEiiPvm", chat_InitializeCameraVideoStorage);
HOST_OVERRIDE("_ZN2vz4chat35CalculateLocalCameraVideoBufferSizeEii", chat_CalculateCameraVideoBufferSize);
HOST_OVERRIDE("_ZN2vz4chat36CalculateRemoteCameraVideoBufferSizeEii", chat_CalculateCameraVideoBufferSize);
