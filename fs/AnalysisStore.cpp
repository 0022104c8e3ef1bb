#include "fs/AnalysisStore.h"

#include "fs/AnalysisContext.h"

namespace quendra {

AnalysisStore::AnalysisStore(DeviceRegistry& registry) : m_registry(registry) {}
AnalysisStore::~AnalysisStore() = default;

std::shared_ptr<AnalysisContext> AnalysisStore::analysis(DeviceId device, PartitionId partition) {
    prune();
    if (!m_registry.partition(device, partition)) return nullptr;
    auto& slot = m_analyses[{device, partition}];
    if (!slot) slot = std::make_shared<AnalysisContext>();
    return slot;
}

void AnalysisStore::drop(DeviceId device, PartitionId partition) { m_analyses.erase({device, partition}); }

void AnalysisStore::prune() {
    // Ids are never given twice, so an entry whose partition is gone can never be asked for again.
    std::erase_if(m_analyses, [this](const auto& a) { return !m_registry.partition(a.first.first, a.first.second); });
}

}  // namespace quendra
