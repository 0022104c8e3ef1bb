#include "fs/Content.h"

namespace quendra {

// Placeholder until the XFS content reader lands.
void WriteXfsContent(const ContentContext&, const XfsEntry&, ContentSink&) {}

}  // namespace quendra
