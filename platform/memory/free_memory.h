#pragma once

// The allocator's side of the process's memory. Safe from any thread.
namespace Platform::Memory {

// Hands the pages the allocator holds free, in every thread's arena, back to the system, so a
// burst's freed buffers stop counting in the resident size. Costs a walk over the free lists:
// for after a large amount of work, not for every small one.
void ReturnFreeMemory();

}  // namespace Platform::Memory
