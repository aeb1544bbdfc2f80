// The service functions the game imports and the runtime answers on the host, one row each, in the
// order the services self-test walks them: an identifier for code, the short key the self-test
// prints, the symbol the game's modules import (the mangled SDK name), 1 for the rows whose only
// answer is to stop the program (the self-test calls them in child runs), and the demangled
// signature the symbol stands for.
//
// Override files bind a row with HOST_OVERRIDE(ov_sym::<id>, fn); the test title imports every row
// from its main module. Keeping the names in one table means a typo cannot leave a game call
// unbound while the self-test still passes.
#pragma once

// X(id, key, symbol, fatal, signature)
#define OV_ROWS(X) \
  X(oe_Initialize, "oe.Initialize", "_ZN2vz2oe10InitializeEv", 0, "vz::oe::Initialize()") \
  X(oe_GetDesiredLanguage, "oe.GetDesiredLanguage", "_ZN2vz2oe18GetDesiredLanguageEv", 0, "vz::oe::GetDesiredLanguage()") \
  X(oe_SetCpuBoostMode, "oe.SetCpuBoostMode", "_ZN2vz2oe15SetCpuBoostModeENS0_12CpuBoostModeE", 0, "vz::oe::SetCpuBoostMode(vz::oe::CpuBoostMode)") \
  X(oe_GetOperationMode, "oe.GetOperationMode", "_ZN2vz2oe16GetOperationModeEv", 0, "vz::oe::GetOperationMode()") \
  X(oe_GetPerformanceMode, "oe.GetPerformanceMode", "_ZN2vz2oe18GetPerformanceModeEv", 0, "vz::oe::GetPerformanceMode()") \
  X(oe_SetFocusHandlingMode, "oe.SetFocusHandlingMode", "_ZN2vz2oe20SetFocusHandlingModeENS0_17FocusHandlingModeE", 0, "vz::oe::SetFocusHandlingMode(vz::oe::FocusHandlingMode)") \
  X(oe_GetCurrentFocusState, "oe.GetCurrentFocusState", "_ZN2vz2oe20GetCurrentFocusStateEv", 0, "vz::oe::GetCurrentFocusState()") \
  X(oe_SetResumeNotificationEnabled, "oe.SetResumeNotificationEnabled", "_ZN2vz2oe28SetResumeNotificationEnabledEb", 0, "vz::oe::SetResumeNotificationEnabled(bool)") \
  X(oe_SetOperationModeChangedNotificationEnabled, "oe.SetOperationModeChangedNotificationEnabled", "_ZN2vz2oe42SetOperationModeChangedNotificationEnabledEb", 0, "vz::oe::SetOperationModeChangedNotificationEnabled(bool)") \
  X(oe_SetPerformanceModeChangedNotificationEnabled, "oe.SetPerformanceModeChangedNotificationEnabled", "_ZN2vz2oe44SetPerformanceModeChangedNotificationEnabledEb", 0, "vz::oe::SetPerformanceModeChangedNotificationEnabled(bool)") \
  X(applet_GetPreviousProgramIndex, "applet.GetPreviousProgramIndex", "_ZN2vz6applet23GetPreviousProgramIndexEv", 0, "vz::applet::GetPreviousProgramIndex()") \
  X(applet_GetAppletResourceUserId, "applet.GetAppletResourceUserId", "_ZN2vz6applet23GetAppletResourceUserIdEv", 0, "vz::applet::GetAppletResourceUserId()") \
  X(am_GetAppletResourceUserId, "am.GetAppletResourceUserId", "_ZN2vz2am23GetAppletResourceUserIdEv", 0, "vz::am::GetAppletResourceUserId()") \
  X(oe_GetProgramTotalActiveTime, "oe.GetProgramTotalActiveTime", "_ZN2vz2oe25GetProgramTotalActiveTimeEv", 0, "vz::oe::GetProgramTotalActiveTime()") \
  X(oe_SetUserInactivityDetectionTimeExtended, "oe.SetUserInactivityDetectionTimeExtended", "_ZN2vz2oe38SetUserInactivityDetectionTimeExtendedEb", 0, "vz::oe::SetUserInactivityDetectionTimeExtended(bool)") \
  X(oe_FinishStartupLogo, "oe.FinishStartupLogo", "_ZN2vz2oe17FinishStartupLogoEv", 0, "vz::oe::FinishStartupLogo()") \
  X(oe_PopNotificationMessage, "oe.PopNotificationMessage", "_ZN2vz2oe22PopNotificationMessageEv", 0, "vz::oe::PopNotificationMessage()") \
  X(prepo_Save, "prepo.Save", "_ZNK2vz5prepo10PlayReport4SaveEv", 0, "vz::prepo::PlayReport::Save() const") \
  X(prepo_SaveUid, "prepo.SaveUid", "_ZNK2vz5prepo10PlayReport4SaveERKNS_7account3UidE", 0, "vz::prepo::PlayReport::Save(vz::account::Uid const&) const") \
  X(prepo_RequestImmediateTransmission, "prepo.RequestImmediateTransmission", "_ZN2vz5prepo28RequestImmediateTransmissionEv", 0, "vz::prepo::RequestImmediateTransmission()") \
  X(prepo_AddInternetConnectionStatus, "prepo.AddInternetConnectionStatus", "_ZN2vz5prepo27AddInternetConnectionStatusEPNS0_10PlayReportEPKcS4_S4_", 0, "vz::prepo::AddInternetConnectionStatus(vz::prepo::PlayReport*, char const*, char const*, char const*)") \
  X(nfp_Mount, "nfp.Mount", "_ZN2vz3nfp5MountERKNS0_12DeviceHandleENS0_9ModelTypeENS0_11MountTargetE", 0, "vz::nfp::Mount(vz::nfp::DeviceHandle const&, vz::nfp::ModelType, vz::nfp::MountTarget)") \
  X(err_ShowError, "err.ShowError", "_ZN2vz3err9ShowErrorENS_6ResultE", 0, "vz::err::ShowError(vz::Result)") \
  X(err_ShowErrorVariant, "err.ShowErrorVariant", "_ZN2vz3err9ShowErrorERKNS0_18ErrorResultVariantE", 0, "vz::err::ShowError(vz::err::ErrorResultVariant const&)") \
  X(crypto_GenerateCryptographicallyRandomBytes, "crypto.GenerateCryptographicallyRandomBytes", "_ZN2vz6crypto36GenerateCryptographicallyRandomBytesEPvm", 0, "vz::crypto::GenerateCryptographicallyRandomBytes(void*, unsigned long)") \
  X(vzdiagStartup, "vzdiagStartup", "vzdiagStartup", 0, "vzdiagStartup") \
  X(aoc_Initialize, "aoc.Initialize", "_ZN2vz3aoc10InitializeEv", 0, "vz::aoc::Initialize()") \
  X(err_InitializeContextWriterApi, "err.InitializeContextWriterApi", "_ZN2vz3err26InitializeContextWriterApiEv", 0, "vz::err::InitializeContextWriterApi()") \
  X(pctl_Initialize, "pctl.Initialize", "_ZN2vz4pctl10InitializeEv", 0, "vz::pctl::Initialize()") \
  X(diag_InitializeApplicationAbortObserver, "diag.InitializeApplicationAbortObserver", "_ZN2vz4diag34InitializeApplicationAbortObserverEv", 0, "vz::diag::InitializeApplicationAbortObserver()") \
  X(account_Initialize, "account.Initialize", "_ZN2vz7account10InitializeEv", 0, "vz::account::Initialize()") \
  X(account_TryOpenPreselectedUser, "account.TryOpenPreselectedUser", "_ZN2vz7account22TryOpenPreselectedUserEPNS0_10UserHandleE", 0, "vz::account::TryOpenPreselectedUser(vz::account::UserHandle*)") \
  X(account_CloseUser, "account.CloseUser", "_ZN2vz7account9CloseUserERKNS0_10UserHandleE", 0, "vz::account::CloseUser(vz::account::UserHandle const&)") \
  X(account_GetUserId, "account.GetUserId", "_ZN2vz7account9GetUserIdEPNS0_3UidERKNS0_10UserHandleE", 0, "vz::account::GetUserId(vz::account::Uid*, vz::account::UserHandle const&)") \
  X(account_GetUserExistence, "account.GetUserExistence", "_ZN2vz7account16GetUserExistenceEPbRKNS0_3UidE", 0, "vz::account::GetUserExistence(bool*, vz::account::Uid const&)") \
  X(account_GetNickname, "account.GetNickname", "_ZN2vz7account11GetNicknameEPNS0_8NicknameERKNS0_3UidE", 0, "vz::account::GetNickname(vz::account::Nickname*, vz::account::Uid const&)") \
  X(time_Initialize, "time.Initialize", "_ZN2vz4time10InitializeEv", 0, "vz::time::Initialize()") \
  X(time_Finalize, "time.Finalize", "_ZN2vz4time8FinalizeEv", 0, "vz::time::Finalize()") \
  X(time_IsInitialized, "time.IsInitialized", "_ZN2vz4time13IsInitializedEv", 0, "vz::time::IsInitialized()") \
  X(time_UserClock_GetCurrentTime, "time.UserClock.GetCurrentTime", "_ZN2vz4time23StandardUserSystemClock14GetCurrentTimeEPNS0_9PosixTimeE", 0, "vz::time::StandardUserSystemClock::GetCurrentTime(vz::time::PosixTime*)") \
  X(time_NetworkClock_GetCurrentTime, "time.NetworkClock.GetCurrentTime", "_ZN2vz4time26StandardNetworkSystemClock14GetCurrentTimeEPNS0_9PosixTimeE", 0, "vz::time::StandardNetworkSystemClock::GetCurrentTime(vz::time::PosixTime*)") \
  X(time_ToCalendarTime, "time.ToCalendarTime", "_ZN2vz4time14ToCalendarTimeEPNS0_12CalendarTimeEPNS0_22CalendarAdditionalInfoERKNS0_9PosixTimeE", 0, "vz::time::ToCalendarTime(vz::time::CalendarTime*, vz::time::CalendarAdditionalInfo*, vz::time::PosixTime const&)") \
  X(time_ToCalendarTimeInUtc, "time.ToCalendarTimeInUtc", "_ZN2vz4time19ToCalendarTimeInUtcERKNS0_9PosixTimeE", 0, "vz::time::ToCalendarTimeInUtc(vz::time::PosixTime const&)") \
  X(time_ToPosixTimeFromUtc, "time.ToPosixTimeFromUtc", "_ZN2vz4time18ToPosixTimeFromUtcERKNS0_12CalendarTimeE", 0, "vz::time::ToPosixTimeFromUtc(vz::time::CalendarTime const&)") \
  X(time_ClockSnapshot_C1, "time.ClockSnapshot.C1", "_ZN2vz4time13ClockSnapshotC1Ev", 0, "vz::time::ClockSnapshot::ClockSnapshot()") \
  X(time_CalculateSpanBetween, "time.CalculateSpanBetween", "_ZN2vz4time20CalculateSpanBetweenEPNS_8TimeSpanERKNS0_13ClockSnapshotES5_", 0, "vz::time::CalculateSpanBetween(vz::TimeSpan*, vz::time::ClockSnapshot const&, vz::time::ClockSnapshot const&)") \
  X(time_UserDifference, "time.UserDifference", "_ZN2vz4time48CalculateStandardUserSystemClockDifferenceByUserERKNS0_13ClockSnapshotES3_", 0, "vz::time::CalculateStandardUserSystemClockDifferenceByUser(vz::time::ClockSnapshot const&, vz::time::ClockSnapshot const&)") \
  X(pl_GetSharedFontLoadState, "pl.GetSharedFontLoadState", "_ZN2vz2pl22GetSharedFontLoadStateENS0_14SharedFontTypeE", 0, "vz::pl::GetSharedFontLoadState(vz::pl::SharedFontType)") \
  X(pl_GetSharedFontAddress, "pl.GetSharedFontAddress", "_ZN2vz2pl20GetSharedFontAddressENS0_14SharedFontTypeE", 1, "vz::pl::GetSharedFontAddress(vz::pl::SharedFontType)") \
  X(pl_GetSharedFontSize, "pl.GetSharedFontSize", "_ZN2vz2pl17GetSharedFontSizeENS0_14SharedFontTypeE", 1, "vz::pl::GetSharedFontSize(vz::pl::SharedFontType)") \
  X(hid_InitializeDextra, "hid.InitializeDextra", "_ZN2vz3hid16InitializeDextraEv", 0, "vz::hid::InitializeDextra()") \
  X(hid_SetSupportedDextraIdType, "hid.SetSupportedDextraIdType", "_ZN2vz3hid24SetSupportedDextraIdTypeEPKNS0_12DextraIdTypeEm", 0, "vz::hid::SetSupportedDextraIdType(vz::hid::DextraIdType const*, unsigned long)") \
  X(hid_SetSupportedDextraStyleSet, "hid.SetSupportedDextraStyleSet", "_ZN2vz3hid26SetSupportedDextraStyleSetENS0_14DextraStyleSetE", 0, "vz::hid::SetSupportedDextraStyleSet(vz::hid::DextraStyleSet)") \
  X(hid_GetDextraStyleSet, "hid.GetDextraStyleSet", "_ZN2vz3hid17GetDextraStyleSetERKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStyleSet(vz::hid::DextraIdType const&)") \
  X(hid_GetDextraStates_FullKey, "hid.GetDextraStates.FullKey", "_ZN2vz3hid15GetDextraStatesEPNS0_18DextraFullKeyStateEiRKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStates(vz::hid::DextraFullKeyState*, int, vz::hid::DextraIdType const&)") \
  X(hid_GetDextraStates_TandrelDual, "hid.GetDextraStates.TandrelDual", "_ZN2vz3hid15GetDextraStatesEPNS0_22DextraTandrelDualStateEiRKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStates(vz::hid::DextraTandrelDualState*, int, vz::hid::DextraIdType const&)") \
  X(hid_GetDextraStates_TandrelLeft, "hid.GetDextraStates.TandrelLeft", "_ZN2vz3hid15GetDextraStatesEPNS0_22DextraTandrelLeftStateEiRKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStates(vz::hid::DextraTandrelLeftState*, int, vz::hid::DextraIdType const&)") \
  X(hid_GetDextraStates_TandrelRight, "hid.GetDextraStates.TandrelRight", "_ZN2vz3hid15GetDextraStatesEPNS0_23DextraTandrelRightStateEiRKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStates(vz::hid::DextraTandrelRightState*, int, vz::hid::DextraIdType const&)") \
  X(hid_GetDextraStates_Handheld, "hid.GetDextraStates.Handheld", "_ZN2vz3hid15GetDextraStatesEPNS0_19DextraHandheldStateEiRKNS0_12DextraIdTypeE", 0, "vz::hid::GetDextraStates(vz::hid::DextraHandheldState*, int, vz::hid::DextraIdType const&)") \
  X(hid_SetDextraTandrelHoldType, "hid.SetDextraTandrelHoldType", "_ZN2vz3hid24SetDextraTandrelHoldTypeENS0_21DextraTandrelHoldTypeE", 0, "vz::hid::SetDextraTandrelHoldType(vz::hid::DextraTandrelHoldType)") \
  X(hid_DisconnectDextra, "hid.DisconnectDextra", "_ZN2vz3hid16DisconnectDextraERKNS0_12DextraIdTypeE", 0, "vz::hid::DisconnectDextra(vz::hid::DextraIdType const&)") \
  X(hid_SwapDextraAssignment, "hid.SwapDextraAssignment", "_ZN2vz3hid20SwapDextraAssignmentERKNS0_12DextraIdTypeES3_", 0, "vz::hid::SwapDextraAssignment(vz::hid::DextraIdType const&, vz::hid::DextraIdType const&)") \
  X(hid_ShowControllerSupport, "hid.ShowControllerSupport", "_ZN2vz3hid21ShowControllerSupportEPNS0_27ControllerSupportResultInfoERKNS0_20ControllerSupportArgE", 0, "vz::hid::ShowControllerSupport(vz::hid::ControllerSupportResultInfo*, vz::hid::ControllerSupportArg const&)") \
  X(hid_GetVibrationDeviceHandles, "hid.GetVibrationDeviceHandles", "_ZN2vz3hid25GetVibrationDeviceHandlesEPNS0_21VibrationDeviceHandleEiRKNS0_12DextraIdTypeENS0_14DextraStyleSetE", 0, "vz::hid::GetVibrationDeviceHandles(vz::hid::VibrationDeviceHandle*, int, vz::hid::DextraIdType const&, vz::hid::DextraStyleSet)") \
  X(hid_GetSixAxisSensorHandles, "hid.GetSixAxisSensorHandles", "_ZN2vz3hid23GetSixAxisSensorHandlesEPNS0_19SixAxisSensorHandleEiRKNS0_12DextraIdTypeENS0_14DextraStyleSetE", 0, "vz::hid::GetSixAxisSensorHandles(vz::hid::SixAxisSensorHandle*, int, vz::hid::DextraIdType const&, vz::hid::DextraStyleSet)") \
  X(hid_InitializeVibrationDevice, "hid.InitializeVibrationDevice", "_ZN2vz3hid6detail25InitializeVibrationDeviceERKNS0_21VibrationDeviceHandleE", 0, "vz::hid::detail::InitializeVibrationDevice(vz::hid::VibrationDeviceHandle const&)") \
  X(hid_SendVibrationValue, "hid.SendVibrationValue", "_ZN2vz3hid6detail18SendVibrationValueERKNS0_21VibrationDeviceHandleERKNS0_14VibrationValueE", 0, "vz::hid::detail::SendVibrationValue(vz::hid::VibrationDeviceHandle const&, vz::hid::VibrationValue const&)") \
  X(hid_SendVibrationValues, "hid.SendVibrationValues", "_ZN2vz3hid6detail19SendVibrationValuesEPKNS0_21VibrationDeviceHandleEPKNS0_14VibrationValueEi", 0, "vz::hid::detail::SendVibrationValues(vz::hid::VibrationDeviceHandle const*, vz::hid::VibrationValue const*, int)") \
  X(hid_GetActualVibrationValue, "hid.GetActualVibrationValue", "_ZN2vz3hid6detail23GetActualVibrationValueEPNS0_14VibrationValueERKNS0_21VibrationDeviceHandleE", 0, "vz::hid::detail::GetActualVibrationValue(vz::hid::VibrationValue*, vz::hid::VibrationDeviceHandle const&)") \
  X(hid_GetVibrationDeviceInfo, "hid.GetVibrationDeviceInfo", "_ZN2vz3hid6detail22GetVibrationDeviceInfoEPNS0_19VibrationDeviceInfoERKNS0_21VibrationDeviceHandleE", 0, "vz::hid::detail::GetVibrationDeviceInfo(vz::hid::VibrationDeviceInfo*, vz::hid::VibrationDeviceHandle const&)") \
  X(hid_IsVibrationDeviceMounted, "hid.IsVibrationDeviceMounted", "_ZN2vz3hid6detail24IsVibrationDeviceMountedEPbRKNS0_21VibrationDeviceHandleE", 0, "vz::hid::detail::IsVibrationDeviceMounted(bool*, vz::hid::VibrationDeviceHandle const&)") \
  X(hid_IsVibrationPermitted, "hid.IsVibrationPermitted", "_ZN2vz3hid6detail20IsVibrationPermittedEPb", 0, "vz::hid::detail::IsVibrationPermitted(bool*)") \
  X(hid_PermitVibration, "hid.PermitVibration", "_ZN2vz3hid6detail15PermitVibrationEb", 0, "vz::hid::detail::PermitVibration(bool)") \
  X(hid_StartSixAxisSensor, "hid.StartSixAxisSensor", "_ZN2vz3hid6detail18StartSixAxisSensorERKNS0_19SixAxisSensorHandleE", 0, "vz::hid::detail::StartSixAxisSensor(vz::hid::SixAxisSensorHandle const&)") \
  X(hid_StopSixAxisSensor, "hid.StopSixAxisSensor", "_ZN2vz3hid6detail17StopSixAxisSensorERKNS0_19SixAxisSensorHandleE", 0, "vz::hid::detail::StopSixAxisSensor(vz::hid::SixAxisSensorHandle const&)") \
  X(hid_GetSixAxisSensorStates, "hid.GetSixAxisSensorStates", "_ZN2vz3hid6detail22GetSixAxisSensorStatesEPiPNS0_18SixAxisSensorStateEiRKNS0_19SixAxisSensorHandleE", 0, "vz::hid::detail::GetSixAxisSensorStates(int*, vz::hid::SixAxisSensorState*, int, vz::hid::SixAxisSensorHandle const&)") \
  X(hid_GetSixAxisSensorState, "hid.GetSixAxisSensorState", "_ZN2vz3hid6detail21GetSixAxisSensorStateEPNS0_18SixAxisSensorStateERKNS0_19SixAxisSensorHandleE", 0, "vz::hid::detail::GetSixAxisSensorState(vz::hid::SixAxisSensorState*, vz::hid::SixAxisSensorHandle const&)") \
  X(codec_GetWorkBufferSize, "codec.GetWorkBufferSize", "_ZN2vz5codec36GetHardwareOpusDecoderWorkBufferSizeEii", 0, "vz::codec::GetHardwareOpusDecoderWorkBufferSize(int, int)") \
  X(codec_Initialize, "codec.Initialize", "_ZN2vz5codec29InitializeHardwareOpusDecoderEPNS0_23HardwareOpusDecoderTypeEiiPvm", 0, "vz::codec::InitializeHardwareOpusDecoder(vz::codec::HardwareOpusDecoderType*, int, int, void*, unsigned long)") \
  X(codec_Finalize, "codec.Finalize", "_ZN2vz5codec27FinalizeHardwareOpusDecoderEPNS0_23HardwareOpusDecoderTypeE", 0, "vz::codec::FinalizeHardwareOpusDecoder(vz::codec::HardwareOpusDecoderType*)") \
  X(codec_GetSampleRate, "codec.GetSampleRate", "_ZN2vz5codec32GetHardwareOpusDecoderSampleRateEPKNS0_23HardwareOpusDecoderTypeE", 0, "vz::codec::GetHardwareOpusDecoderSampleRate(vz::codec::HardwareOpusDecoderType const*)") \
  X(codec_GetChannelCount, "codec.GetChannelCount", "_ZN2vz5codec34GetHardwareOpusDecoderChannelCountEPKNS0_23HardwareOpusDecoderTypeE", 0, "vz::codec::GetHardwareOpusDecoderChannelCount(vz::codec::HardwareOpusDecoderType const*)") \
  X(codec_Reset, "codec.Reset", "_ZN2vz5codec24ResetHardwareOpusDecoderEPNS0_23HardwareOpusDecoderTypeE", 0, "vz::codec::ResetHardwareOpusDecoder(vz::codec::HardwareOpusDecoderType*)") \
  X(codec_Decode, "codec.Decode", "_ZN2vz5codec33DecodeOpusInterleavedWithHardwareEPNS0_23HardwareOpusDecoderTypeEPmPiPsmPKvm", 1, "vz::codec::DecodeOpusInterleavedWithHardware(vz::codec::HardwareOpusDecoderType*, unsigned long*, int*, short*, unsigned long, void const*, unsigned long)") \
  X(swkbd_ShowKeyboard, "swkbd.ShowKeyboard", "_ZN2vz5swkbd12ShowKeyboardEPNS0_6StringERKNS0_15ShowKeyboardArgE", 1, "vz::swkbd::ShowKeyboard(vz::swkbd::String*, vz::swkbd::ShowKeyboardArg const&)") \
  X(nv_SetGraphicsAllocator, "nv.SetGraphicsAllocator", "_ZN2nv20SetGraphicsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_", 0, "nv::SetGraphicsAllocator(void* (*)(unsigned long, unsigned long, void*), void (*)(void*, void*), void* (*)(void*, unsigned long, void*), void*)") \
  X(nv_InitializeGraphics, "nv.InitializeGraphics", "_ZN2nv18InitializeGraphicsEPvm", 0, "nv::InitializeGraphics(void*, unsigned long)") \
  X(nv_SetGraphicsDevtoolsAllocator, "nv.SetGraphicsDevtoolsAllocator", "_ZN2nv28SetGraphicsDevtoolsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_", 0, "nv::SetGraphicsDevtoolsAllocator(void* (*)(unsigned long, unsigned long, void*), void (*)(void*, void*), void* (*)(void*, unsigned long, void*), void*)") \
  X(vi_Initialize, "vi.Initialize", "_ZN2vz2vi10InitializeEv", 0, "vz::vi::Initialize()") \
  X(vi_OpenDefaultDisplay, "vi.OpenDefaultDisplay", "_ZN2vz2vi18OpenDefaultDisplayEPPNS0_7DisplayE", 0, "vz::vi::OpenDefaultDisplay(vz::vi::Display**)") \
  X(vi_CreateLayer, "vi.CreateLayer", "_ZN2vz2vi11CreateLayerEPPNS0_5LayerEPNS0_7DisplayE", 0, "vz::vi::CreateLayer(vz::vi::Layer**, vz::vi::Display*)") \
  X(vi_GetNativeWindow, "vi.GetNativeWindow", "_ZN2vz2vi15GetNativeWindowEPPvPNS0_5LayerE", 0, "vz::vi::GetNativeWindow(void**, vz::vi::Layer*)") \
  X(vi_GetDisplayVsyncEvent, "vi.GetDisplayVsyncEvent", "_ZN2vz2vi20GetDisplayVsyncEventEPNS_2os15SystemEventTypeEPNS0_7DisplayE", 0, "vz::vi::GetDisplayVsyncEvent(vz::os::SystemEventType*, vz::vi::Display*)") \
  X(vi_QueryDisplayHdrStatus, "vi.QueryDisplayHdrStatus", "_ZN2vz2vi21QueryDisplayHdrStatusEPbPNS0_9HdrFormatEPtPNS0_7DisplayE", 0, "vz::vi::QueryDisplayHdrStatus(bool*, vz::vi::HdrFormat*, unsigned short*, vz::vi::Display*)") \
  X(vi_QueryDisplayHdrPaperWhite, "vi.QueryDisplayHdrPaperWhite", "_ZN2vz2vi25QueryDisplayHdrPaperWhiteEPtPNS0_7DisplayE", 0, "vz::vi::QueryDisplayHdrPaperWhite(unsigned short*, vz::vi::Display*)") \
  X(vi_SetLayerNextHdrStandard, "vi.SetLayerNextHdrStandard", "_ZN2vz2vi52SetLayerNextHdrStandardContentLuminanceRangeMetadataEPNS0_5LayerEii", 0, "vz::vi::SetLayerNextHdrStandardContentLuminanceRangeMetadata(vz::vi::Layer*, int, int)") \
  X(vi_SetLayerNextHdrExtended, "vi.SetLayerNextHdrExtended", "_ZN2vz2vi52SetLayerNextHdrExtendedContentLuminanceRangeMetadataEPNS0_5LayerEii", 0, "vz::vi::SetLayerNextHdrExtendedContentLuminanceRangeMetadata(vz::vi::Layer*, int, int)") \
  X(vi_QueryDisplayVrrSupported, "vi.QueryDisplayVrrSupported", "_ZN2vz2vi24QueryDisplayVrrSupportedEPbPNS0_7DisplayE", 0, "vz::vi::QueryDisplayVrrSupported(bool*, vz::vi::Display*)") \
  X(vi_SetDisplayVrrCapability, "vi.SetDisplayVrrCapability", "_ZN2vz2vi23SetDisplayVrrCapabilityEPNS0_7DisplayEb", 0, "vz::vi::SetDisplayVrrCapability(vz::vi::Display*, bool)") \
  X(vi_SetLayerExtendedSwapInterval, "vi.SetLayerExtendedSwapInterval", "_ZN2vz2vi28SetLayerExtendedSwapIntervalEPNS0_5LayerEii", 0, "vz::vi::SetLayerExtendedSwapInterval(vz::vi::Layer*, int, int)") \
  X(vi_ClearLayerExtendedSwapInterval, "vi.ClearLayerExtendedSwapInterval", "_ZN2vz2vi30ClearLayerExtendedSwapIntervalEPNS0_5LayerE", 0, "vz::vi::ClearLayerExtendedSwapInterval(vz::vi::Layer*)") \
  X(qgxBootstrapLoader, "qgxBootstrapLoader", "qgxBootstrapLoader", 1, "qgxBootstrapLoader") \
  X(nimg_SetDefaults, "nimg.SetDefaults", "_Z32qgxNativeImageBuilderSetDefaultsP21QGXnativeImageBuilder", 0, "qgxNativeImageBuilderSetDefaults(QGXnativeImageBuilder*)") \
  X(nimg_SetDevice, "nimg.SetDevice", "_Z30qgxNativeImageBuilderSetDeviceP21QGXnativeImageBuilderP9QGXdevice", 0, "qgxNativeImageBuilderSetDevice(QGXnativeImageBuilder*, QGXdevice*)") \
  X(nimg_SetFormat, "nimg.SetFormat", "_Z30qgxNativeImageBuilderSetFormatP21QGXnativeImageBuilder9QGXformat", 0, "qgxNativeImageBuilderSetFormat(QGXnativeImageBuilder*, QGXformat)") \
  X(nimg_SetMemoryPermission, "nimg.SetMemoryPermission", "_Z40qgxNativeImageBuilderSetMemoryPermissionP21QGXnativeImageBuilder30QGXnativeImageMemoryPermission", 0, "qgxNativeImageBuilderSetMemoryPermission(QGXnativeImageBuilder*, QGXnativeImageMemoryPermission)") \
  X(nimg_SetNativeImageHandle, "nimg.SetNativeImageHandle", "_Z41qgxNativeImageBuilderSetNativeImageHandleP21QGXnativeImageBuilderN2vz2gs17NativeImageHandleE", 0, "qgxNativeImageBuilderSetNativeImageHandle(QGXnativeImageBuilder*, vz::gs::NativeImageHandle)") \
  X(nimg_Initialize, "nimg.Initialize", "_Z24qgxNativeImageInitializeP14QGXnativeImagePK21QGXnativeImageBuilder", 0, "qgxNativeImageInitialize(QGXnativeImage*, QGXnativeImageBuilder const*)") \
  X(nimg_Finalize, "nimg.Finalize", "_Z22qgxNativeImageFinalizeP14QGXnativeImage", 0, "qgxNativeImageFinalize(QGXnativeImage*)") \
  X(nimg_TextureInitialize, "nimg.TextureInitialize", "_Z35qgxTextureInitializeFromNativeImageP10QGXtextureP14QGXnativeImage", 0, "qgxTextureInitializeFromNativeImage(QGXtexture*, QGXnativeImage*)") \
  X(account_EnsureNetworkServiceAccountAvailable, "account::EnsureNetworkServiceAccountAvailable", "_ZN2vz7account36EnsureNetworkServiceAccountAvailableERKNS0_10UserHandleE", 0, "vz::account::EnsureNetworkServiceAccountAvailable(vz::account::UserHandle const&)") \
  X(account_EnsureNetworkServiceAccountIdTokenCacheAsync, "account::EnsureNetworkServiceAccountIdTokenCacheAsync", "_ZN2vz7account44EnsureNetworkServiceAccountIdTokenCacheAsyncEPNS0_12AsyncContextERKNS0_10UserHandleE", 0, "vz::account::EnsureNetworkServiceAccountIdTokenCacheAsync(vz::account::AsyncContext*, vz::account::UserHandle const&)") \
  X(account_GetNetworkServiceAccountId, "account::GetNetworkServiceAccountId", "_ZN2vz7account26GetNetworkServiceAccountIdEPNS0_23NetworkServiceAccountIdERKNS0_10UserHandleE", 0, "vz::account::GetNetworkServiceAccountId(vz::account::NetworkServiceAccountId*, vz::account::UserHandle const&)") \
  X(account_IsNetworkServiceAccountAvailable, "account::IsNetworkServiceAccountAvailable", "_ZN2vz7account32IsNetworkServiceAccountAvailableEPbRKNS0_10UserHandleE", 0, "vz::account::IsNetworkServiceAccountAvailable(bool*, vz::account::UserHandle const&)") \
  X(account_ListAllUsers, "account::ListAllUsers", "_ZN2vz7account12ListAllUsersEPiPNS0_3UidEi", 0, "vz::account::ListAllUsers(int*, vz::account::Uid*, int)") \
  X(account_LoadNetworkServiceAccountIdTokenCache, "account::LoadNetworkServiceAccountIdTokenCache", "_ZN2vz7account37LoadNetworkServiceAccountIdTokenCacheEPmPcmRKNS0_10UserHandleE", 0, "vz::account::LoadNetworkServiceAccountIdTokenCache(unsigned long*, char*, unsigned long, vz::account::UserHandle const&)") \
  X(account_OpenUser, "account::OpenUser", "_ZN2vz7account8OpenUserEPNS0_10UserHandleERKNS0_3UidE", 0, "vz::account::OpenUser(vz::account::UserHandle*, vz::account::Uid const&)") \
  X(codec_AcquireVp9DecoderOutputBuffer, "codec::AcquireVp9DecoderOutputBuffer", "_ZN2vz5codec29AcquireVp9DecoderOutputBufferEPiPNS_2gs10NativeSyncEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::AcquireVp9DecoderOutputBuffer(int*, vz::gs::NativeSync*, vz::codec::Vp9DecoderType*)") \
  X(codec_CalculateDecoderImagePoolBuffer, "codec::CalculateDecoderImagePoolBuffer", "_ZN2vz5codec31CalculateDecoderImagePoolBufferEPmS1_RKNS0_21DecodeImagePreferenceEi", 0, "vz::codec::CalculateDecoderImagePoolBuffer(unsigned long*, unsigned long*, vz::codec::DecodeImagePreference const&, int)") \
  X(codec_CalculateVp9DecoderWorkBuffer, "codec::CalculateVp9DecoderWorkBuffer", "_ZN2vz5codec29CalculateVp9DecoderWorkBufferEPmS1_iii", 0, "vz::codec::CalculateVp9DecoderWorkBuffer(unsigned long*, unsigned long*, int, int, int)") \
  X(codec_FinalizeDecoderImagePool, "codec::FinalizeDecoderImagePool", "_ZN2vz5codec24FinalizeDecoderImagePoolEPNS0_20DecoderImagePoolTypeE", 0, "vz::codec::FinalizeDecoderImagePool(vz::codec::DecoderImagePoolType*)") \
  X(codec_FinalizeVp9Decoder, "codec::FinalizeVp9Decoder", "_ZN2vz5codec18FinalizeVp9DecoderEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::FinalizeVp9Decoder(vz::codec::Vp9DecoderType*)") \
  X(codec_FlushVp9Decoder, "codec::FlushVp9Decoder", "_ZN2vz5codec15FlushVp9DecoderEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::FlushVp9Decoder(vz::codec::Vp9DecoderType*)") \
  X(codec_GetDecoderImagePoolNativeImageHandle, "codec::GetDecoderImagePoolNativeImageHandle", "_ZN2vz5codec36GetDecoderImagePoolNativeImageHandleEPvPNS0_20DecoderImagePoolTypeEi", 0, "vz::codec::GetDecoderImagePoolNativeImageHandle(void*, vz::codec::DecoderImagePoolType*, int)") \
  X(codec_GetVp9DecoderOutputBufferProperties, "codec::GetVp9DecoderOutputBufferProperties", "_ZN2vz5codec35GetVp9DecoderOutputBufferPropertiesEPiS1_S1_S1_PNS0_10ColorSpaceEPlPbPNS0_14Vp9DecoderTypeEi", 0, "vz::codec::GetVp9DecoderOutputBufferProperties(int*, int*, int*, int*, vz::codec::ColorSpace*, long*, bool*, vz::codec::Vp9DecoderType*, int)") \
  X(codec_GetVp9DecoderSubmissionReadyEvent, "codec::GetVp9DecoderSubmissionReadyEvent", "_ZN2vz5codec33GetVp9DecoderSubmissionReadyEventEPPNS_2os15SystemEventTypeEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::GetVp9DecoderSubmissionReadyEvent(vz::os::SystemEventType**, vz::codec::Vp9DecoderType*)") \
  X(codec_InitializeAv1Decoder, "codec::InitializeAv1Decoder", "_ZN2vz5codec20InitializeAv1DecoderEPNS0_14Av1DecoderTypeEPNS0_14MemoryPoolTypeEmiii", 0, "vz::codec::InitializeAv1Decoder(vz::codec::Av1DecoderType*, vz::codec::MemoryPoolType*, unsigned long, int, int, int)") \
  X(codec_InitializeAv1Decoder_work, "codec::InitializeAv1Decoder(work)", "_ZN2vz5codec20InitializeAv1DecoderEPNS0_14Av1DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib", 0, "vz::codec::InitializeAv1Decoder(vz::codec::Av1DecoderType*, void*, unsigned long, vz::codec::MemoryPoolType*, int, int, int, int, bool)") \
  X(codec_InitializeDecoderImagePool, "codec::InitializeDecoderImagePool", "_ZN2vz5codec26InitializeDecoderImagePoolEPNS0_20DecoderImagePoolTypeEPvmRKNS0_21DecodeImagePreferenceEi", 0, "vz::codec::InitializeDecoderImagePool(vz::codec::DecoderImagePoolType*, void*, unsigned long, vz::codec::DecodeImagePreference const&, int)") \
  X(codec_InitializeH264Decoder, "codec::InitializeH264Decoder", "_ZN2vz5codec21InitializeH264DecoderEPNS0_15H264DecoderTypeEPNS0_14MemoryPoolTypeEmiii", 0, "vz::codec::InitializeH264Decoder(vz::codec::H264DecoderType*, vz::codec::MemoryPoolType*, unsigned long, int, int, int)") \
  X(codec_InitializeH264Decoder_work, "codec::InitializeH264Decoder(work)", "_ZN2vz5codec21InitializeH264DecoderEPNS0_15H264DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib", 0, "vz::codec::InitializeH264Decoder(vz::codec::H264DecoderType*, void*, unsigned long, vz::codec::MemoryPoolType*, int, int, int, int, bool)") \
  X(codec_InitializeVp8Decoder, "codec::InitializeVp8Decoder", "_ZN2vz5codec20InitializeVp8DecoderEPNS0_14Vp8DecoderTypeEPNS0_14MemoryPoolTypeEmiii", 0, "vz::codec::InitializeVp8Decoder(vz::codec::Vp8DecoderType*, vz::codec::MemoryPoolType*, unsigned long, int, int, int)") \
  X(codec_InitializeVp8Decoder_work, "codec::InitializeVp8Decoder(work)", "_ZN2vz5codec20InitializeVp8DecoderEPNS0_14Vp8DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib", 0, "vz::codec::InitializeVp8Decoder(vz::codec::Vp8DecoderType*, void*, unsigned long, vz::codec::MemoryPoolType*, int, int, int, int, bool)") \
  X(codec_InitializeVp9Decoder, "codec::InitializeVp9Decoder", "_ZN2vz5codec20InitializeVp9DecoderEPNS0_14Vp9DecoderTypeEPNS0_14MemoryPoolTypeEmiii", 0, "vz::codec::InitializeVp9Decoder(vz::codec::Vp9DecoderType*, vz::codec::MemoryPoolType*, unsigned long, int, int, int)") \
  X(codec_InitializeVp9Decoder_work, "codec::InitializeVp9Decoder(work)", "_ZN2vz5codec20InitializeVp9DecoderEPNS0_14Vp9DecoderTypeEPvmPNS0_14MemoryPoolTypeEiiiib", 0, "vz::codec::InitializeVp9Decoder(vz::codec::Vp9DecoderType*, void*, unsigned long, vz::codec::MemoryPoolType*, int, int, int, int, bool)") \
  X(codec_MakeDecodeImagePreference, "codec::MakeDecodeImagePreference", "_ZN2vz5codec25MakeDecodeImagePreferenceEiiNS0_11ImageFormatENS0_10DecodeModeE", 0, "vz::codec::MakeDecodeImagePreference(int, int, vz::codec::ImageFormat, vz::codec::DecodeMode)") \
  X(codec_ReadDecoderOutputImageNv12, "codec::ReadDecoderOutputImageNv12", "_ZN2vz5codec26ReadDecoderOutputImageNv12EPNS0_20DecoderImagePoolTypeEiiiiiPvmmS3_mm", 0, "vz::codec::ReadDecoderOutputImageNv12(vz::codec::DecoderImagePoolType*, int, int, int, int, int, void*, unsigned long, unsigned long, void*, unsigned long, unsigned long)") \
  X(codec_RegisterVp9DecoderBuffer, "codec::RegisterVp9DecoderBuffer", "_ZN2vz5codec24RegisterVp9DecoderBufferEPNS0_14Vp9DecoderTypeEiPNS0_20DecoderImagePoolTypeEm", 0, "vz::codec::RegisterVp9DecoderBuffer(vz::codec::Vp9DecoderType*, int, vz::codec::DecoderImagePoolType*, unsigned long)") \
  X(codec_ReleaseVp9DecoderOutputBuffer, "codec::ReleaseVp9DecoderOutputBuffer", "_ZN2vz5codec29ReleaseVp9DecoderOutputBufferEPNS0_14Vp9DecoderTypeEiRKNS_2gs10NativeSyncE", 0, "vz::codec::ReleaseVp9DecoderOutputBuffer(vz::codec::Vp9DecoderType*, int, vz::gs::NativeSync const&)") \
  X(codec_sdk_MakeDecodeImagePreferenceForCompat, "codec::sdk::MakeDecodeImagePreferenceForCompat", "_ZN2vz5codec3sdk34MakeDecodeImagePreferenceForCompatEiiNS0_11ImageFormatENS0_10DecodeModeE", 0, "vz::codec::sdk::MakeDecodeImagePreferenceForCompat(int, int, vz::codec::ImageFormat, vz::codec::DecodeMode)") \
  X(codec_StartVp9Decoder, "codec::StartVp9Decoder", "_ZN2vz5codec15StartVp9DecoderEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::StartVp9Decoder(vz::codec::Vp9DecoderType*)") \
  X(codec_StopVp9Decoder, "codec::StopVp9Decoder", "_ZN2vz5codec14StopVp9DecoderEPNS0_14Vp9DecoderTypeE", 0, "vz::codec::StopVp9Decoder(vz::codec::Vp9DecoderType*)") \
  X(codec_SubmitVp9DecoderInputBuffer, "codec::SubmitVp9DecoderInputBuffer", "_ZN2vz5codec27SubmitVp9DecoderInputBufferEPmPNS0_14Vp9DecoderTypeEPKvmlb", 0, "vz::codec::SubmitVp9DecoderInputBuffer(unsigned long*, vz::codec::Vp9DecoderType*, void const*, unsigned long, long, bool)") \
  X(codec_video_Finalize, "codec::video::Finalize", "_ZN2vz5codec5video8FinalizeEv", 0, "vz::codec::video::Finalize()") \
  X(codec_video_Initialize, "codec::video::Initialize", "_ZN2vz5codec5video10InitializeEv", 0, "vz::codec::video::Initialize()") \
  X(friends_AddPlayHistory, "friends::AddPlayHistory", "_ZN2vz7friends14AddPlayHistoryERKNS_7account3UidERKNS0_26PlayHistoryRegistrationKeyERKNS0_15InAppScreenNameESA_", 0, "vz::friends::AddPlayHistory(vz::account::Uid const&, vz::friends::PlayHistoryRegistrationKey const&, vz::friends::InAppScreenName const&, vz::friends::InAppScreenName const&)") \
  X(friends_CheckFriendListAvailability, "friends::CheckFriendListAvailability", "_ZN2vz7friends27CheckFriendListAvailabilityEPbRKNS_7account3UidE", 0, "vz::friends::CheckFriendListAvailability(bool*, vz::account::Uid const&)") \
  X(friends_EnsureFriendListAvailable, "friends::EnsureFriendListAvailable", "_ZN2vz7friends25EnsureFriendListAvailableEPNS0_12AsyncContextERKNS_7account3UidE", 0, "vz::friends::EnsureFriendListAvailable(vz::friends::AsyncContext*, vz::account::Uid const&)") \
  X(friends_GetFriendList, "friends::GetFriendList", "_ZN2vz7friends13GetFriendListEPiPNS0_6FriendERKNS_7account3UidEiiRKNS0_12FriendFilterE", 0, "vz::friends::GetFriendList(int*, vz::friends::Friend*, vz::account::Uid const&, int, int, vz::friends::FriendFilter const&)") \
  X(friends_GetPlayHistoryRegistrationKey, "friends::GetPlayHistoryRegistrationKey", "_ZN2vz7friends29GetPlayHistoryRegistrationKeyEPNS0_26PlayHistoryRegistrationKeyERKNS_7account3UidEb", 0, "vz::friends::GetPlayHistoryRegistrationKey(vz::friends::PlayHistoryRegistrationKey*, vz::account::Uid const&, bool)") \
  X(friends_Initialize, "friends::Initialize", "_ZN2vz7friends10InitializeEv", 0, "vz::friends::Initialize()") \
  X(friends_SetAllocator, "friends::SetAllocator", "_ZN2vz7friends12SetAllocatorEPFPvmEPFvS1_E", 0, "vz::friends::SetAllocator(void* (*)(unsigned long), void (*)(void*))") \
  X(hid_GetTouchScreenStates, "hid::GetTouchScreenStates", "_ZN2vz3hid20GetTouchScreenStatesEPNS0_16TouchScreenStateILm16EEEi", 0, "vz::hid::GetTouchScreenStates(vz::hid::TouchScreenState<16ul>*, int)") \
  X(hid_InitializeTouchScreen, "hid::InitializeTouchScreen", "_ZN2vz3hid21InitializeTouchScreenEv", 0, "vz::hid::InitializeTouchScreen()") \
  X(ldn_AddAcceptFilterEntry, "ldn::AddAcceptFilterEntry", "_ZN2vz3ldn20AddAcceptFilterEntryERKNS0_10MacAddressE", 0, "vz::ldn::AddAcceptFilterEntry(vz::ldn::MacAddress const&)") \
  X(ldn_AttachStateChangeEvent, "ldn::AttachStateChangeEvent", "_ZN2vz3ldn22AttachStateChangeEventEPNS_2os15SystemEventTypeE", 0, "vz::ldn::AttachStateChangeEvent(vz::os::SystemEventType*)") \
  X(ldn_CloseAccessPoint, "ldn::CloseAccessPoint", "_ZN2vz3ldn16CloseAccessPointEv", 0, "vz::ldn::CloseAccessPoint()") \
  X(ldn_CloseStation, "ldn::CloseStation", "_ZN2vz3ldn12CloseStationEv", 0, "vz::ldn::CloseStation()") \
  X(ldn_Connect, "ldn::Connect", "_ZN2vz3ldn7ConnectERKNS0_11NetworkInfoERKNS0_14SecurityConfigERKNS0_10UserConfigEiNS0_13ConnectOptionE", 0, "vz::ldn::Connect(vz::ldn::NetworkInfo const&, vz::ldn::SecurityConfig const&, vz::ldn::UserConfig const&, int, vz::ldn::ConnectOption)") \
  X(ldn_ConnectPrivate, "ldn::ConnectPrivate", "_ZN2vz3ldn14ConnectPrivateERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_17SecurityParameterERKNS0_10UserConfigEiNS0_13ConnectOptionE", 0, "vz::ldn::ConnectPrivate(vz::ldn::NetworkConfig const&, vz::ldn::SecurityConfig const&, vz::ldn::SecurityParameter const&, vz::ldn::UserConfig const&, int, vz::ldn::ConnectOption)") \
  X(ldn_CreateNetwork, "ldn::CreateNetwork", "_ZN2vz3ldn13CreateNetworkERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_10UserConfigE", 0, "vz::ldn::CreateNetwork(vz::ldn::NetworkConfig const&, vz::ldn::SecurityConfig const&, vz::ldn::UserConfig const&)") \
  X(ldn_CreateNetworkPrivate, "ldn::CreateNetworkPrivate", "_ZN2vz3ldn20CreateNetworkPrivateERKNS0_13NetworkConfigERKNS0_14SecurityConfigERKNS0_17SecurityParameterERKNS0_10UserConfigEiPKv", 0, "vz::ldn::CreateNetworkPrivate(vz::ldn::NetworkConfig const&, vz::ldn::SecurityConfig const&, vz::ldn::SecurityParameter const&, vz::ldn::UserConfig const&, int, void const*)") \
  X(ldn_DestroyNetwork, "ldn::DestroyNetwork", "_ZN2vz3ldn14DestroyNetworkEv", 0, "vz::ldn::DestroyNetwork()") \
  X(ldn_Disconnect, "ldn::Disconnect", "_ZN2vz3ldn10DisconnectEv", 0, "vz::ldn::Disconnect()") \
  X(ldn_Finalize, "ldn::Finalize", "_ZN2vz3ldn8FinalizeEv", 0, "vz::ldn::Finalize()") \
  X(ldn_GetDisconnectReason, "ldn::GetDisconnectReason", "_ZN2vz3ldn19GetDisconnectReasonEv", 0, "vz::ldn::GetDisconnectReason()") \
  X(ldn_GetIpv4Address, "ldn::GetIpv4Address", "_ZN2vz3ldn14GetIpv4AddressEPNS0_11Ipv4AddressEPNS0_10SubnetMaskE", 0, "vz::ldn::GetIpv4Address(vz::ldn::Ipv4Address*, vz::ldn::SubnetMask*)") \
  X(ldn_GetNetworkInfo, "ldn::GetNetworkInfo", "_ZN2vz3ldn14GetNetworkInfoEPNS0_11NetworkInfoE", 0, "vz::ldn::GetNetworkInfo(vz::ldn::NetworkInfo*)") \
  X(ldn_GetSecurityParameter, "ldn::GetSecurityParameter", "_ZN2vz3ldn20GetSecurityParameterEPNS0_17SecurityParameterE", 0, "vz::ldn::GetSecurityParameter(vz::ldn::SecurityParameter*)") \
  X(ldn_GetState, "ldn::GetState", "_ZN2vz3ldn8GetStateEv", 0, "vz::ldn::GetState()") \
  X(ldn_Initialize, "ldn::Initialize", "_ZN2vz3ldn10InitializeEv", 0, "vz::ldn::Initialize()") \
  X(ldn_OpenAccessPoint, "ldn::OpenAccessPoint", "_ZN2vz3ldn15OpenAccessPointEv", 0, "vz::ldn::OpenAccessPoint()") \
  X(ldn_OpenStation, "ldn::OpenStation", "_ZN2vz3ldn11OpenStationEv", 0, "vz::ldn::OpenStation()") \
  X(ldn_Reject, "ldn::Reject", "_ZN2vz3ldn6RejectENS0_11Ipv4AddressE", 0, "vz::ldn::Reject(vz::ldn::Ipv4Address)") \
  X(ldn_Scan, "ldn::Scan", "_ZN2vz3ldn4ScanEPNS0_11NetworkInfoEPiiRKNS0_10ScanFilterEi", 0, "vz::ldn::Scan(vz::ldn::NetworkInfo*, int*, int, vz::ldn::ScanFilter const&, int)") \
  X(ldn_ScanPrivate, "ldn::ScanPrivate", "_ZN2vz3ldn11ScanPrivateEPNS0_11NetworkInfoEPiiRKNS0_10ScanFilterEi", 0, "vz::ldn::ScanPrivate(vz::ldn::NetworkInfo*, int*, int, vz::ldn::ScanFilter const&, int)") \
  X(ldn_SetAdvertiseData, "ldn::SetAdvertiseData", "_ZN2vz3ldn16SetAdvertiseDataEPKvm", 0, "vz::ldn::SetAdvertiseData(void const*, unsigned long)") \
  X(ldn_SetStationAcceptPolicy, "ldn::SetStationAcceptPolicy", "_ZN2vz3ldn22SetStationAcceptPolicyENS0_12AcceptPolicyE", 0, "vz::ldn::SetStationAcceptPolicy(vz::ldn::AcceptPolicy)") \
  X(nifm_CancelNetworkRequest, "nifm::CancelNetworkRequest", "_ZN2vz4nifm20CancelNetworkRequestEv", 0, "vz::nifm::CancelNetworkRequest()") \
  X(nifm_GetCurrentIpConfigInfo, "nifm::GetCurrentIpConfigInfo", "_ZN2vz4nifm22GetCurrentIpConfigInfoEPNS_6socket6InAddrES3_S3_S3_S3_", 0, "vz::nifm::GetCurrentIpConfigInfo(vz::socket::InAddr*, vz::socket::InAddr*, vz::socket::InAddr*, vz::socket::InAddr*, vz::socket::InAddr*)") \
  X(nifm_GetCurrentProxySetting, "nifm::GetCurrentProxySetting", "_ZN2vz4nifm22GetCurrentProxySettingEPNS0_12ProxySettingE", 0, "vz::nifm::GetCurrentProxySetting(vz::nifm::ProxySetting*)") \
  X(nifm_HandleNetworkRequestErrorResult, "nifm::HandleNetworkRequestErrorResult", "_ZN2vz4nifm31HandleNetworkRequestErrorResultENS_6ResultE", 0, "vz::nifm::HandleNetworkRequestErrorResult(vz::Result)") \
  X(nifm_Initialize, "nifm::Initialize", "_ZN2vz4nifm10InitializeEv", 0, "vz::nifm::Initialize()") \
  X(nifm_IsNetworkAvailable, "nifm::IsNetworkAvailable", "_ZN2vz4nifm18IsNetworkAvailableEv", 0, "vz::nifm::IsNetworkAvailable()") \
  X(nifm_SetLocalNetworkMode, "nifm::SetLocalNetworkMode", "_ZN2vz4nifm19SetLocalNetworkModeEb", 0, "vz::nifm::SetLocalNetworkMode(bool)") \
  X(nifm_SubmitNetworkRequestAndWait, "nifm::SubmitNetworkRequestAndWait", "_ZN2vz4nifm27SubmitNetworkRequestAndWaitEv", 0, "vz::nifm::SubmitNetworkRequestAndWait()") \
  X(nsd_GetEnvironmentIdentifier, "nsd::GetEnvironmentIdentifier", "_ZN2vz3nsd24GetEnvironmentIdentifierEPNS0_21EnvironmentIdentifierE", 0, "vz::nsd::GetEnvironmentIdentifier(vz::nsd::EnvironmentIdentifier*)") \
  X(nsd_ResolveEx, "nsd::ResolveEx", "_ZN2vz3nsd9ResolveExEPNS0_4FqdnERKS1_", 0, "vz::nsd::ResolveEx(vz::nsd::Fqdn*, vz::nsd::Fqdn const&)") \
  X(nv_InitCheck, "nv::InitCheck", "_ZN2nv9InitCheckEv", 0, "nv::InitCheck()") \
  X(oe_EnterExitRequestHandlingSection, "oe::EnterExitRequestHandlingSection", "_ZN2vz2oe31EnterExitRequestHandlingSectionEv", 0, "vz::oe::EnterExitRequestHandlingSection()") \
  X(oe_GetCurrentGraphicsScale, "oe::GetCurrentGraphicsScale", "_ZN2vz2oe23GetCurrentGraphicsScaleEv", 0, "vz::oe::GetCurrentGraphicsScale()") \
  X(oe_GetDisplayVersion, "oe::GetDisplayVersion", "_ZN2vz2oe17GetDisplayVersionEPNS0_14DisplayVersionE", 0, "vz::oe::GetDisplayVersion(vz::oe::DisplayVersion*)") \
  X(oe_LeaveExitRequestHandlingSection, "oe::LeaveExitRequestHandlingSection", "_ZN2vz2oe31LeaveExitRequestHandlingSectionEv", 0, "vz::oe::LeaveExitRequestHandlingSection()") \
  X(oe_SendServerMaintenanceOverlayNotification, "oe::SendServerMaintenanceOverlayNotification", "_ZN2vz2oe40SendServerMaintenanceOverlayNotificationEll", 0, "vz::oe::SendServerMaintenanceOverlayNotification(long, long)") \
  X(oe_SetGraphicsScaleChangedNotificationEnabled, "oe::SetGraphicsScaleChangedNotificationEnabled", "_ZN2vz2oe42SetGraphicsScaleChangedNotificationEnabledEb", 0, "vz::oe::SetGraphicsScaleChangedNotificationEnabled(bool)") \
  X(syncpt_sdk_CancelSyncPointEvent, "syncpt::sdk::CancelSyncPointEvent", "_ZN2vz6syncpt3sdk20CancelSyncPointEventEPNS1_14SyncPointEventE", 0, "vz::syncpt::sdk::CancelSyncPointEvent(vz::syncpt::sdk::SyncPointEvent*)") \
  X(syncpt_sdk_CreateSyncPointEvent, "syncpt::sdk::CreateSyncPointEvent", "_ZN2vz6syncpt3sdk20CreateSyncPointEventEPNS1_14SyncPointEventE", 0, "vz::syncpt::sdk::CreateSyncPointEvent(vz::syncpt::sdk::SyncPointEvent*)") \
  X(syncpt_sdk_DestroySyncPointEvent, "syncpt::sdk::DestroySyncPointEvent", "_ZN2vz6syncpt3sdk21DestroySyncPointEventEPNS1_14SyncPointEventE", 0, "vz::syncpt::sdk::DestroySyncPointEvent(vz::syncpt::sdk::SyncPointEvent*)") \
  X(syncpt_sdk_InitializeMultiWaitHolder, "syncpt::sdk::InitializeMultiWaitHolder", "_ZN2vz6syncpt3sdk25InitializeMultiWaitHolderEPNS_2os19MultiWaitHolderTypeEPNS1_14SyncPointEventE", 0, "vz::syncpt::sdk::InitializeMultiWaitHolder(vz::os::MultiWaitHolderType*, vz::syncpt::sdk::SyncPointEvent*)") \
  X(syncpt_sdk_RequestSyncPointEvent, "syncpt::sdk::RequestSyncPointEvent", "_ZN2vz6syncpt3sdk21RequestSyncPointEventEPNS1_14SyncPointEventERKNS0_9SyncPointE", 0, "vz::syncpt::sdk::RequestSyncPointEvent(vz::syncpt::sdk::SyncPointEvent*, vz::syncpt::SyncPoint const&)") \
  X(syncpt_sdk_TryWaitSyncPoint, "syncpt::sdk::TryWaitSyncPoint", "_ZN2vz6syncpt3sdk16TryWaitSyncPointERKNS0_9SyncPointE", 0, "vz::syncpt::sdk::TryWaitSyncPoint(vz::syncpt::SyncPoint const&)") \
  X(syncpt_sdk_TryWaitSyncPointEvent, "syncpt::sdk::TryWaitSyncPointEvent", "_ZN2vz6syncpt3sdk21TryWaitSyncPointEventEPNS1_14SyncPointEventE", 0, "vz::syncpt::sdk::TryWaitSyncPointEvent(vz::syncpt::sdk::SyncPointEvent*)") \
  X(socket_Bind, "socket::Bind", "_ZN2vz6socket4BindEiPKNS0_8SockAddrEj", 0, "vz::socket::Bind(int, vz::socket::SockAddr const*, unsigned int)") \
  X(socket_Bind_sockaddr, "socket::Bind(sockaddr)", "_ZN2vz6socket4BindEiPK8sockaddrj", 0, "vz::socket::Bind(int, sockaddr const*, unsigned int)") \
  X(socket_Close, "socket::Close", "_ZN2vz6socket5CloseEi", 0, "vz::socket::Close(int)") \
  X(socket_EventFd, "socket::EventFd", "_ZN2vz6socket7EventFdEmNS0_12EventFdFlagsE", 0, "vz::socket::EventFd(unsigned long, vz::socket::EventFdFlags)") \
  X(socket_EventFdRead, "socket::EventFdRead", "_ZN2vz6socket11EventFdReadEiPm", 0, "vz::socket::EventFdRead(int, unsigned long*)") \
  X(socket_EventFdWrite, "socket::EventFdWrite", "_ZN2vz6socket12EventFdWriteEim", 0, "vz::socket::EventFdWrite(int, unsigned long)") \
  X(socket_Finalize, "socket::Finalize", "_ZN2vz6socket8FinalizeEv", 0, "vz::socket::Finalize()") \
  X(socket_FreeAddrInfo, "socket::FreeAddrInfo", "_ZN2vz6socket12FreeAddrInfoEPNS0_8AddrInfoE", 0, "vz::socket::FreeAddrInfo(vz::socket::AddrInfo*)") \
  X(socket_FreeAddrInfo_addrinfo, "socket::FreeAddrInfo(addrinfo)", "_ZN2vz6socket12FreeAddrInfoEP8addrinfo", 0, "vz::socket::FreeAddrInfo(addrinfo*)") \
  X(socket_GetAddrInfo, "socket::GetAddrInfo", "_ZN2vz6socket11GetAddrInfoEPKcS2_PKNS0_8AddrInfoEPPS3_", 0, "vz::socket::GetAddrInfo(char const*, char const*, vz::socket::AddrInfo const*, vz::socket::AddrInfo**)") \
  X(socket_GetAddrInfo_addrinfo, "socket::GetAddrInfo(addrinfo)", "_ZN2vz6socket11GetAddrInfoEPKcS2_PK8addrinfoPPS3_", 0, "vz::socket::GetAddrInfo(char const*, char const*, addrinfo const*, addrinfo**)") \
  X(socket_GetLastErrno, "socket::GetLastErrno", "_ZN2vz6socket12GetLastErrnoEv", 0, "vz::socket::GetLastErrno()") \
  X(socket_GetLastError, "socket::GetLastError", "_ZN2vz6socket12GetLastErrorEv", 0, "vz::socket::GetLastError()") \
  X(socket_IsInitialized, "socket::IsInitialized", "_ZN2vz6socket13IsInitializedEv", 0, "vz::socket::IsInitialized()") \
  X(socket_Poll, "socket::Poll", "_ZN2vz6socket4PollEPNS0_6PollFdEmi", 0, "vz::socket::Poll(vz::socket::PollFd*, unsigned long, int)") \
  X(socket_RecvFrom, "socket::RecvFrom", "_ZN2vz6socket8RecvFromEiPvmNS0_7MsgFlagEPNS0_8SockAddrEPj", 0, "vz::socket::RecvFrom(int, void*, unsigned long, vz::socket::MsgFlag, vz::socket::SockAddr*, unsigned int*)") \
  X(socket_RecvFrom_sockaddr, "socket::RecvFrom(sockaddr)", "_ZN2vz6socket8RecvFromEiPvmiP8sockaddrPj", 0, "vz::socket::RecvFrom(int, void*, unsigned long, int, sockaddr*, unsigned int*)") \
  X(socket_SendTo, "socket::SendTo", "_ZN2vz6socket6SendToEiPKvmNS0_7MsgFlagEPKNS0_8SockAddrEj", 0, "vz::socket::SendTo(int, void const*, unsigned long, vz::socket::MsgFlag, vz::socket::SockAddr const*, unsigned int)") \
  X(socket_SendTo_sockaddr, "socket::SendTo(sockaddr)", "_ZN2vz6socket6SendToEiPKvmiPK8sockaddrj", 0, "vz::socket::SendTo(int, void const*, unsigned long, int, sockaddr const*, unsigned int)") \
  X(socket_SetAllocator, "socket::SetAllocator", "_ZN2vz6socket12SetAllocatorEPFPvmS1_EPFvS1_S1_ES1_", 0, "vz::socket::SetAllocator(void* (*)(unsigned long, void*), void (*)(void*, void*), void*)") \
  X(socket_SetSockOpt, "socket::SetSockOpt", "_ZN2vz6socket10SetSockOptEiNS0_5LevelENS0_6OptionEPKvj", 0, "vz::socket::SetSockOpt(int, vz::socket::Level, vz::socket::Option, void const*, unsigned int)") \
  X(socket_Shutdown, "socket::Shutdown", "_ZN2vz6socket8ShutdownEiNS0_14ShutdownMethodE", 0, "vz::socket::Shutdown(int, vz::socket::ShutdownMethod)") \
  X(socket_Socket, "socket::Socket", "_ZN2vz6socket6SocketENS0_6FamilyENS0_4TypeENS0_8ProtocolE", 0, "vz::socket::Socket(vz::socket::Family, vz::socket::Type, vz::socket::Protocol)") \
  X(socket_Socket_int, "socket::Socket(int)", "_ZN2vz6socket6SocketEiii", 0, "vz::socket::Socket(int, int, int)") \
  X(socket_internal_Initialize, "socket::internal::Initialize", "_ZN2vz6socket8internal10InitializeEPvmmi", 0, "vz::socket::internal::Initialize(void*, unsigned long, unsigned long, int)") \
  X(time_AsyncEnsureNetworkClockAvailabilityTask_GetResult, "time::AsyncEnsureNetworkClockAvailabilityTask::GetResult", "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask9GetResultEv", 0, "vz::time::AsyncEnsureNetworkClockAvailabilityTask::GetResult()") \
  X(time_AsyncEnsureNetworkClockAvailabilityTask_StartTask, "time::AsyncEnsureNetworkClockAvailabilityTask::StartTask", "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask9StartTaskEv", 0, "vz::time::AsyncEnsureNetworkClockAvailabilityTask::StartTask()") \
  X(time_GetDeviceLocationName, "time::GetDeviceLocationName", "_ZN2vz4time21GetDeviceLocationNameEPNS0_12LocationNameE", 0, "vz::time::GetDeviceLocationName(vz::time::LocationName*)") \
  X(time_LoadTimeZoneRule, "time::LoadTimeZoneRule", "_ZN2vz4time16LoadTimeZoneRuleEPNS0_12TimeZoneRuleERKNS0_12LocationNameE", 0, "vz::time::LoadTimeZoneRule(vz::time::TimeZoneRule*, vz::time::LocationName const&)") \
  X(time_StandardNetworkSystemClock_IsAccuracySufficient, "time::StandardNetworkSystemClock::IsAccuracySufficient", "_ZN2vz4time26StandardNetworkSystemClock20IsAccuracySufficientEv", 0, "vz::time::StandardNetworkSystemClock::IsAccuracySufficient()")

