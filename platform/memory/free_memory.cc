#include "platform/memory/free_memory.h"

#include <malloc.h>

namespace Platform::Memory {

void ReturnFreeMemory() {
    static_cast<void>(::malloc_trim(0));
}

}  // namespace Platform::Memory
