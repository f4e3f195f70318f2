// The host operations, by the names the call log (CallRecord::op) and fault
// injection (Faults::Inject) use. A name that is not one of these is
// refused, so a misspelt fault cannot pass for one that never happened.
#ifndef PFHOST_OPERATIONS_H
#define PFHOST_OPERATIONS_H

#include <span>
#include <string>
#include <string_view>

namespace pfhost {

namespace op {

// An entryPointFunc call made by the host (the module's command).
inline constexpr char kCommand[] = "command";
// The basic suite.
inline constexpr char kAcquireSuite[] = "AcquireSuite";
inline constexpr char kReleaseSuite[] = "ReleaseSuite";
// PF_InData callbacks.
inline constexpr char kAddParam[] = "add_param";
inline constexpr char kCheckoutParam[] = "checkout_param";
inline constexpr char kCheckinParam[] = "checkin_param";
inline constexpr char kCopy[] = "copy";
inline constexpr char kSprintf[] = "sprintf";
inline constexpr char kStrcpy[] = "strcpy";
// Smart-render callbacks.
inline constexpr char kCheckoutLayer[] = "checkout_layer";
inline constexpr char kCheckoutLayerPixels[] = "checkout_layer_pixels";
inline constexpr char kCheckinLayerPixels[] = "checkin_layer_pixels";
inline constexpr char kCheckoutOutput[] = "checkout_output";
// Suites.
inline constexpr char kIterate[] = "iterate";  // at every depth
inline constexpr char kColorFromColorDef[] = "PF_GetFloatingPointColorFromColorDef";
inline constexpr char kRegisterWithAEGP[] = "AEGP_RegisterWithAEGP";
inline constexpr char kGetEffectLayer[] = "AEGP_GetEffectLayer";
inline constexpr char kGetNewEffectForEffect[] = "AEGP_GetNewEffectForEffect";
inline constexpr char kGetLayerCurrentTime[] = "AEGP_GetLayerCurrentTime";
inline constexpr char kGetNewEffectStreamByIndex[] = "AEGP_GetNewEffectStreamByIndex";
inline constexpr char kGetNewStreamValue[] = "AEGP_GetNewStreamValue";
inline constexpr char kDisposeStreamValue[] = "AEGP_DisposeStreamValue";
inline constexpr char kDisposeStream[] = "AEGP_DisposeStream";
inline constexpr char kGetDynamicStreamFlags[] = "AEGP_GetDynamicStreamFlags";
inline constexpr char kSetDynamicStreamFlag[] = "AEGP_SetDynamicStreamFlag";
inline constexpr char kDisposeEffect[] = "AEGP_DisposeEffect";

}  // namespace op

// Every operation above, in that order.
std::span<const std::string_view> Operations();
bool IsOperation(std::string_view name);
// "command, AcquireSuite, ...": the names for a message.
std::string OperationList();

}  // namespace pfhost

#endif
