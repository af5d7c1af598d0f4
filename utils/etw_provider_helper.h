#pragma once

#include "utils/trace_log.h"

namespace Utils {

// Registers the process's trace provider with the trace facility for the service's lifetime, so
// that trace sessions can enable it. Progress goes to standard output as diagnostics only.
//
// Threads: Register and UnRegister are called from the service's start-up and stop paths, one
// at a time; trace lines may be written on any thread meanwhile.
class ETWProviderHelper {
  public:
    explicit ETWProviderHelper(TraceProvider& provider);
    // Unregisters the provider when it is still registered.
    virtual ~ETWProviderHelper();

    ETWProviderHelper(const ETWProviderHelper&) = delete;
    ETWProviderHelper& operator=(const ETWProviderHelper&) = delete;

    // True when the provider was registered; its enabled level starts at 0 and then follows the
    // sessions that enable it.
    bool Register();

    // Unregisters the provider and sets its enabled level to 0. Always true.
    bool UnRegister();

  private:
    bool registered = false;
    TraceProvider& provider;
};

}  // namespace Utils
