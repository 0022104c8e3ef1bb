#!/usr/bin/env python3
"""Writes small files as the programs that write them in the wild do (ffmpeg, ImageMagick, zip,
the zipfile module in the layouts office and book writers use) into the folder given as the
first argument, and prints one line per file: name and the carving type expected for it.
A missing tool fails the run."""
import io, os, random, shutil, subprocess, sys, zipfile

out = os.path.abspath(sys.argv[1])
os.makedirs(out, exist_ok=True)
listing = []
rng = random.Random(33)  # the same bytes every run


def run(*argv):
    if shutil.which(argv[0]) is None:
        sys.exit("missing tool: " + argv[0])
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path(name):
    return os.path.join(out, name)


def add(name, kind):
    listing.append((name, kind))


def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args)


# Pictures by ImageMagick.
src = path("src.png")
run("convert", "-size", "160x120", "plasma:fractal", "-seed", "7", src)
for name, fmt, kind in [("im.jpg", "JPG", "JPG"), ("im.png", "PNG", "PNG"), ("im.gif", "GIF", "GIF"),
                        ("im.heic", "HEIC", "HEIC-AVIF"), ("im.avif", "AVIF", "HEIC-AVIF"), ("im.webp", "WEBP", "WEBP")]:
    run("convert", src, "-quality", "80", fmt + ":" + path(name))
    add(name, kind)

run("convert", src, "-define", "icon:auto-resize=48,32,16", "ICO:" + path("im.ico"))
add("im.ico", "ICO")

# A JPEG as cameras and many encoders write it: no JFIF segment, the quantisation tables first.
data = open(path("im.jpg"), "rb").read()
assert data[2:4] == b"\xFF\xE0"
app0 = 4 + int.from_bytes(data[4:6], "big")
open(path("nojfif.jpg"), "wb").write(data[:2] + data[app0:])
add("nojfif.jpg", "JPG")

# A camera's picture: Exif first, holding a thumbnail (a JPEG of its own) that starts 512
# bytes into the file, so that it too begins a sector. Printed with the offset of that inner
# picture: runs without exact ends find it as a file of its own.
run("convert", src, "-resize", "40x30", "JPG:" + path("thumb.jpg"))
thumb = open(path("thumb.jpg"), "rb").read()
def ifd(entries, next_ifd):
    return len(entries).to_bytes(2, "little") + b"".join(
        tag.to_bytes(2, "little") + typ.to_bytes(2, "little") + (1).to_bytes(4, "little") + value.to_bytes(4, "little")
        for tag, typ, value in entries) + next_ifd.to_bytes(4, "little")
tiff_start = 2 + 2 + 2 + 6  # SOI, APP1 marker and length, "Exif\0\0"
thumb_at = 512 - tiff_start  # the thumbnail's offset inside the TIFF structure
ifd1 = ifd([(0x0201, 4, thumb_at), (0x0202, 4, len(thumb))], 0)
tiff = b"II*\x00" + (8).to_bytes(4, "little") + ifd([], 8 + 6) + ifd1
tiff += b"\x00" * (thumb_at - len(tiff)) + thumb
app1 = b"Exif\x00\x00" + tiff
camera = b"\xFF\xD8\xFF\xE1" + (len(app1) + 2).to_bytes(2, "big") + app1 + data[app0:]
open(path("camera.jpg"), "wb").write(camera)
add("camera.jpg", "JPG 512")

# Video and sound by ffmpeg, in the containers and with the brands it gives them.
video = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=10:duration=1"]
audio = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]
ffmpeg(*video, "-c:v", "libx264", "-pix_fmt", "yuv420p", path("ff.mp4")); add("ff.mp4", "MP4")
ffmpeg(*video, "-c:v", "mpeg4", path("ff.mov")); add("ff.mov", "MOV")
ffmpeg(*video, "-c:v", "h263", path("ff.3gp")); add("ff.3gp", "3GP")
ffmpeg(*audio, "-c:a", "aac", "-f", "ipod", path("ff.m4a")); add("ff.m4a", "M4A")
ffmpeg(*video, "-c:v", "mpeg4", path("ff.avi")); add("ff.avi", "AVI")
ffmpeg(*audio, path("ff.wav")); add("ff.wav", "WAV")
ffmpeg(*video, "-c:v", "mpeg4", path("ff.mkv")); add("ff.mkv", "MKV-WEBM")
ffmpeg(*video, "-c:v", "libvpx", "-b:v", "200k", path("ff.webm")); add("ff.webm", "MKV-WEBM")
ffmpeg(*audio, "-c:a", "libmp3lame", path("ff.mp3")); add("ff.mp3", "MP3")
ffmpeg(*audio, "-c:a", "libvorbis", path("ff.ogg")); add("ff.ogg", "OGG")
run("flac", "--silent", "-o", path("sine.flac"), path("ff.wav")); add("sine.flac", "FLAC")

