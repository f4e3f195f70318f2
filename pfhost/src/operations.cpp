/*
 * Keeps the one table of operation names that the listing, the membership test and the printable
 * list all read, so that they agree.
 */
#include <pfhost/operations.h>

#include <algorithm>

namespace pfhost {

namespace {

// The order here is the order in which OperationList prints; a name left out is refused by
// IsOperation.
constexpr std::string_view kOperations[] = {
    op::kCommand,
    op::kAcquireSuite,
    op::kReleaseSuite,
    op::kAddParam,
    op::kCheckoutParam,
    op::kCheckinParam,
    op::kCopy,
    op::kSprintf,
    op::kStrcpy,
    op::kCheckoutLayer,
    op::kCheckoutLayerPixels,
    op::kCheckinLayerPixels,
    op::kCheckoutOutput,
    op::kIterate,
    op::kColorFromColorDef,
    op::kRegisterWithAEGP,
    op::kGetEffectLayer,
    op::kGetNewEffectForEffect,
    op::kGetLayerCurrentTime,
    op::kGetNewEffectStreamByIndex,
    op::kGetNewStreamValue,
    op::kDisposeStreamValue,
    op::kDisposeStream,
    op::kGetDynamicStreamFlags,
    op::kSetDynamicStreamFlag,
    op::kDisposeEffect,
};

}  // namespace

std::span<const std::string_view> Operations() { return kOperations; }

bool IsOperation(std::string_view name) {
    // Compares whole names by content, case included.
    return std::find(std::begin(kOperations), std::end(kOperations), name) != std::end(kOperations);
}

std::string OperationList() {
    std::string list;
    for (std::string_view name : kOperations) {
        // The list is empty just before the first name, so no separator leads or trails.
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return list;
}

}  // namespace pfhost