namespace ov_sym {
// Keeps only the identifier and the symbol of a row and drops key, flag and signature, so
// oe_Initialize becomes a char array holding "_ZN2vz2oe10InitializeEv", 23 characters plus the
// terminator, sizeof 24. Inline lets every source file that includes the header share one
// definition instead of clashing at link time. The id must be a valid C++ identifier, which is why
// it has underscores where the key has dots or colons. A repeated id or a misspelled ov_sym name
// stops the build, but the compiler can't notice a wrong letter inside the symbol string or two
// rows with the same symbol.
#define OV_SYM_NAME(id, key, sym, fatal, sig) inline constexpr char id[] = sym;
// Expands the whole table into one array per row; the helper macro supplies each semicolon, so
// none follows here. The namespace matters for rows such as vzdiagStartup and qgxBootstrapLoader,
// whose id is spelled exactly like the symbol and could otherwise collide with a real declaration.
// Commas in the signatures don't split the macro arguments because they sit inside string
// literals. When adding a row, every row but the last must end in a backslash, or the table is cut
// short there. The helper is undefined afterwards, while OV_ROWS stays defined so that includers
// can expand it with their own X.
OV_ROWS(OV_SYM_NAME)
#undef OV_SYM_NAME
}  // namespace ov_sym

// The number of rows.
#define OV_ROW_ONE(id, key, sym, fatal, sig) +1
// Each row expands to +1 whatever its fields hold, so a table of three rows would read 0 +1 +1 +1
// and give 3, and rows flagged 1 count like the rest. The leading 0 keeps the expression valid
// even if the table were empty. The total follows the table by itself when rows are added or
// removed, and as a constant expression it can size an array or feed a static_assert. Despite its
// capitals it is a variable in the global namespace, not a macro, so the preprocessor can't see
// its value and an #if on it would read 0.
inline constexpr int OV_ROW_COUNT = 0 OV_ROWS(OV_ROW_ONE);
#undef OV_ROW_ONE
