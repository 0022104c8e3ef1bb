/*
 * Turns a write guard verdict into one log line, whose ending depends on whether only the device
 * is shared.
 */
#include "fs/SaveTarget.h"

namespace quendra {

std::string SaveRefusalText(const WriteVerdict& verdict) {
    if (!verdict.refused()) return {};
    return "Save file: " + verdict.text() +
           (verdict.sameDeviceOnly() ? "; saving there can overwrite what is lost" : "; it is not written there");
}

}  // namespace quendra
