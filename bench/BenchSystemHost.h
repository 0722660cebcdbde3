#pragma once
// The fixed host benchmarks register the System engine over: a Linux machine with 1 GB and one
// processor, an adapter present, and the given host folder as the current folder, so that
// building the engine neither measures the clock nor probes the machine.
#include "platform/Adapter.h"
#include "platform/HostFacts.h"
#include "platform/HostPath.h"
#include "system/engine/SystemEngine.h"

#include <string>

inline SSystemEngineHost BenchEngineHost(const std::string& folder) {
    SSystemEngineHost host;
    host.HostFacts = [](platform::HostFacts& facts) {
        facts = platform::HostFacts();
        facts.SystemName = "Linux";
        facts.PhysicalMemory = u64(1) << 30;
        facts.ProcessorCount = 1;
        facts.ActiveProcessorMask = 1;
    };
    host.Adapter = [](platform::Adapter& out, std::string&) {
        out = platform::Adapter();
        out.Present = true;
        return platform::AdapterSource::File;
    };
    host.CurrentFolder = CClassicWideString(platform::FromHostPath(folder).c_str());
    return host;
}
