#!/usr/bin/env python3
"""Writes carving samples of the formats no small Debian tool writes, each built from its
format's own structure, into the folder given as the only argument. The picture, PDF, ISO,
compound-file and RTF samples come from ImageMagick, ghostscript, genisoimage, gsf and
RTF::Writer (see the test)."""
import io, os, struct, sys, wave, zipfile, zlib, math
import xml.etree.ElementTree as ET

out = sys.argv[1]


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def sine(n, rate=8000):
    return b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(n))


# WAV through the standard library's writer.
buf = io.BytesIO()
with wave.open(buf, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(sine(9000))
put("sample.wav", buf.getvalue())

# ZIP whose first member is a folder (no data), and an ordinary archive.
def zipped(members):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    return b.getvalue()

put("folder-first.zip", zipped([("docs/", b""), ("docs/a.txt", b"carving " * 400), ("b.bin", os.urandom(3000))]))
put("ordinary.zip", zipped([("readme.txt", b"hello " * 300), ("data.bin", bytes(range(256)) * 20)]))

# OOXML document: [Content_Types].xml first, as office writers put it.
ct = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/'
      b'package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
put("sample.docx", zipped([("[Content_Types].xml", ct), ("_rels/.rels", b"<Relationships/>"),
                           ("word/document.xml", b"<w:document>" + b"text " * 500 + b"</w:document>")]))

# XML through ElementTree's writer.
root = ET.Element("inventory")
for i in range(40):
    ET.SubElement(root, "item", id=str(i)).text = "part %d" % i
buf = io.BytesIO()
ET.ElementTree(root).write(buf, xml_declaration=True, encoding="utf-8")
put("sample.xml", buf.getvalue())

# RAR 4 archive with one stored file.
def rar():
    def block(typ, flags, body, add=b""):
        head = struct.pack("<BHH", typ, flags, 7 + len(body)) + body
        crc = zlib.crc32(head) & 0xFFFF
        return struct.pack("<H", crc) + head + add
    data = b"stored in a rar archive\n" * 100
    name = b"note.txt"
    fh = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A000000, 20, 0x30, len(name), 0x20) + name
    return (b"Rar!\x1A\x07\x00" + block(0x73, 0, b"\0" * 6) + block(0x74, 0x8000, fh, data) +
            block(0x7B, 0x4000, b""))
put("sample.rar", rar())

# Compiled help file: ITSF header version 3 with its section table and an empty directory.
def chm():
    h = bytearray(0x60)
    h[0:4] = b"ITSF"
    struct.pack_into("<IIIII", h, 4, 3, 0x60, 1, 0, 0x0409)
    h[0x18:0x28] = bytes.fromhex("10fd017c aa7bd011 9e0c00a0 c922e6ec".replace(" ", ""))
    h[0x28:0x38] = bytes.fromhex("11fd017c aa7bd011 9e0c00a0 c922e6ec".replace(" ", ""))
    struct.pack_into("<QQQQQ", h, 0x38, 0x60, 0x18, 0x78, 0x54, 0x78 + 0x54)
    sec0 = struct.pack("<IIQII", 0x1FE, 0, 0x78 + 0x54 + 4096, 0, 0)  # the file's own length at 8
    itsp = bytearray(0x54)
    itsp[0:4] = b"ITSP"
    struct.pack_into("<III", itsp, 4, 1, 0x54, 10)
    return bytes(h) + sec0 + bytes(itsp) + b"\0" * 4096
put("sample.chm", chm())