# Compressed streams by their own tools, and a database by sqlite3.
for tool, ext, kind in [("gzip", "gz", "GZ"), ("xz", "xz", "XZ"), ("bzip2", "bz2", "BZ2")]:
    if shutil.which(tool) is None:
        sys.exit("missing tool: " + tool)
    with open(path("data." + ext), "wb") as f:
        subprocess.run([tool, "-c", path("ff.wav")], check=True, stdout=f)
    add("data." + ext, kind)
run("sqlite3", path("db.sqlite"), "create table t(a, b); insert into t values (1, 'carved'); "
    "insert into t select a + 1, b || a from t; insert into t select a + 2, b || a from t;")
add("db.sqlite", "SQLITE")

# Archives by zip: -9 sets general-purpose flag 2; written to a pipe every member has a data
# descriptor.
tree = path("ziptree")
os.makedirs(tree, exist_ok=True)
with open(os.path.join(tree, "a.txt"), "w") as f:
    f.write("carved text " * 500)
with open(os.path.join(tree, "b.bin"), "wb") as f:
    f.write(rng.randbytes(5000))
if shutil.which("zip") is None:
    sys.exit("missing tool: zip")
subprocess.run(["zip", "-q", "-9", "-r", path("z9.zip"), "a.txt", "b.bin"], cwd=tree, check=True)
add("z9.zip", "ZIP")
piped = subprocess.run(["zip", "-q", "-9", "-", "a.txt", "b.bin"], cwd=tree, check=True, stdout=subprocess.PIPE)
open(path("piped.zip"), "wb").write(piped.stdout)
add("piped.zip", "ZIP")


def zipped(name, members, kind, first_stored=False):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        for i, (n, d) in enumerate(members):
            z.writestr(n, d, compress_type=zipfile.ZIP_STORED if (first_stored and i == 0) else zipfile.ZIP_DEFLATED)
    open(path(name), "wb").write(b.getvalue())
    add(name, kind)


xml = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
# The order openpyxl writes a workbook in: the document properties first, the content types last.
zipped("book.xlsx", [("docProps/app.xml", xml + b"<Properties/>"), ("docProps/core.xml", xml + b"<cp/>"),
                     ("xl/theme/theme1.xml", xml + b"<a:theme/>" * 50), ("xl/worksheets/sheet1.xml", xml + b"<row/>" * 300),
                     ("xl/workbook.xml", xml + b"<workbook/>"), ("_rels/.rels", xml + b"<Relationships/>"),
                     ("[Content_Types].xml", xml + b"<Types/>")], "DOCX-XLSX-PPTX")
# An archive whose office members come after others: only the directory tells.
zipped("late.docx", [("customXml/item1.xml", xml + b"<b/>" * 100), ("[Content_Types].xml", xml + b"<Types/>"),
                     ("word/document.xml", xml + b"<w:document/>" * 100)], "DOCX-XLSX-PPTX")
zipped("doc.odt", [("mimetype", b"application/vnd.oasis.opendocument.text"), ("content.xml", xml + b"<office/>" * 200),
                   ("META-INF/manifest.xml", xml + b"<manifest/>")], "ODT-ODS-ODP", first_stored=True)
zipped("book.epub", [("mimetype", b"application/epub+zip"), ("META-INF/container.xml", xml + b"<container/>"),
                     ("OEBPS/chapter1.xhtml", xml + b"<p>chapter</p>" * 300)], "EPUB", first_stored=True)
zipped("app.jar", [("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n"), ("org/x/Main.class", rng.randbytes(3000))],
       "JAR-APK")

for name, kind in listing:
    print(name, kind)
