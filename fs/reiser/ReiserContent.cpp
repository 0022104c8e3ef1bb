#include "fs/Content.h"

namespace quendra {

// Placeholder until the ReiserFS content reader lands.
void WriteReiserContent(const ContentContext&, const ReiserEntry&, const ReiserDataItem&, ContentSink&) {}

}  // namespace quendra
