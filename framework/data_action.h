// What the handler of a failed change answers: let the error pass on
// (daFail), end the change silently (daAbort, a framework::EAbort), or try
// the change again (daRetry). Datasets ask it of their error events, the
// engine component of its write-error events. A plain value; any thread.
#pragma once

namespace orn::framework {

enum class TDataAction { daFail, daAbort, daRetry };

}  // namespace orn::framework
