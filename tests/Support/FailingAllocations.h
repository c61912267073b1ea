// Makes allocations fail as an exhausted heap would while it lives: after
// 'skip' more allocations succeed, the next 'count' fail (Memory::Allocate,
// Memory::AllocateShared and Memory::AllocateRuntime). Header only.
#pragma once

#include "Common/Memory.h"

class FailingAllocations
{
public:
    explicit FailingAllocations(Tavro::_dword skip = 0, Tavro::_dword count = 0xFFFFFFF)
    {
        Tavro::Memory::FailAllocations(skip, count);
    }
    ~FailingAllocations() { Tavro::Memory::FailAllocations(0, 0); }

    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};
