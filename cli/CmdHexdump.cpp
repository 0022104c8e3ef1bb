// quendra hexdump: the device hex view on the command line; raw bytes of a device (or of a
// partition, from its start) at a byte offset, 16 to a row with their device position.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Numbers.h"
#include "cli/Signals.h"
#include "cli/Output.h"
#include "core/Report.h"
#include "devices/Device.h"
#include "devices/DeviceView.h"

namespace quendra::cli {

namespace {

constexpr uint64_t kDefaultLength = 512;

// Formats one row of n bytes, n at most 16. Missing bytes become three spaces each, so the hex
// column is 49 characters wide in each row and the text column lines up on a short last row. The
// bytes 41 00 7e give "41 00 7e ", padding, then |A.~|: what is not printable ASCII shows as a
// dot.
std::string Row(uint64_t position, const uint8_t* bytes, size_t n) {
    std::string hex, text;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 8) hex += ' ';
        if (i < n) {
            hex += fmt::format("{:02x} ", bytes[i]);
            text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        } else {
            hex += "   ";
        }
    }
    return fmt::format("{:016x}  {} |{}|\n", position, hex, text);
}

}  // namespace

int CmdHexdump(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra hexdump {} [-p INDEX] --offset BYTES [--length BYTES]\n", kDeviceUsage);
    // --offset and --length are the dump's own, taken out before the device options are read
    // (the RAID options know an --offset of their own; a RAID dumped here takes its member
    // offset from --raid-config).
    std::optional<std::string> offsetText, lengthText;
    // The first two words are kept so that Args can start at index 2 here as it does on the full
    // command line; min covers an argv shorter than that.
    std::vector<char*> rest(argv, argv + std::min(argc, 2));
    bool extra = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        // From "--" on, the words go to Args untouched, so an "--offset" after it is not taken as
        // the dump's own.
        if (a == "--") {
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        std::optional<std::string>* own = nullptr;
        if (a.starts_with("--offset")) own = &offsetText;
        else if (a.starts_with("--length")) own = &lengthText;
        // The prefix tests above only pick a candidate. "--offset 4096" and "--offset=4096" are
        // taken here, while "--offsets" fits neither form and goes on to Args. When own is null,
        // name has no effect, as both branches test own first.
        std::string_view name = own == &offsetText ? "--offset" : "--length";
        if (own && a == name) {
            // A repeated option or one without its value is remembered in extra and reported with
            // the number errors below.
            if (own->has_value() || i + 1 >= argc) extra = true;
            else *own = argv[++i];
        } else if (own && a.size() > name.size() && a[name.size()] == '=') {
            if (own->has_value()) extra = true;
            else *own = std::string(a.substr(name.size() + 1));
        } else {
            rest.push_back(argv[i]);
        }
    }
    std::set<std::string> values = DeviceValueOptions();
    values.insert("p");
    Args args(static_cast<int>(rest.size()), rest.data(), 2, values);
    std::vector<std::string> unknown = args.unknown(values);
    uint64_t offset = 0, length = kDefaultLength, index = 0;
    // The order of the tests matters: offsetText is dereferenced after it is known to hold a
    // value. A length left out stays at the default, but an explicit 0 is refused.
    bool numbers = !extra && offsetText && ParseNumber(*offsetText, NumberKind::Bytes, offset);
    if (lengthText) numbers = numbers && ParseNumber(*lengthText, NumberKind::Bytes, length) && length != 0;
    if (auto p = args.value("p")) numbers = numbers && ParseNumber(*p, NumberKind::Index, index);
    if (!args.ok() || !unknown.empty() || !numbers) {
        if (!args.ok()) std::fprintf(stderr, "quendra hexdump: %s\n", args.error().c_str());
        for (const auto& u : unknown) std::fprintf(stderr, "quendra hexdump: unknown option '%s'\n", u.c_str());
        if (args.ok() && unknown.empty())
            std::fputs("quendra hexdump: --offset is required, once; --offset, --length (not 0) and -p are numbers\n",
                       stderr);
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    CliTarget target;
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    if (DeviceStatus s = DeviceFromArgs(args, devices, id, used, &target); s != DeviceStatus::Ok) return static_cast<int>(s);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    uint64_t base = 0;
    if (args.value("p")) {
        if (index >= device.partitions.size()) {
            SendLog(&target, "usage",
                    fmt::format("quendra hexdump: -p {}: the device has {} partition(s)", index,
                                device.partitions.size()),
                    static_cast<uint8_t>(LogLevel::Error));
            return 2;
        }
        // With -p the offset counts from the partition's start. The checks below hold the position
        // to the device's end, not the partition's.
        base = device.partitions[index].start;
    }
    // Tested before the addition, which would wrap: a base of 1048576 and an offset of UINT64_MAX
    // - 10 would come out as 1048565 and pass the size check.
    if (offset > UINT64_MAX - base) {
        SendLog(&target, "usage", "quendra hexdump: --offset lies beyond any device", static_cast<uint8_t>(LogLevel::Error));
        return 2;
    }
    uint64_t position = base + offset;
    if (position >= device.size) {
        SendLog(&target, "usage",
                fmt::format("quendra hexdump: --offset {}: byte {} lies at or beyond the end of {} ({} bytes)",
                            *offsetText, position, device.displayName, device.size),
                static_cast<uint8_t>(LogLevel::Error));
        return 2;
    }
    // Read as the view reads, one open and one read per piece of at most 2 MiB.
    std::vector<uint8_t> buffer;
    uint64_t left = length;
    while (left > 0 && !Cancelled() && !OutputFailed()) {
        // The last piece shrinks to what is left: 5 MiB are read as 2, 2 and 1. A stop request or
        // failed output is noticed between pieces, not inside one.
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(left, kDeviceViewBytes)));
        uint32_t got = 0;
        ReadResult why;
        if (!ReadDeviceView(&target, device, position, buffer, got, &why)) return 1;
        // Rows start at the requested position, not at a multiple of 16: offset 5 gives rows at 5,
        // 21 and 37. Only the last row of a piece can be short.
        for (uint32_t at = 0; at < got; at += 16)
            Print(Row(position + at, buffer.data() + at, std::min<uint32_t>(16, got - at)));
        // The rows that were read are already printed. The dump still ends with 1, since fewer
        // bytes came than were asked for.
        if (got < buffer.size()) {
            if (got != 0)  // a read that stopped short: the device ends, or the next sector fails
                LogReadFailed(&target, "error", device.displayName, static_cast<uint8_t>(LogLevel::Error),
                              static_cast<int64_t>(position + got), why);
            return 1;
        }
        position += got;
        left -= got;
    }
    return Cancelled() ? 1 : 0;
}

}  // namespace quendra::cli
