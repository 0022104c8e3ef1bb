#include "fs/Content.h"

namespace quendra {

// Placeholder until the Ext content reader lands.
void WriteExtContent(const ContentContext&, const ExtEntry&, ContentSink&) {}

}  // namespace quendra