# Shell link: the 76-byte header with its class id and flags, an item list, the link
# information with a local path, a name and a relative path, one extra-data block, the
# terminal block.
def shell_link():
    flags = 0x01 | 0x02 | 0x04 | 0x08 | 0x80  # item list, link info, name, relative path, Unicode
    hdr = bytearray(0x4C)
    struct.pack_into("<I", hdr, 0, 0x4C)
    hdr[4:20] = bytes.fromhex("0114020000000000c000000000000046")
    struct.pack_into("<II", hdr, 20, flags, 0x20)
    items = b"".join(struct.pack("<H", 2 + len(d)) + d for d in (b"\x1f\x50" + os.urandom(16), b"\x32\x00" + b"note.txt\0"))
    idlist = struct.pack("<H", len(items) + 2) + items + b"\0\0"
    path = b"C:\\carved\\note.txt\0"
    volume = struct.pack("<IIII", 0x11, 3, 0x1234ABCD, 0x10) + b"DATA\0"
    info_hdr = 0x1C
    body = volume + path + b"\0"
    info = struct.pack("<IIIIIII", info_hdr + len(body), info_hdr, 1, info_hdr, info_hdr + len(volume),
                       0, info_hdr + len(volume) + len(path)) + body
    def s(text):
        t = text.encode("utf-16-le")
        return struct.pack("<H", len(t) // 2) + t
    extra = struct.pack("<II", 0x314, 0xA0000001) + b"%USERPROFILE%\\note.txt".ljust(260, b"\0") + bytes(520)
    return bytes(hdr) + idlist + info + s("carved shortcut") + s(".\\note.txt") + extra + b"\0\0\0\0"
put("sample.lnk", shell_link())

# Compressed flash movie: "CWS", version, uncompressed length, then the zlib stream.
body = bytes([0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00]) + struct.pack("<HH", 12 << 8, 1)
body += struct.pack("<H", (9 << 6) | 3) + b"\x00\x00\xFF"          # SetBackgroundColor
body += struct.pack("<H", 1 << 6) + struct.pack("<H", 0)            # ShowFrame, End
body += b"\x3F\x03" + bytes(range(200)) * 10                          # tag data, as a real movie's
put("sample.swf", b"CWS\x0A" + struct.pack("<I", 8 + len(body)) + zlib.compress(body))
# The same movie uncompressed: "FWS" states the whole length.
put("plain.swf", b"FWS\x0A" + struct.pack("<I", 8 + len(body)) + body)

# RIFF AVI: hdrl with avih and one video stream, movi with frames, idx1.
def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
def lst(kind, data):
    return chunk(b"LIST", kind + data)
frames = [os.urandom(900) for _ in range(12)]
avih = struct.pack("<IIIIIIIIII", 40000, 0, 0, 0x10, len(frames), 0, 1, 1 << 20, 32, 24) + b"\0" * 16
strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, 25, 0, len(frames), 1 << 20, 0xFFFFFFFF, 0, 0, 0, 32, 24)
strf = struct.pack("<IiiHHIIiiII", 40, 32, 24, 1, 8, 0, 900, 0, 0, 0, 0)
hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
movi = lst(b"movi", b"".join(chunk(b"00db", f) for f in frames))
idx = b"".join(struct.pack("<4sIII", b"00db", 0x10, 4 + i * 908, 900) for i in range(len(frames)))
avi_body = b"AVI " + hdrl + movi + chunk(b"idx1", idx)
put("sample.avi", b"RIFF" + struct.pack("<I", len(avi_body)) + avi_body)

# ISO media files: ftyp, mdat, moov with a movie header.
def box(t, data):
    return struct.pack(">I", 8 + len(data)) + t + data
mvhd = box(b"mvhd", b"\0" * 4 + struct.pack(">IIII", 0, 0, 1000, 2000) + b"\0\1\0\0\1\0" + b"\0" * 10 +
           struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + b"\0" * 24 + struct.pack(">I", 2))
def media(major, compat):
    return box(b"ftyp", major + struct.pack(">I", 0x200) + b"".join(compat)) + box(b"free", b"") + \
        box(b"mdat", os.urandom(6000)) + box(b"moov", mvhd)
put("sample.mp4", media(b"isom", [b"isom", b"iso2", b"mp41"]))
put("sample.mov", media(b"qt  ", [b"qt  "]))
put("sample.3gp", media(b"mmp4", [b"mmp4", b"isom"]))

# Camera transport stream: 192-byte packets, the program table first.
def crc_mpeg(data):
    c = 0xFFFFFFFF
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
def ts_packet(pid, payload, start, cc, tc):
    head = struct.pack(">I", tc) + bytes([0x47, (0x40 if start else 0) | (pid >> 8), pid & 0xFF, 0x10 | (cc & 15)])
    return head + payload.ljust(184, b"\xFF")
pat = bytes([0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01, 0xE1, 0x00])
pat += struct.pack(">I", crc_mpeg(pat))
pmt = bytes([0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x011, 0xF0, 0x00, 0x1B, 0xE1, 0x011, 0xF0, 0x00])
pmt += struct.pack(">I", crc_mpeg(pmt))
pkts = [ts_packet(0, b"\0" + pat, True, 0, 0), ts_packet(0x100, b"\0" + pmt, True, 0, 100)]
for i in range(40):
    pkts.append(ts_packet(0x1011, os.urandom(184), i == 0, i, 200 + i * 100))
