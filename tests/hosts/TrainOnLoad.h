#pragma once

class VelorinProcessor;

// For host tests without a window (a host's headless session tool): what the
// window's Train and Generate do, started on the message thread: a capture from
// the side-chain and, once the capture is complete, the match generated from
// it. Only the host tests' build of the plug-in (VelorinHostTest) does this,
// when VELORIN_TEST_TRAIN_ON_LOAD is set as it is made; the installed plug-in
// has none of it.
namespace TrainOnLoad
{
constexpr const char* variable = "VELORIN_TEST_TRAIN_ON_LOAD";

// May be called on any thread (hosts make processors on threads of their own):
// the steps run on the message thread, through a weak reference, so a
// processor destroyed meanwhile is left alone.
void start (VelorinProcessor& processor);
} // namespace TrainOnLoad
