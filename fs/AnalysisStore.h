#pragma once
// The analysis contexts of the partitions a front end analysed, under the registry's ids. A
// front end holds one beside its DeviceRegistry; the registry itself knows nothing of analyses.
#include <map>
#include <memory>
#include <utility>

#include "devices/DeviceRegistry.h"

namespace quendra {

struct AnalysisContext;

class AnalysisStore {
public:
    explicit AnalysisStore(DeviceRegistry& registry);
    ~AnalysisStore();
    AnalysisStore(const AnalysisStore&) = delete;
    AnalysisStore& operator=(const AnalysisStore&) = delete;

    // The analysis context of a partition, created on first use; shared so that a worker
    // still running keeps it alive after its window has gone. Null for ids the registry does
    // not know.
    std::shared_ptr<AnalysisContext> analysis(DeviceId device, PartitionId partition);
    void drop(DeviceId device, PartitionId partition);
    // Lets go of the analyses of partitions the registry no longer has (after a removal).
    void prune();

private:
    DeviceRegistry& m_registry;
    std::map<std::pair<DeviceId, PartitionId>, std::shared_ptr<AnalysisContext>> m_analyses;
};

}  // namespace quendra