put("sample.mts", b"".join(pkts))

# RealMedia: file header, properties, content description, one stream, data, index.
def rchunk(cid, data, version=0):
    return cid + struct.pack(">IH", 10 + len(data), version) + data
def real(maxrate, avgrate):
    packets = b"".join(struct.pack(">HHHIBB", 0, 12 + 600, 0, i * 100, 0, 2) + os.urandom(600) for i in range(8))
    data = rchunk(b"DATA", struct.pack(">II", 8, 0) + packets)
    mdpr = rchunk(b"MDPR", struct.pack(">HIIIIIIII", 0, maxrate, avgrate, 612, 612, 0, 0, 800, 0) +
                  b"\x05video" + b"\x0bvideo/x-pn-" + struct.pack(">I", 0))
    cont = rchunk(b"CONT", struct.pack(">H", 6) + b"carved" + b"\0\0" * 3)
    head_size = 18
    prop_len = 50
    data_off = head_size + prop_len + len(cont) + len(mdpr)
    index_off = data_off + len(data)
    prop = rchunk(b"PROP", struct.pack(">IIIIIIIIIHH", maxrate, avgrate, 612, 612, 8, 800, 0, index_off, data_off, 1, 0))
    indx = rchunk(b"INDX", struct.pack(">IHI", 1, 0, 0) + struct.pack(">HIIII", 0, 0, data_off, 0, 0)[:14])
    return rchunk(b".RMF", struct.pack(">II", 0, 5)) + prop + cont + mdpr + data + indx
put("sample.rm", real(48000, 48000))
put("sample.rmvb", real(96000, 48000))

# ASF: header object with file and stream properties, then a data object.
def guid(s):
    import uuid
    return uuid.UUID(s).bytes_le
def aobj(g, data):
    return guid(g) + struct.pack("<Q", 24 + len(data)) + data
AUDIO, VIDEO = "F8699E40-5B4D-11CF-A8FD-00805F5C442B", "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B"
def asf(streams):
    packets = os.urandom(3200)
    data = aobj("75B22636-668E-11CF-A6D9-00AA0062CE6C", guid("11111111-2222-3333-4444-555555555555") +
                struct.pack("<QH", 4, 0x0101) + packets)
    sprops = [aobj("B7DC0791-A9B7-11CF-8EE6-00C00C205365", guid(kind) + guid("20FB5700-5B55-11CF-A8FD-00805F5C442B") +
                   struct.pack("<QIIHI", 0, 18, 0, i + 1, 0) + b"\0" * 18) for i, kind in enumerate(streams)]
    hdr_ext = aobj("5FBF03B5-A92E-11CF-8EE3-00C00C205365", guid("ABD3D211-A9BA-11cf-8EE6-00C00C205365") +
                   struct.pack("<HI", 6, 0))
    def header(total):
        fprops = aobj("8CABDCA1-A947-11CF-8EE4-00C00C205365", guid("11111111-2222-3333-4444-555555555555") +
                      struct.pack("<QQQQQQIIII", total, 0, 4, 0, 0, 0, 2, 800, 800, 64000))
        objs = [fprops, hdr_ext] + sprops
        body = struct.pack("<IBB", len(objs), 1, 2) + b"".join(objs)
        return guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + struct.pack("<Q", 24 + len(body)) + body
    total = len(header(0)) + len(data)
    return header(total) + data
put("sample.wma", asf([AUDIO]))
put("sample.asf", asf([AUDIO, VIDEO]))

# MPEG-2 program stream: pack header, system header, PES packets, end code.
def pack(scr):
    b = bytearray(b"\x00\x00\x01\xBA") + bytes([0x44 | ((scr >> 27) & 0x38), 0, 0x04, 0, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8])
    return bytes(b)
system = b"\x00\x00\x01\xBB" + struct.pack(">H", 12) + bytes([0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20])
ps = pack(0) + system
for i in range(10):
    payload = os.urandom(1800)
    ps += (pack(i) if i else b"") + b"\x00\x00\x01\xE0" + struct.pack(">H", 3 + len(payload)) + b"\x81\x00\x00" + payload
put("sample.mpg", ps + b"\x00\x00\x01\xB9")

# Jet database: the header page of an Access 2000 file and a few empty pages.
page = bytearray(4096)
page[0:4] = b"\x00\x01\x00\x00"
page[4:19] = b"Standard Jet DB"
page[0x14] = 1
put("sample.mdb", bytes(page) + b"\0" * 4096 * 3)
